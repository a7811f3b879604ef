// The system colour scheme as the desktop portal reports it, with a real portal on a private session bus.

#include "colorscheme.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace skein;

class TestColorScheme : public QObject {
    Q_OBJECT

    static bool setScheme(const QString &value)
    {
        return QProcess::execute("gsettings", {"set", "org.gnome.desktop.interface", "color-scheme", value}) == 0;
    }

    // The setting lives in the user's own dconf database: what it was goes back at the end, so the
    // suites after this one start in the scheme the machine had.
    QString m_before;

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs a session bus (run through scripts/with-display)");
        // The GTK portal backend serves the GNOME setting; dconf keeps it on this private bus.
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        qputenv("GSETTINGS_BACKEND", "dconf");
        QProcess get;
        get.start("gsettings", {"get", "org.gnome.desktop.interface", "color-scheme"});
        get.waitForFinished();
        m_before = QString::fromUtf8(get.readAllStandardOutput()).trimmed().remove(u'\'');
    }

    void cleanupTestCase()
    {
        if (!m_before.isEmpty())
            setScheme(m_before);
    }

    // One object, the first in the process: an earlier one's read would register QtDBus types
    // and hide a subscription that fails on a fresh start.
    void readsAndFollowsThePortal()
    {
        QVERIFY(setScheme("prefer-dark"));
        ColorScheme scheme;
        QSignalSpy spy(&scheme, &ColorScheme::darkChanged);
        QTRY_VERIFY_WITH_TIMEOUT(scheme.dark(), 20000); // the portal may need starting first

        // Each step flips the value, so only a change the portal sends can satisfy it.
        const struct {
            const char *setting;
            bool dark;
        } steps[] = {{"prefer-light", false}, {"prefer-dark", true}, {"default", false}, {"prefer-dark", true}};
        for (const auto &step : steps) {
            const qsizetype before = spy.count();
            QVERIFY(setScheme(step.setting));
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), before + 1, 20000);
            QCOMPARE(spy.last().value(0).toBool(), step.dark);
            QCOMPARE(scheme.dark(), step.dark);
        }
    }
};

QTEST_GUILESS_MAIN(TestColorScheme)
#include "tst_colorscheme.moc"
