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
    the language and the update check. Every control acts and persists at once. */
class SettingsView : public View {
    Q_OBJECT
public:
    SettingsView(PageContext context, QWidget *parent = nullptr);

    void retranslate() override;

    ToggleSwitch *autostartSwitch() const { return m_autostart; }
    ToggleSwitch *silenceSwitch() const { return m_silence; }
    ToggleSwitch *autoRestartSwitch() const { return m_autoRestart; }
    QLineEdit *cronField() const { return m_cronField; }
    BusyButton *cronButton() const { return m_cronButton; }
    QLineEdit *proxyField() const { return m_proxyField; }
    BusyButton *languageButton() const { return m_language; }
    QMenu *languageMenu() const { return m_languageMenu; }
    BusyButton *checkUpdateButton() const { return m_checkUpdate; }
    UpdateDialog *updateDialog() const { return m_updateDialog; }
    CronRestart *cronRestart() const { return m_cron; }

    void checkUpdate();

private:
    void requestAutostart();
    void toggleCronRestart();
    void refreshCronButton();

    CronRestart *m_cron;
    ToggleSwitch *m_autostart;
    ToggleSwitch *m_silence;
    ToggleSwitch *m_autoRestart;
    QLabel *m_cronLabel;
    QLineEdit *m_cronField;
    BusyButton *m_cronButton;
    QLabel *m_proxyLabel;
    QLineEdit *m_proxyField;
    BusyButton *m_language;
    QMenu *m_languageMenu;
    BusyButton *m_checkUpdate;
    UpdateDialog *m_updateDialog;
};

} // namespace skein
