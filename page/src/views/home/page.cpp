#include "views/home/page.h"

#include "core/pageerror.h"
#include "host.h"
#include "locales/i18n.h"
#include "logs/logmodel.h"
#include "server/adminops.h"
#include "server/serverprogram.h"
#include "server/serverstore.h"
#include "server/serverwatchdog.h"
#include "session/session.h"
#include "shell/badge.h"
#include "shell/busybutton.h"
#include "shell/diagnosticsdialog.h"
#include "shell/logview.h"
#include "shell/operation.h"
#include "views/home/passworddialog.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

namespace skein {

namespace {
// The More menu, in its order: text key and what it does.
enum class MoreItem { Version, OpenConfig, OpenLog, CancelTwoFactor, SaveDiagnostics };
// The position in this list ties a key to its action: the constructor appends to m_moreActions in
// this order, and retranslate() pairs the two by index. A new item needs an entry here and a case
// in the constructor's switch.
const QList<QPair<QString, MoreItem>> kMoreItems = {
    {QStringLiteral("version"), MoreItem::Version},
    {QStringLiteral("open_config"), MoreItem::OpenConfig},
    {QStringLiteral("open_log"), MoreItem::OpenLog},
    {QStringLiteral("cancel_2fa"), MoreItem::CancelTwoFactor},
    {QStringLiteral("save_diagnostics"), MoreItem::SaveDiagnostics},
};
} // namespace

HomeView::HomeView(PageContext ctx, QWidget *parent)
    : View(ctx, QStringLiteral("home"), parent), m_title(new QLabel(QStringLiteral("Skein Desktop"), this)),
      m_badge(new Badge(this)), m_startStop(new BusyButton(QStringLiteral("primary"), this)),
      m_open(new BusyButton(QStringLiteral("outline-primary"), this)),
      m_passwordButton(new BusyButton(QStringLiteral("success"), this)),
      m_restart(new BusyButton(QStringLiteral("gradient"), this)),
      m_more(new BusyButton(QStringLiteral("outline-secondary"), this)), m_moreMenu(new QMenu(this)),
      m_portTaken(new QLabel(this)), m_notice(new QLabel(this)), m_trouble(new QLabel(this)),
      m_troubleBox(new QWidget(this)), m_chooseServer(new BusyButton(QStringLiteral("primary"), m_troubleBox)),
      m_checkAgain(new BusyButton(QStringLiteral("outline-secondary"), m_troubleBox)),
      m_log(new LogView(ctx.server.logModel(), ctx, this))
{
    QFont big = m_title->font();
    big.setPointSizeF(big.pointSizeF() * 2.2);
    big.setBold(true);
    m_title->setFont(big);
    m_title->setObjectName(QStringLiteral("homeTitle"));
    m_badge->setObjectName(QStringLiteral("serverBadge"));
    m_startStop->setObjectName(QStringLiteral("startStop"));
    m_open->setObjectName(QStringLiteral("openInBrowser"));
    m_passwordButton->setObjectName(QStringLiteral("password"));
    m_restart->setObjectName(QStringLiteral("restart"));
    m_more->setObjectName(QStringLiteral("more"));

    // The badge sits at the title's upper right corner.
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(2);
    titleRow->addStretch();
    titleRow->addWidget(m_title, 0, Qt::AlignVCenter);
    titleRow->addWidget(m_badge, 0, Qt::AlignTop);
    titleRow->addStretch();

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    for (BusyButton *b : {m_startStop, m_open, m_passwordButton, m_restart, m_more})
        buttons->addWidget(b);
    buttons->addStretch();

    for (const auto &[key, item] : kMoreItems) {
        QAction *action = m_moreMenu->addAction(key);
        action->setObjectName(key);
        m_moreActions << action;
        connect(action, &QAction::triggered, this, [this, item = item] {
            ServerStore &server = context().server;
            switch (item) {
            case MoreItem::Version:
                showVersion();
                break;
            case MoreItem::OpenConfig:
                runAction(context().toasts, [&server] { openConfigFile(server); });
                break;
            case MoreItem::OpenLog:
                runAction(context().toasts, [&server] { openLogFolder(server); });
                break;
            case MoreItem::CancelTwoFactor:
                runCancelTwoFactor();
                break;
            case MoreItem::SaveDiagnostics:
                DiagnosticsDialog::openOver(context(), this);
                break;
            }
        });
    }
    m_more->setMenu(m_moreMenu);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(0);
    column->addLayout(titleRow);
    column->addSpacing(20);
    column->addLayout(buttons);
    m_portTaken->setObjectName(QStringLiteral("portTaken"));
    m_portTaken->setProperty("role", QStringLiteral("danger"));
    m_portTaken->setTextFormat(Qt::PlainText);
    m_portTaken->setWordWrap(true);
    m_portTaken->setAlignment(Qt::AlignCenter);
    // What keeps the server from running, and the two ways out of it.
    m_trouble->setObjectName(QStringLiteral("serverTrouble"));
    m_trouble->setProperty("notice", QStringLiteral("danger"));
    m_trouble->setTextFormat(Qt::PlainText);
    m_trouble->setWordWrap(true);
    m_trouble->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_chooseServer->setObjectName(QStringLiteral("chooseServer"));
    m_checkAgain->setObjectName(QStringLiteral("checkAgain"));
    auto *troubleColumn = new QVBoxLayout(m_troubleBox);
    troubleColumn->setContentsMargins(0, 0, 0, 0);
    troubleColumn->setSpacing(10);
    troubleColumn->addWidget(m_trouble);
    auto *troubleButtons = new QHBoxLayout;
    troubleButtons->setSpacing(10);
    troubleButtons->addStretch();
    troubleButtons->addWidget(m_chooseServer);
    troubleButtons->addWidget(m_checkAgain);
    troubleButtons->addStretch();
    troubleColumn->addLayout(troubleButtons);
    m_troubleBox->hide();
    column->addSpacing(12);
    column->addWidget(m_troubleBox);
    column->addSpacing(6);
    column->addWidget(m_portTaken);
    column->addSpacing(6);
    column->addWidget(m_notice);
    column->addSpacing(8);
    column->addWidget(m_log, 1);
    // Ctrl+F finds in the log whenever Home is shown, wherever the focus is (if anywhere).
    m_log->setFindShortcutContext(Qt::WindowShortcut);
    m_log->setHeightFraction(0);
    m_log->setMinimumHeight(8 * m_log->fontMetrics().height());
    m_log->setSaveName(QStringLiteral("skein-server-log.txt"));

    // Right above the log, whose last lines are the end it explains.
    m_notice->setObjectName(QStringLiteral("serverNotice"));
    m_notice->setProperty("notice", QStringLiteral("danger"));
    m_notice->setWordWrap(true);
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_notice->hide();
    if (ctx.watchdog)
        connect(ctx.watchdog, &ServerWatchdog::changed, this, &HomeView::refreshNotice);

    ServerStore &server = ctx.server;
    connect(&server, &ServerStore::pidChanged, this, &HomeView::refreshState);
    connect(&server, &ServerStore::startingChanged, this, &HomeView::refreshState);
    connect(&server, &ServerStore::portTakenChanged, this, &HomeView::refreshState);
    connect(m_startStop, &QPushButton::clicked, this, &HomeView::toggleServer);
    connect(m_open, &QPushButton::clicked, this,
            [this] { runOperation(this, nullptr, context().toasts, openInBrowser(context().server)); });
    connect(m_passwordButton, &QPushButton::clicked, this, [this] { passwordDialog()->open(); });
    connect(m_restart, &QPushButton::clicked, this,
            [this] { runOperation(this, nullptr, context().toasts, context().server.restartServer()); });
    if (Session *session = ctx.session) {
        connect(session, &Session::serverTroubleChanged, this, &HomeView::refreshTrouble);
        connect(session, &Session::stateChanged, this, &HomeView::refreshTrouble);
        connect(m_chooseServer, &QPushButton::clicked, this, &HomeView::chooseServer);
        connect(m_checkAgain, &QPushButton::clicked, this, [this, session] {
            runOperation(this, m_checkAgain, context().toasts, session->checkServerAgain(), [](bool) {});
        });
    }
    retranslate();
    refreshState();
    refreshNotice();
}

void HomeView::refreshTrouble()
{
    const Session *session = context().session;
    QString words;
    bool canChoose = false;
    if (session && session->state() == Session::State::StartFailed) {
        const Translate translate = [this](const QString &key, const QVariantMap &values) { return text(key, values); };
        words = text(QStringLiteral("start_failed"),
                     {{QStringLiteral("detail"), errorDisplayText(session->startFailureError(), translate)}});
    } else if (session) {
        const ServerTrouble trouble = session->serverTrouble();
        const QString path = QDir::toNativeSeparators(trouble.path);
        canChoose = true;
        if (trouble.kind == ServerTrouble::Kind::Missing)
            words = text(QStringLiteral("server_missing"), {{QStringLiteral("path"), path}});
        else if (trouble.kind == ServerTrouble::Kind::Broken)
            words = text(QStringLiteral("server_broken"),
                         {{QStringLiteral("path"), path},
                          {QStringLiteral("detail"), versionCheckText(context().i18n, trouble.check)}});
    }
    m_trouble->setText(words);
    m_chooseServer->setVisible(canChoose);
    m_checkAgain->setVisible(canChoose);
    m_troubleBox->setVisible(!words.isEmpty());
    m_trouble->setAccessibleName(words);
}

void HomeView::chooseServer()
{
    Session *session = context().session;
    if (!session)
        return;
    runOperation(this, m_chooseServer, context().toasts,
                 session->chooseServerProgram(text(QStringLiteral("choose_server_title"))));
}

bool HomeView::running() const
{
    // The store reports -1 while no server process is there.
    return context().server.pid() != -1;
}

// Sets everything that depends on the pid, the taken port and the starting flag in one pass, so it
// doesn't matter which of the three signals came first. It also sets the start/stop label, which
// is why retranslate() calls it.
void HomeView::refreshState()
{
    const bool on = running();
    m_badge->setRole(on ? QStringLiteral("success") : QStringLiteral("danger"));
    m_badge->setText(text(on ? QStringLiteral("running") : QStringLiteral("stopped")));
    m_startStop->setVariant(on ? QStringLiteral("danger") : QStringLiteral("primary"));
    m_startStop->setText(text(on ? QStringLiteral("stop") : QStringLiteral("start")));
    // 0 stands for no conflict, so it both hides the label and clears its text.
    const quint16 taken = context().server.portTaken();
    m_portTaken->setVisible(taken != 0);
    m_portTaken->setText(taken ? text(QStringLiteral("port_taken"), {{QStringLiteral("port"), int(taken)}})
                               : QString());
    // The notice's visibility depends on the taken port too, and that can change without a signal
    // from the watchdog.
    refreshNotice();
    const bool starting = context().server.starting();
    // Both buttons can start a server, so both are busy until the start is over.
    m_startStop->setBusy(starting);
    m_restart->setBusy(starting);
}

void HomeView::refreshNotice()
{
    const ServerWatchdog *watchdog = context().watchdog;
    const QString notice = watchdog ? watchdog->notice() : QString();
    m_notice->setText(notice);
    // A taken port already says why the server ended; the box stays for what comes next (a restart
    // on its way, or giving up).
    const bool explained =
        context().server.portTaken() != 0 && watchdog && watchdog->state() == ServerWatchdog::State::Ended;
    // With a taken port and the watchdog in state Ended only the port label shows. In another
    // state, such as a pending restart, the notice appears beside it.
    m_notice->setVisible(!notice.isEmpty() && !explained);
}

void HomeView::toggleServer()
{
    ServerStore &server = context().server;
    // With the banner saying the program is missing or broken, a failed start is that same news:
    // the banner stays the one place that says it, and the keyboard goes to what helps.
    const bool explained = !running() && m_troubleBox->isVisible();
    if (explained && m_chooseServer->isVisible())
        m_chooseServer->setFocus(Qt::OtherFocusReason);
    runOperation(this, nullptr, explained ? nullptr : context().toasts,
                 running() ? server.stopServer() : server.startServer());
}

void HomeView::showVersion()
{
    runDetached(context().host.desktop.messageDialog(QStringLiteral("Version"), context().server.versionInfo()),
                QStringLiteral("version dialog"));
}

void HomeView::runCancelTwoFactor()
{
    // The text the command returns is shown as it is in a success toast. The More button is passed
    // along because the menu entry that started the action is gone by then.
    runOperation(this, m_more, context().toasts, cancelTwoFactor(context().server),
                 [this](QString output) { context().toasts->success(output); });
}

// Goes through the refresh methods for texts that depend on state and sets the fixed labels
// directly. The watchdog's notice is fetched again on the way, through refreshState().
void HomeView::retranslate()
{
    refreshState();
    m_open->setText(text(QStringLiteral("open_in_browser")));
    m_passwordButton->setText(text(QStringLiteral("password")));
    m_restart->setText(text(QStringLiteral("restart")));
    m_more->setText(text(QStringLiteral("more")));
    m_chooseServer->setText(text(QStringLiteral("choose_server")));
    m_checkAgain->setText(text(QStringLiteral("check_again")));
    refreshTrouble();
    for (int i = 0; i < m_moreActions.size(); ++i)
        m_moreActions.at(i)->setText(text(kMoreItems.at(i).first));
    // The dialog exists only after its first use; before that there is nothing to translate.
    if (m_dialog)
        m_dialog->retranslate();
}

AdminPasswordDialog *HomeView::passwordDialog()
{
    // Made at the first request and kept, so later calls return the same dialog. The view is its
    // parent and deletes it.
    if (!m_dialog)
        m_dialog = new AdminPasswordDialog(context(), this);
    return m_dialog;
}

} // namespace skein
