#pragma once

#include "shell/view.h"

class QLabel;
class QLineEdit;
class QMenu;

namespace skein {

class BusyButton;
class CronRestart;
class ToggleSwitch;
class UpdateDialog;

/*! \brief The Settings tab: launch at login, silent start, the scheduled restart, the HTTP proxy,
    the server program, the language and the update check. Every control acts and persists at once. The schedule comes
    back when the view is created; its widgets are made when the tab is first shown. */
class SettingsView : public View {
    Q_OBJECT
public:
    SettingsView(PageContext context, QWidget *parent = nullptr);

    void retranslate() override;

    // Each of these but cronRestart() makes the widgets first.
    ToggleSwitch *autostartSwitch();
    ToggleSwitch *silenceSwitch();
    ToggleSwitch *autoRestartSwitch();
    QLineEdit *cronField();
    BusyButton *cronButton();
    QLineEdit *proxyField();
    BusyButton *languageButton();
    QMenu *languageMenu();
    BusyButton *checkUpdateButton();
    UpdateDialog *updateDialog();
    CronRestart *cronRestart() const { return m_cron; }
    // The server program: what runs, and the two ways to change it (only with a session).
    QLabel *serverProgramLabel();
    QLabel *cronCheckLabel();
    QLabel *versionsLabel();
    BusyButton *chooseServerButton();
    BusyButton *useBesideButton();

    void checkUpdate();

protected:
    void build() override;

private:
    void requestAutostart();
    void toggleCronRestart();
    void refreshCronButton();
    void refreshCronCheck();
    void refreshVersions();
    void refreshServerProgram();

    CronRestart *m_cron;
    ToggleSwitch *m_autostart = nullptr;
    ToggleSwitch *m_silence = nullptr;
    ToggleSwitch *m_autoRestart = nullptr;
    QLabel *m_cronLabel = nullptr;
    QLineEdit *m_cronField = nullptr;
    BusyButton *m_cronButton = nullptr;
    QLabel *m_cronCheck = nullptr;
    QLabel *m_versions = nullptr;
    QLabel *m_proxyLabel = nullptr;
    QLineEdit *m_proxyField = nullptr;
    QWidget *m_serverBlock = nullptr;
    QLabel *m_serverTitle = nullptr;
    QLabel *m_serverProgram = nullptr;
    BusyButton *m_chooseServer = nullptr;
    BusyButton *m_useBeside = nullptr;
    BusyButton *m_language = nullptr;
    QMenu *m_languageMenu = nullptr;
    BusyButton *m_checkUpdate = nullptr;
    UpdateDialog *m_updateDialog = nullptr;
    bool m_launchAtLogin = false;
};

} // namespace skein
