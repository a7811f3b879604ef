#include "shell/pageframe.h"

#include "core/pageerror.h"
#include "host.h"
#include "locales/i18n.h"
#include "mounts/mountstore.h"
#include "server/serverwatchdog.h"
#include "session/traymenu.h"
#include "session/traystatus.h"
#include "shell/announcer.h"
#include "shell/errorboundary.h"
#include "shell/mainlayout.h"
#include "shell/operation.h"
#include "shell/spinner.h"
#include "shell/storednotice.h"
#include "shell/theme.h"
#include "shell/toasts.h"
#include "shell/uilog.h"

#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace skein {

namespace {
constexpr int kGateSpinner = 56;

QCoro::Task<> answerSecondLaunch(Host host, QString message)
{
    host.desktop.showMainWindow();
    co_await host.desktop.messageDialog(QString(), message);
}
} // namespace

PageFrame::PageFrame(Session &session, QWidget *parent)
    : QWidget(parent), m_session(session), m_context(sessionContext(session, nullptr)),
      m_stack(new QStackedLayout(this)), m_gate(new QWidget(this)), m_spinner(new Spinner(kGateSpinner, m_gate))
{
    setObjectName(QStringLiteral("page"));
    setProperty("modalHost", true);
    // The tray tells the session's state and drives it; a change nobody asked for is announced.
    auto *status =
        new TrayStatus(session.host(), session.i18n(), session.server(), &session.mounts(), &session.watchdog(), this);
    new TrayMenu(session.host(), session.i18n(), session.server(), session.mounts(), &session.watchdog(), this);
    // The tray menu shows the window; the log it asks for is on Home.
    connect(&session.host().tray, &TrayIcon::notificationAction, this, [this](const QString &actionId) {
        if (actionId == showLogAction && m_main)
            m_main->select(QStringLiteral("home"));
    });
    m_announcer = new Announcer(this);
    connect(status, &TrayStatus::problemArose, m_announcer, &Announcer::announce);
    setWindowTitle(QStringLiteral("Skein Desktop"));
    auto *gate = new QVBoxLayout(m_gate);
    gate->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_spinner->setAccessibleName(session.i18n().translate(QStringLiteral("loading")));
    m_stack->addWidget(m_gate);
}

void PageFrame::start()
{
    if (m_state != State::Idle)
        return;
    if (auto *app = qobject_cast<GuardedApplication *>(QCoreApplication::instance())) {
        app->setFailureHandler([self = QPointer<PageFrame>(this)](const QString &failure, QObject *where) {
            if (self)
                self->showFailure(failure, where);
        });
    }
    m_theme = new Theme(m_context.host.desktop, this);
    connect(&m_context.host.desktop, &Desktop::secondLaunch, this, &PageFrame::onSecondLaunch);
    m_context.toasts = new Toasts(this);
    m_context.toasts->setTranslate([i18n = &m_context.i18n](const QString &key, const QVariantMap &values) {
        return i18n->translate(key, values);
    });
    connect(&m_session.mounts(), &MountStore::saveFailed, m_context.toasts,
            [toasts = m_context.toasts](const QString &text) { toasts->error(text); });
    // Everything stored was read when the stores were made: what could not be is told once, here.
    showUnreadableStorage(*m_context.toasts, m_context.i18n, m_context.host.files.unreadableStorage());
    connect(&m_session, &Session::failed, m_context.toasts,
            [toasts = m_context.toasts](const QString &text) { toasts->error(text); });
    connect(&m_session, &Session::stateChanged, this, &PageFrame::onSessionState);
    setState(State::Loading);
    onSessionState(m_session.state());
}

void PageFrame::onSessionState(Session::State state)
{
    if (m_state != State::Loading)
        return;
    if (state == Session::State::StartFailed) {
        // Never stuck on the spinner: the tabs come all the same, and Home's banner says what failed
        // (a toast would only repeat it).
        qCWarning(lcUi).noquote() << "start-up failed:" << m_session.startFailure();
        showMain();
        return;
    }
    if (state != Session::State::Running)
        return;
    // While the mounts marked for start are being started, the tabs wait for the window to show (or
    // the start to settle, when it stays hidden): building them takes a while on the one thread.
    if (!isVisible() && m_session.startSettling()) {
        connect(&m_session, &Session::startSettled, this, &PageFrame::showMainIfDue, Qt::SingleShotConnection);
        return;
    }
    showMain();
}

void PageFrame::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    showMainIfDue();
}

void PageFrame::showMainIfDue()
{
    if (m_state == State::Loading && !m_main && m_session.state() == Session::State::Running)
        showMain();
}

void PageFrame::showMain()
{
    m_main = new MainLayout(m_context, m_modules, this);
    m_stack->addWidget(m_main);
    m_stack->setCurrentWidget(m_main);
    // The main layout was created after the toast area and would otherwise lie above it.
    m_context.toasts->raise();
    setState(State::Ready);
}

void PageFrame::onSecondLaunch()
{
    runDetached(answerSecondLaunch(m_context.host, m_context.i18n.translate(QStringLiteral("single_instance"))),
                QStringLiteral("single-instance"));
}

void PageFrame::showFailure(const QString &failure, QObject *where)
{
    if (m_state == State::Broken)
        return;
    const QString ancestry = widgetAncestry(where);
    setState(State::Broken);
    // Not inside the failing handler: a paint may still be on the stack.
    QTimer::singleShot(0, this, [this, failure, ancestry] {
        m_error =
            new ErrorPage(failure, ancestry, m_context.i18n.translate(QStringLiteral("error_page_details")), this);
        m_stack->addWidget(m_error);
        m_stack->setCurrentWidget(m_error);
        if (m_context.toasts)
            m_context.toasts->raise();
    });
}

void PageFrame::setState(State state)
{
    // Slots hear of real changes only, and state() already gives the new value when they run.
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

} // namespace skein
