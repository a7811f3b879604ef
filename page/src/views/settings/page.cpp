/*
 * Builds a column of controls that read and write the preferences, the restart schedule, the
 * system's login entry and the server program. The constructor only asks for the login state and
 * listens to the schedule; build() then makes the widgets, loads the stored values, connects both
 * directions and finishes with retranslate(). User input goes out to the stores, the session or
 * the host, and their signals bring the resulting state back to the widgets. The refresh methods
 * redraw the parts whose words depend on live state, and they return early until the view is
 * built, because the widget pointers are null before that.
 */
#include "views/settings/page.h"

#include "host.h"
#include "locales/i18n.h"
#include "server/cronrestart.h"
#include "server/serverprogram.h"
#include "server/serverstore.h"
#include "session/session.h"
#include "settings/preferences.h"
#include "shell/busybutton.h"
#include "shell/diagnosticsdialog.h"
#include "shell/operation.h"
#include "shell/toggleswitch.h"
#include "views/settings/updatedialog.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QVBoxLayout>

namespace skein {

namespace {
// How long, in milliseconds, the answers of checkUpdate() that open no dialog stay up as toasts.
constexpr int alreadyLatestMs = 5000;

// Stacks a label over its field with a gap of 6. The block has no parent yet, so the caller must
// add it to a layout that takes ownership. It is returned so that more rows can be appended, as
// the cron block does with its check line.
QVBoxLayout *fieldBlock(QLabel *label, QLayout *field)
{
    auto *block = new QVBoxLayout;
    block->setSpacing(6);
    block->addWidget(label);
    block->addLayout(field);
    return block;
}
} // namespace

SettingsView::SettingsView(PageContext context, QWidget *parent)
    : View(context, QStringLiteral("settings"), parent), m_cron(context.cron)
{
    Q_ASSERT(m_cron); // the one schedule of the running system
    // Connected before any widget exists: a change that comes early is dropped by
    // refreshCronButton(), and the state is read afresh when the view is built.
    connect(m_cron, &CronRestart::enabledChanged, this, &SettingsView::refreshCronButton);
    // The answer may come before or after the widgets are made. It is kept in m_launchAtLogin for
    // build() to apply, and goes straight to the switch if that exists already.
    runOperation(this, nullptr, context.toasts, context.host.desktop.launchAtLogin(), [this](bool enabled) {
        m_launchAtLogin = enabled;
        if (m_autostart)
            m_autostart->setChecked(enabled);
    });
}

void SettingsView::build()
{
    // This local hides the method of the same name, which is why the lambdas below, which outlive
    // it, write this->context() instead.
    const PageContext context = this->context();
    m_autostart = new ToggleSwitch(false, this);
    m_silence = new ToggleSwitch(true, this);
    m_autoRestart = new ToggleSwitch(true, this);
    m_cronLabel = new QLabel(this);
    m_cronField = new QLineEdit(this);
    m_cronButton = new BusyButton(QStringLiteral("primary"), this);
    m_cronCheck = new QLabel(this);
    m_proxyLabel = new QLabel(this);
    m_proxyField = new QLineEdit(this);
    m_language = new BusyButton(QStringLiteral("primary"), this);
    m_languageMenu = new QMenu(this);
    m_checkUpdate = new BusyButton(QStringLiteral("secondary"), this);
    m_versions = new QLabel(this);
    m_updateDialog = new UpdateDialog(context, this);
    // The title, the path and both buttons are children of this one widget, so hiding it takes the
    // whole section away when there is no session.
    m_serverBlock = new QWidget(this);
    m_serverTitle = new QLabel(m_serverBlock);
    m_serverProgram = new QLabel(m_serverBlock);
    m_chooseServer = new BusyButton(QStringLiteral("primary"), m_serverBlock);
    m_useBeside = new BusyButton(QStringLiteral("outline-secondary"), m_serverBlock);
    m_autostart->setObjectName(QStringLiteral("autostart"));
    m_silence->setObjectName(QStringLiteral("silenceStart"));
    m_autoRestart->setObjectName(QStringLiteral("autoRestart"));
    m_cronField->setObjectName(QStringLiteral("cronRestart"));
    m_cronButton->setObjectName(QStringLiteral("cronRestartButton"));
    m_cronCheck->setObjectName(QStringLiteral("cronCheck"));
    // By default a QLabel guesses whether its text is markup; plain text shows characters such as
    // < as they are.
    m_cronCheck->setTextFormat(Qt::PlainText);
    m_cronCheck->setWordWrap(true);
    m_proxyField->setObjectName(QStringLiteral("httpProxy"));
    m_proxyField->setPlaceholderText(QStringLiteral("http://127.0.0.1:7890"));
    m_language->setObjectName(QStringLiteral("languageButton"));
    m_checkUpdate->setObjectName(QStringLiteral("checkUpdate"));
    m_versions->setObjectName(QStringLiteral("versions"));
    m_versions->setTextFormat(Qt::PlainText);
    m_versions->setWordWrap(true);
    m_versions->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_versions->setProperty("selectable", true); // a click gives it the focus: the sheet rings it
    m_versions->setProperty("role", QStringLiteral("muted"));
    m_serverProgram->setObjectName(QStringLiteral("serverProgram"));
    m_chooseServer->setObjectName(QStringLiteral("chooseServerProgram"));
    m_useBeside->setObjectName(QStringLiteral("useServerBeside"));
    // A long path breaks anywhere rather than widening the column.
    m_serverProgram->setTextFormat(Qt::PlainText);
    m_serverProgram->setWordWrap(true);
    m_serverProgram->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_serverProgram->setProperty("selectable", true);
    // The cron and proxy labels become buddies of their fields, which ties each label to the input
    // it names. The server title heads a path and two buttons, so it has no single field to point
    // to and only gets the bolder font.
    for (QLabel *label : {m_cronLabel, m_proxyLabel, m_serverTitle}) {
        QFont bold = label->font();
        bold.setWeight(QFont::DemiBold);
        label->setFont(bold);
        if (label != m_serverTitle)
            label->setBuddy(label == m_cronLabel ? m_cronField : m_proxyField);
    }

    for (const auto &[code, name] : I18n::availableLanguages()) {
        QAction *action = m_languageMenu->addAction(name);
        action->setData(code);
        // The language code is copied into the lambda, since the loop variable is gone by the time
        // the entry is triggered.
        connect(action, &QAction::triggered, this, [this, code = code] { this->context().i18n.setLanguage(code); });
    }
    // The button opens the menu by itself, so it needs no clicked handler. It does not take
    // ownership of the menu, which stays a child of the view.
    m_language->setMenu(m_languageMenu);

    // The rows are made without a parent and get their owner when they are added to the column
    // below. The stretch of 1 lets the cron field take the width that its button leaves.
    auto *cronRow = new QHBoxLayout;
    cronRow->setSpacing(8);
    cronRow->addWidget(m_cronField, 1);
    cronRow->addWidget(m_cronButton);
    auto *proxyRow = new QHBoxLayout;
    proxyRow->addWidget(m_proxyField);
    auto *serverButtons = new QHBoxLayout;
    serverButtons->setSpacing(8);
    serverButtons->addWidget(m_chooseServer);
    serverButtons->addWidget(m_useBeside);
    serverButtons->addStretch();
    auto *serverColumn = new QVBoxLayout(m_serverBlock);
    serverColumn->setContentsMargins(0, 0, 0, 0);
    serverColumn->setSpacing(6);
    serverColumn->addWidget(m_serverTitle);
    serverColumn->addWidget(m_serverProgram);
    serverColumn->addLayout(serverButtons);
    auto *lastRow = new QGridLayout;
    lastRow->setHorizontalSpacing(12);
    lastRow->addWidget(m_language, 0, 0);
    lastRow->addWidget(m_checkUpdate, 0, 1);
    // Equal stretch shares the row evenly: at the full column width of 560, less the gap of 12,
    // each button's cell is 274 wide as long as its contents fit.
    lastRow->setColumnStretch(0, 1);
    lastRow->setColumnStretch(1, 1);

    auto *column = new QVBoxLayout;
    column->setSpacing(22);
    column->addWidget(m_autostart, 0, Qt::AlignLeft);
    column->addWidget(m_silence, 0, Qt::AlignLeft);
    column->addWidget(m_autoRestart, 0, Qt::AlignLeft);
    // The block is kept in a variable so the check line can sit 6 below the field, inside the
    // block, rather than 22 below it as a separate entry of the column.
    QVBoxLayout *cronBlock = fieldBlock(m_cronLabel, cronRow);
    cronBlock->addWidget(m_cronCheck);
    column->addLayout(cronBlock);
    column->addLayout(fieldBlock(m_proxyLabel, proxyRow));
    column->addWidget(m_serverBlock);
    column->addLayout(lastRow);
    column->addWidget(m_versions);
    column->addWidget(new DiagnosticsButton(context, this), 0, Qt::AlignLeft);
    column->addStretch();

    // A readable column in the middle of a wide window.
    auto *outer = new QHBoxLayout(this);
    // The holder has the only stretch factor, so it takes the room first, up to its maximum of
    // 560; the rest is split between the two sides. In a view 1000 wide, 952 remain inside the
    // margins, which leaves about 196 free on either side of the column.
    outer->setContentsMargins(24, 28, 24, 16);
    auto *holder = new QWidget(this);
    holder->setLayout(column);
    holder->setMaximumWidth(560);
    column->setContentsMargins(0, 0, 0, 0);
    outer->addStretch();
    outer->addWidget(holder, 4);
    outer->addStretch();

    // Loading the values triggers none of the handlers connected below: setChecked() does not emit
    // clicked(), and setText() does not emit textEdited(). The same holds for later updates from
    // the stores, so the two directions cannot feed each other in a loop.
    Preferences &prefs = context.prefs();
    m_silence->setChecked(prefs.silenceStart());
    m_autoRestart->setChecked(prefs.autoRestart());
    m_proxyField->setText(prefs.httpProxy());
    m_cronField->setText(m_cron->pattern());
    m_autostart->setChecked(m_launchAtLogin);

    connect(m_autostart, &QAbstractButton::clicked, this, &SettingsView::requestAutostart);
    // The click hands over the new state. If storing it fails, the switch is set back to what the
    // preferences still hold, so it does not show a value that was not kept.
    connect(m_silence, &QAbstractButton::clicked, this, [this](bool on) {
        Preferences &store = this->context().prefs();
        if (!runAction(this->context().toasts, [&store, on] { store.setSilenceStart(on); }))
            m_silence->setChecked(store.silenceStart());
    });
    connect(&prefs, &Preferences::silenceStartChanged, m_silence, &QAbstractButton::setChecked);
    connect(m_autoRestart, &QAbstractButton::clicked, &prefs, &Preferences::setAutoRestart);
    connect(&prefs, &Preferences::autoRestartChanged, m_autoRestart, &QAbstractButton::setChecked);
    // Each edit is stored as typed; the running server only sees it at its next start.
    connect(m_proxyField, &QLineEdit::textEdited, this, [this](const QString &proxy) {
        Preferences &store = this->context().prefs();
        runAction(this->context().toasts, [&store, proxy] { store.setHttpProxy(proxy); });
    });
    // The user's own edit comes back through this signal too. Setting the same text again would
    // throw the cursor to the end of the line, so typing in the middle of an address would break
    // without the comparison.
    connect(&prefs, &Preferences::httpProxyChanged, this, [this](const QString &proxy) {
        if (m_proxyField->text() != proxy)
            m_proxyField->setText(proxy);
    });
    // An edited pattern is never armed by itself: the user presses Enable again.
    connect(m_cronField, &QLineEdit::textEdited, this, [this](const QString &text) {
        // The check that follows reads the field and not the stored pattern, so it describes what
        // was typed even when setPattern() fails.
        runAction(this->context().toasts, [this, text] { m_cron->setPattern(text); });
        refreshCronCheck();
    });
    // The check is worked out from the current time, so it is out of date once the schedule has
    // fired and has to be made again.
    connect(&m_cron->schedule(), &RestartSchedule::fired, this, &SettingsView::refreshCronCheck);
    connect(m_cronButton, &QPushButton::clicked, this, &SettingsView::toggleCronRestart);
    connect(m_checkUpdate, &QPushButton::clicked, this, &SettingsView::checkUpdate);
    connect(&context.server, &ServerStore::versionInfoChanged, this, &SettingsView::refreshVersions);
    // Which program runs the server can only change through the session, which checks it first.
    if (Session *session = context.session) {
        // The label and the second button follow this signal, not the end of the operations
        // started below, so a change made elsewhere through the session shows up here as well.
        connect(session, &Session::serverProgramChanged, this, &SettingsView::refreshServerProgram);
        connect(m_chooseServer, &QPushButton::clicked, this, [this, session] {
            runOperation(this, m_chooseServer, this->context().toasts,
                         session->chooseServerProgram(text(QStringLiteral("choose_server_title"))));
        });
        connect(m_useBeside, &QPushButton::clicked, this, [this, session] {
            runOperation(this, m_useBeside, this->context().toasts, session->useServerProgram(QString()));
        });
    } else {
        // Without a session neither button has a handler, so the section is not offered at all.
        m_serverBlock->hide();
    }
    // The first texts come from the same code as a change of language. That code returns early
    // unless isBuilt() is true, so the base class must already report the view as built at this
    // point.
    retranslate();
}

// The widget pointers are null until build() has run, so this getter and the ones below go through
// ensureBuilt(). The first such call makes the whole view, even if the tab was never shown.
ToggleSwitch *SettingsView::autostartSwitch()
{
    ensureBuilt();
    return m_autostart;
}

ToggleSwitch *SettingsView::silenceSwitch()
{
    ensureBuilt();
    return m_silence;
}

ToggleSwitch *SettingsView::autoRestartSwitch()
{
    ensureBuilt();
    return m_autoRestart;
}

QLineEdit *SettingsView::cronField()
{
    ensureBuilt();
    return m_cronField;
}

BusyButton *SettingsView::cronButton()
{
    ensureBuilt();
    return m_cronButton;
}

QLabel *SettingsView::cronCheckLabel()
{
    ensureBuilt();
    return m_cronCheck;
}

QLineEdit *SettingsView::proxyField()
{
    ensureBuilt();
    return m_proxyField;
}

BusyButton *SettingsView::languageButton()
{
    ensureBuilt();
    return m_language;
}

QMenu *SettingsView::languageMenu()
{
    ensureBuilt();
    return m_languageMenu;
}

BusyButton *SettingsView::checkUpdateButton()
{
    ensureBuilt();
    return m_checkUpdate;
}

UpdateDialog *SettingsView::updateDialog()
{
    ensureBuilt();
    return m_updateDialog;
}

// This label and the two server buttons exist without a session as well, but then sit in a hidden
// block.
QLabel *SettingsView::serverProgramLabel()
{
    ensureBuilt();
    return m_serverProgram;
}

BusyButton *SettingsView::chooseServerButton()
{
    ensureBuilt();
    return m_chooseServer;
}

BusyButton *SettingsView::useBesideButton()
{
    ensureBuilt();
    return m_useBeside;
}

// Reads the program from the preferences each time and keeps no copy, so it can be called after a
// change of program or of language.
void SettingsView::refreshServerProgram()
{
    if (!isBuilt())
        return;
    const ServerProgram program = context().prefs().serverProgram();
    // Shown with the separators of the platform: on Windows C:/a/b reads C:\a\b.
    const QString path = QDir::toNativeSeparators(program.path);
    const QString words =
        text(program.chosen ? QStringLiteral("server_program_chosen") : QStringLiteral("server_program_beside"),
             {{QStringLiteral("path"), path}});
    m_serverProgram->setText(words);
    m_serverProgram->setAccessibleName(words);
    // Going back to the program beside this one only makes sense while another one is chosen.
    m_useBeside->setEnabled(program.chosen);
}

// The server's version can be empty, and then only the app's own version is named.
// versionInfoChanged brings this method back when the information changes.
void SettingsView::refreshVersions()
{
    if (!isBuilt())
        return;
    const QString app = context().host.system.appVersion();
    const QString server = serverVersionOf(context().server.versionInfo());
    m_versions->setText(server.isEmpty()
                            ? text(QStringLiteral("version_app"), {{QStringLiteral("version"), app}})
                            : text(QStringLiteral("version_app_server"),
                                   {{QStringLiteral("version"), app}, {QStringLiteral("server"), server}}));
}

QLabel *SettingsView::versionsLabel()
{
    ensureBuilt();
    return m_versions;
}

// The wanted state is the opposite of what the switch shows when the click arrives, so this counts
// on the click itself not having moved the switch. The silent start handler differs: it takes the
// new state from the signal.
void SettingsView::requestAutostart()
{
    const bool on = !m_autostart->isChecked();
    // The switch moves only once the system took the change.
    runOperation(this, nullptr, context().toasts, context().host.desktop.setLaunchAtLogin(on),
                 [this, on] { m_autostart->setChecked(on); });
}

// Decides by the schedule's own state and not by the button's look. The button is not touched
// here; it is redrawn when the schedule emits enabledChanged.
void SettingsView::toggleCronRestart()
{
    runAction(context().toasts, [this] {
        if (m_cron->enabled())
            m_cron->disable();
        else
            m_cron->enable();
    });
}

// Gives the button the look and the word of the action it offers next: "danger" with Disable while
// the schedule is on, "primary" with Enable while it is off.
void SettingsView::refreshCronButton()
{
    if (!isBuilt())
        return;
    const bool on = m_cron->enabled();
    m_cronButton->setVariant(on ? QStringLiteral("danger") : QStringLiteral("primary"));
    m_cronButton->setText(text(on ? QStringLiteral("disable") : QStringLiteral("enable")));
    // Whether the button may be pressed depends on the schedule's state as well as on the pattern,
    // so the check has to follow each change of state.
    refreshCronCheck();
}

// Checks the text in the field against the current time and shows the result in three places: the
// line below the field, the field's accessible description and the button's enabled state.
void SettingsView::refreshCronCheck()
{
    if (!isBuilt())
        return;
    const CronCheck check = checkCronPattern(m_cronField->text(), QDateTime::currentDateTime());
    QVariantMap values = check.values;
    // A "field" value arrives as a translation key, so it is replaced by its translated word
    // before it is put into the sentence.
    if (const auto field = values.constFind(QStringLiteral("field")); field != values.constEnd())
        values.insert(QStringLiteral("field"), text(field->toString()));
    const QString words = text(check.key, values);
    m_cronCheck->setText(words);
    m_cronCheck->setProperty("role", check.valid ? QStringLiteral("muted") : QStringLiteral("danger"));
    // A style sheet rule that depends on a property is not applied again when the property
    // changes. Without this pair the line would keep the colour of the previous result.
    m_cronCheck->style()->unpolish(m_cronCheck);
    m_cronCheck->style()->polish(m_cronCheck);
    m_cronField->setAccessibleDescription(words);
    // A pattern that cannot be armed offers no Enable; an armed one can always be disabled.
    m_cronButton->setEnabled(check.valid || m_cron->enabled());
}

// Two cases are answered before anything is looked up, and the order matters: an install kept by a
// package manager gets its own message even if it has no update source either. Only the last case
// starts a lookup, which ends in the dialog or in a toast. Without toasts the answers that open no
// dialog stay silent.
void SettingsView::checkUpdate()
{
    ensureBuilt(); // the button shows the check, the dialog its answer
    // A package manager's install is updated by it alone: no check, just where updates come from.
    if (context().host.updates.updatesFromPackageManager()) {
        if (context().toasts)
            context().toasts->success(text(QStringLiteral("updates_from_package_manager")), alreadyLatestMs);
        return;
    }
    // A build made without a real update source could only report a failed lookup of a placeholder.
    if (!context().host.updates.hasUpdateSource()) {
        if (context().toasts)
            context().toasts->success(text(QStringLiteral("no_update_source")), alreadyLatestMs);
        return;
    }
    // An empty result means there is nothing newer. The button is handed over along with the
    // lookup, while the dialog opens only for a real offer.
    runOperation(this, m_checkUpdate, context().toasts, context().host.updates.checkUpdate(),
                 [this](std::optional<UpdateInfo> update) {
                     if (update)
                         m_updateDialog->offer(*update);
                     else if (context().toasts)
                         context().toasts->success(text(QStringLiteral("already_latest")), alreadyLatestMs);
                 });
}

// Sets the fixed words first, then calls the refresh methods for texts that mix words with live
// values. refreshCronButton() redraws the check line too, so that is not called separately. The
// language menu is left alone, as its names come from I18n::availableLanguages() once, in build().
void SettingsView::retranslate()
{
    if (!isBuilt())
        return;
    m_autostart->setText(text(QStringLiteral("autostart")));
    m_silence->setText(text(QStringLiteral("silence_start")));
    m_autoRestart->setText(text(QStringLiteral("auto_restart")));
    m_cronLabel->setText(text(QStringLiteral("cron_restart")));
    m_proxyLabel->setText(text(QStringLiteral("http_proxy")));
    m_language->setText(text(QStringLiteral("language")));
    m_checkUpdate->setText(text(QStringLiteral("check_update")));
    m_serverTitle->setText(text(QStringLiteral("server_program")));
    m_chooseServer->setText(text(QStringLiteral("server_program_choose")));
    m_useBeside->setText(text(QStringLiteral("server_program_use_beside")));
    refreshServerProgram();
    refreshCronButton();
    refreshVersions();
    m_updateDialog->retranslate();
}

} // namespace skein
