/*
 * Replaces three host interfaces with objects that keep their state in public fields. Calls from
 * the page append to lists, raise counters or overwrite the last value, and questions are answered
 * from fields the test fills in beforehand. The coroutine methods never suspend, so their effect
 * is visible as soon as the call returns.
 */
#pragma once

// The light doubles of the desktop, the tray icon and the updater: each records what the page asked
// of it and answers as the test sets. No window, no display.

#include "desktop.h"
#include "hosterror.h"
#include "trayicon.h"
#include "updates.h"

#include <QList>
#include <QStringList>

namespace skein::test {

// Stands in for the desktop: dialogs return at once with preset answers, and what would be shown
// or opened is only noted.
class LightDesktop final : public Desktop {
    Q_OBJECT
public:
    void openWithSystem(const QString &pathOrUrl) override
    {
        // Noted before the refusal, so a failed attempt is listed in opened as well.
        opened << pathOrUrl;
        if (refuseOpening)
            throw HostError(QStringLiteral("failed to open ") + pathOrUrl);
    }
    QCoro::Task<> messageDialog(const QString &title, const QString &text) override
    {
        dialogs << QStringList{title, text};
        co_return;
    }
    void writeClipboard(const QString &text) override { clipboard = text; }
    // Both save dialogs answer with no value and keep no trace of the call.
    QCoro::Task<std::optional<QString>> saveTextFileAs(QString, QString, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> saveFileAs(QString, QString, QByteArray) override { co_return std::nullopt; }
    // Without a value set by the test, this and chooseFolder() answer with nothing chosen.
    QCoro::Task<std::optional<QString>> chooseProgramFile(QString) override { co_return chosenProgram; }
    QCoro::Task<std::optional<QString>> chooseFolder(QString, QString) override { co_return chosenFolder; }
    QStringList preferredLanguages() override { return languages; }
    bool darkScheme() override { return dark; }
    void showMainWindow() override { ++shown; }
    void hideMainWindow() override { ++hidden; }
    QCoro::Task<bool> launchAtLogin() override { co_return atLogin; }
    QCoro::Task<> setLaunchAtLogin(bool enabled) override
    {
        // launchAtLogin() reads the same field, so a change made by the page is seen by its next
        // question.
        atLogin = enabled;
        co_return;
    }

    QStringList opened;
    // Stays in force for each openWithSystem() call until the test resets it.
    bool refuseOpening = false;
    QList<QStringList> dialogs; // {title, text}
    QString clipboard;
    std::optional<QString> chosenProgram;
    std::optional<QString> chosenFolder;
    QStringList languages{QStringLiteral("en")};
    bool dark = false;
    int shown = 0;
    int hidden = 0;
    bool atLogin = false;
};

// Keeps the latest tray state, plus a history of the notifications.
class LightTrayIcon final : public TrayIcon {
    Q_OBJECT
public:
    using TrayIcon::notify;
    // An override hides the base's other overloads of the same name, which is why the using
    // declaration above is needed.
    void notify(const Notification &notification) override
    {
        // The short form makes comparing title and text easy; sentNotifications keeps the whole
        // object.
        notifications << QStringList{notification.title, notification.text};
        sentNotifications << notification;
    }
    void setTrayToolTip(const QString &text) override { toolTip = text; }
    void setTrayMenu(const QList<TrayMenuItem> &items) override
    {
        menu = items;
        // The count shows that the menu was set again even when the items are equal.
        ++menusSet;
    }
    void setTrayFixedTexts(const QString &show, const QString &quit) override { fixedTexts = {show, quit}; }
    void setTrayAttention(bool on) override { attention = on; }

    QList<QStringList> notifications; // {title, text}
    QList<Notification> sentNotifications;
    QString toolTip;
    QList<TrayMenuItem> menu;
    int menusSet = 0;
    QStringList fixedTexts; // {show, quit}
    bool attention = false;
};

// Plays the updater without fetching or installing a thing; the test reads the counters and the
// list of installs.
class LightUpdates final : public Updates {
    Q_OBJECT
public:
    bool updatesFromPackageManager() override { return packageManaged; }
    bool hasUpdateSource() override { return true; }
    QCoro::Task<std::optional<UpdateInfo>> checkUpdate() override
    {
        // Counted whatever the answer is, so a check that finds no update can be told from no
        // check.
        ++checks;
        co_return checkAnswer;
    }
    QCoro::Task<> installUpdate(UpdateInfo update) override
    {
        installs << update;
        co_return;
    }
    // Leaves no record, so a test cannot see from this object that a cancel was asked for.
    void cancelUpdate() override {}
    QCoro::Task<> relaunch() override
    {
        ++relaunches;
        co_return;
    }

    bool packageManaged = false;
    // Empty by default, which makes checkUpdate() report no update.
    std::optional<UpdateInfo> checkAnswer;
    int checks = 0;
    QList<UpdateInfo> installs;
    int relaunches = 0;
};

} // namespace skein::test
