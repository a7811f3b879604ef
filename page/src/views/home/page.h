#pragma once

#include "shell/view.h"

class QLabel;
class QMenu;

namespace skein {

class AdminPasswordDialog;
class Badge;
class BusyButton;
class LogView;

/*! \brief The Home tab: the server's state and controls, the admin operations and the server log. */
class HomeView : public View {
    Q_OBJECT
public:
    HomeView(PageContext context, QWidget *parent = nullptr);

    void retranslate() override;
    /*! \brief The log takes the room the rest leaves, so a notice above it never pushes the page past
        the window. */
    bool fillsHeight() const override { return true; }

    Badge *badge() const { return m_badge; }
    BusyButton *startStopButton() const { return m_startStop; }
    BusyButton *openButton() const { return m_open; }
    BusyButton *passwordButton() const { return m_passwordButton; }
    BusyButton *restartButton() const { return m_restart; }
    BusyButton *moreButton() const { return m_more; }
    QMenu *moreMenu() const { return m_moreMenu; }
    /*! \brief The admin password dialog, built the first time it is asked for (it is rarely opened). */
    AdminPasswordDialog *passwordDialog();
    LogView *logView() const { return m_log; }
    /*! \brief What happened to a server that ended by itself, in words; hidden otherwise. */
    QLabel *endNotice() const { return m_notice; }
    QLabel *portTakenLabel() const { return m_portTaken; }
    /*! \brief What keeps the server from running (missing, not answering, a failed start), in words. */
    QLabel *troubleLabel() const { return m_trouble; }
    BusyButton *chooseServerButton() const { return m_chooseServer; }
    BusyButton *checkAgainButton() const { return m_checkAgain; }

    void showVersion();
    void runCancelTwoFactor();

private:
    bool running() const;
    void refreshState();
    void toggleServer();
    void refreshNotice();
    void refreshTrouble();
    void chooseServer();

    QLabel *m_title;
    Badge *m_badge;
    BusyButton *m_startStop;
    BusyButton *m_open;
    BusyButton *m_passwordButton;
    BusyButton *m_restart;
    BusyButton *m_more;
    QMenu *m_moreMenu;
    QLabel *m_portTaken;
    QList<QAction *> m_moreActions;
    QLabel *m_notice;
    QLabel *m_trouble;
    QWidget *m_troubleBox;
    BusyButton *m_chooseServer;
    BusyButton *m_checkAgain;
    LogView *m_log;
    AdminPasswordDialog *m_dialog = nullptr;
};

} // namespace skein
