#include "shell/pageframe.h"

#include "core/pageerror.h"
#include "core/startup.h"
#include "host.h"
#include "locales/i18n.h"
#include "server/serverwatchdog.h"
#include "mounts/mountstore.h"
#include "shell/errorboundary.h"
#include "shell/mainlayout.h"
#include "shell/operation.h"
#include "shell/spinner.h"
#include "shell/theme.h"
#include "shell/toasts.h"
#include "shell/traystatus.h"
#include "shell/uilog.h"

#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace skein {

namespace {
constexpr int kGateSpinner = 56;

QCoro::Task<> answerSecondLaunch(Host *host, QString message)
{
    host->showMainWindow();
    co_await host->messageDialog(QString(), message);
}
} // namespace

PageFrame::PageFrame(Host &host, I18n &i18n, ServerStore &server, MountStore *mounts, QWidget *parent)
    : QWidget(parent), m_context{host, i18n, server, mounts, nullptr}, m_modules(viewModules()),
      m_stack(new QStackedLayout(this)), m_gate(new QWidget(this)), m_spinner(new Spinner(kGateSpinner, m_gate))
{
    setObjectName(QStringLiteral("page"));
    setProperty("modalHost", true);
    m_context.watchdog = new ServerWatchdog(server, i18n, this);
    new TrayStatus(host, i18n, server, mounts, this);
    setWindowTitle(QStringLiteral("Skein Desktop"));
    auto *gate = new QVBoxLayout(m_gate);
    gate->addWidget(m_spinner, 0, Qt::AlignCenter);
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
    m_theme = new Theme(m_context.host, this);
    connect(&m_context.host, &Host::secondLaunch, this, &PageFrame::onSecondLaunch);
    m_context.toasts = new Toasts(this);
    if (m_context.mounts)
        connect(m_context.mounts, &MountStore::saveFailed, m_context.toasts,
                [toasts = m_context.toasts](const QString &text) { toasts->error(text); });
    setState(State::Loading);
    startUp();
}

QCoro::Task<> PageFrame::startUp()
{
    QPointer<PageFrame> self(this);
    Host *host = &m_context.host;
    ServerStore *server = &m_context.server;
    MountStore *mounts = m_context.mounts;
    std::exception_ptr failure;
    try {
        co_await runStartupSequence(host, server, mounts);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // The spinner stays: without dataDir or the server executable there is nothing to show.
        const QString text = QStringLiteral("init error: ") + errorDisplayText(failure);
        qCWarning(lcUi).noquote() << text;
        m_context.toasts->error(text);
        setState(State::StartFailed);
        // The Home view would have shown the window; without it the failure would go unseen.
        host->showMainWindow();
        co_return;
    }
    if (m_state != State::Loading)
        co_return; // broken meanwhile
    m_main = new MainLayout(m_context, m_modules, this);
    m_stack->addWidget(m_main);
    m_stack->setCurrentWidget(m_main);
    m_context.toasts->raise();
    setState(State::Ready);
}

void PageFrame::onSecondLaunch()
{
    runDetached(answerSecondLaunch(&m_context.host, m_context.i18n.translate(QStringLiteral("single_instance"))),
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
        m_error = new ErrorPage(failure, ancestry, this);
        m_stack->addWidget(m_error);
        m_stack->setCurrentWidget(m_error);
        if (m_context.toasts)
            m_context.toasts->raise();
    });
}

void PageFrame::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

} // namespace skein
