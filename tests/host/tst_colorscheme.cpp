// The system colour scheme as the desktop portal reports it, with a real portal on a private session bus.

#include "colorscheme.h"

#include <QProcess>
#include <QTest>

using namespace skein;

class TestColorScheme : public QObject {
    Q_OBJECT

    static bool setScheme(const QString &value)
    {
        return QProcess::execute("gsettings", {"set", "org.gnome.desktop.interface", "color-scheme", value}) == 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs a session bus (run through scripts/with-display)");
        // The GTK portal backend serves the GNOME setting; dconf keeps it on this private bus.
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        qputenv("GSETTINGS_BACKEND", "dconf");
    }

    void readsThePortal()
    {
        QVERIFY(setScheme("prefer-dark"));
        ColorScheme dark;
        QTRY_VERIFY_WITH_TIMEOUT(dark.dark(), 20000); // the portal may need starting first
    }
};

QTEST_GUILESS_MAIN(TestColorScheme)
#include "tst_colorscheme.moc"
