#pragma once

#include "session/session.h"
#include "shell/pagecontext.h"
#include "shell/viewmodules.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

class QStackedLayout;

namespace skein {

class Announcer;
class ErrorPage;
class MainLayout;
class Spinner;
class Theme;
class Toasts;

/*! \brief The whole content of the main window: error boundary, theme, second-launch listener,
    toast area, and the loading gate that turns into the main layout once the session has started.
    It shows the session; it starts nothing of it. */
class PageFrame : public QWidget {
    Q_OBJECT
public:
    enum class State { Idle, Loading, Ready, StartFailed, Broken };
    Q_ENUM(State)

    explicit PageFrame(Session &session, QWidget *parent = nullptr);

    /*! \brief The tabs to show (before start()). */
    void setModules(QList<ViewModule> modules) { m_modules = std::move(modules); }
    /*! \brief Runs the page start: boundary, theme, listener, toasts, then the gate until the session
        has run its start-up sequence. */
    void start();
    /*! \brief Replaces the page with the failure and where it happened; it stays so. */
    void showFailure(const QString &failure, QObject *where);

    State state() const { return m_state; }
    Toasts *toasts() const { return m_context.toasts; }
    Theme *theme() const { return m_theme; }
    Spinner *gateSpinner() const { return m_spinner; }
    MainLayout *mainLayout() const { return m_main; }
    ErrorPage *errorPage() const { return m_error; }
    Announcer *announcer() const { return m_announcer; }
    const PageContext &context() const { return m_context; }

Q_SIGNALS:
    void stateChanged(skein::PageFrame::State state);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setState(State state);
    void onSessionState(Session::State state);
    void showMain();
    // The tabs, when the session runs and they are not built yet.
    void showMainIfDue();
    void onSecondLaunch();

    Session &m_session;
    PageContext m_context;
    QList<ViewModule> m_modules;
    QStackedLayout *m_stack;
    QWidget *m_gate;
    Spinner *m_spinner;
    Theme *m_theme = nullptr;
    MainLayout *m_main = nullptr;
    ErrorPage *m_error = nullptr;
    Announcer *m_announcer = nullptr;
    State m_state = State::Idle;
};

} // namespace skein
