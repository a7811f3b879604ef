#include "core/pageerror.h"
#include "host.h"
#include "shell/badge.h"
#include "shell/busybutton.h"
#include "shell/copybox.h"
#include "shell/operation.h"
#include "shell/theme.h"
#include "shell/toasts.h"
#include "testhost.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace skein;
using namespace std::chrono_literals;

namespace {

// An operation that finishes when \a gate fires, with a value or a failure of the given kind.
QCoro::Task<int> gated(QPointer<QTimer> gate, QString failKind)
{
    // The task runs up to here when it is called, then suspends until the test starts the timer.
    // Both parameters are taken by value, because the coroutine goes on after the caller's
    // temporaries are gone.
    co_await qCoro(gate.data(), &QTimer::timeout);
    // The failure is chosen after the wait, so it reaches the helper through the awaited task and
    // not out of the call itself.
    if (failKind == QLatin1String("page"))
        throw PageError(QStringLiteral("disk full"));
    if (failKind == QLatin1String("page-empty"))
        throw PageError(QString());
    // A HostError's text is toasted as it stands, while a PageError gets "Error: " in front; the
    // rows of operationHelper pin both forms.
    if (failKind == QLatin1String("host"))
        throw HostError(QStringLiteral("program not found"));
    // Every other kind ends up here, including the null string that stands for success.
    co_return 42;
}

} // namespace

class TestWidgets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_host = std::make_unique<test::TestHost>(m_dir->path());
    }
    void cleanup()
    {
        // Reverse order of init(): the host was given the folder's path, so it goes before the
        // folder is deleted.
        m_host.reset();
        m_dir.reset();
    }

    // Only presses made while the button is idle may reach clicked; the spy's count is carried
    // through all three phases.
    void busyButtonIgnoresPressesAndDims()
    {
        QWidget window;
        auto *button = new BusyButton(QStringLiteral("primary"), &window);
        button->setText(QStringLiteral("Start"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy clicks(button, &QPushButton::clicked);

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks.count(), 1);

        button->setBusy(true);
        QVERIFY(button->isBusy());
        auto *dim = qobject_cast<QGraphicsOpacityEffect *>(button->graphicsEffect());
        QVERIFY(dim);
        QCOMPARE(dim->opacity(), 0.5);
        QVERIFY(!button->icon().isNull()); // the spinner stands before the text
        QCOMPARE(button->text(), QStringLiteral("Start"));
        // Mouse and space bar are separate ways to press a button, so both are tried; the count
        // must stay at 1.
        QTest::mouseClick(button, Qt::LeftButton);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        QCOMPARE(clicks.count(), 1);

        button->setBusy(false);
        QVERIFY(!button->graphicsEffect());
        QVERIFY(button->icon().isNull());
        // The count goes from 1 to exactly 2, which also shows that the two presses made while
        // busy were dropped and not kept for later.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks.count(), 2);
    }

    void toastDurations_data()
    {
        QTest::addColumn<bool>("error");
        QTest::addColumn<int>("expected");
        QTest::newRow("error") << true << 4000;
        QTest::newRow("success") << false << 2000;
    }
    void toastDurations()
    {
        QFETCH(bool, error);
        QFETCH(int, expected);
        QWidget window;
        window.resize(800, 600);
        Toasts toasts(&window);
        window.show();
        Toast *toast = error ? toasts.error(QStringLiteral("boom")) : toasts.success(QStringLiteral("done"));
        QCOMPARE(toast->duration(), expected);
        QCOMPARE(toast->kind(), error ? Toast::Kind::Error : Toast::Kind::Success);
        QVERIFY(!toast->isPaused());
        // A second of slack covers slow machines: an error toast may have 3001 to 4000 ms left
        // here.
        QVERIFY(toast->remaining() > expected - 1000 && toast->remaining() <= expected);
        // The toast deletes itself when its time is up, so only a guarded pointer can be asked
        // about it afterwards.
        QPointer<Toast> guard(toast);
        QTRY_VERIFY_WITH_TIMEOUT(!guard, expected + 3000);
        QVERIFY(toasts.toasts().isEmpty());
        // With its last toast gone, the container must hide itself as well.
        QVERIFY(!toasts.isVisible());
    }

    void toastsShowPlainText_data()
    {
        QTest::addColumn<QString>("given"); // a child's output, as a server command answers
        QTest::addColumn<QString>("shown");
        QTest::newRow("colours") << QStringLiteral("\x1b[36mINFO\x1b[0m[0000] 2FA cancelled\n")
                                 << QStringLiteral("INFO[0000] 2FA cancelled");
        QTest::newRow("two lines") << QStringLiteral("\x1b[33mWARN\x1b[0m one\n\x1b[1mtwo\x1b[0m")
                                   << QStringLiteral("WARN one\ntwo");
        QTest::newRow("bell and backspace") << QStringLiteral("done\a ab\bc") << QStringLiteral("done ac");
        QTest::newRow("plain") << QStringLiteral("Storage created") << QStringLiteral("Storage created");
    }
    void toastsShowPlainText()
    {
        QFETCH(QString, given);
        QFETCH(QString, shown);
        QWidget window;
        window.resize(800, 600);
        Toasts toasts(&window);
        window.show();
        for (Toast *toast : {toasts.success(given), toasts.notice(given)}) {
            QCOMPARE(toast->text(), shown);
            QCOMPARE(toast->accessibleName(), shown);
        }
        Toast *changed = toasts.error(QStringLiteral("first"));
        changed->setText(given);
        QCOMPARE(changed->text(), shown);
    }

    void toastPausesUnderPointer()
    {
        QWidget window;
        window.resize(800, 600);
        Toasts toasts(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The second argument replaces the usual error duration, which keeps the test short.
        QPointer<Toast> toast = toasts.error(QStringLiteral("hover me"), 400);

        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        // sendEvent delivers before it returns, so the pause can be checked on the next line
        // without moving the real pointer.
        QApplication::sendEvent(toast, &enter);
        QVERIFY(toast->isPaused());
        const int left = toast->remaining();
        QVERIFY(left > 0 && left <= 400);
        // Well past its time, the toast is still there while the pointer rests on it.
        QTimer later;
        // 900 ms is more than twice the toast's 400, and the spy's wait runs the event loop, so a
        // countdown still going would have ended by then.
        later.setSingleShot(true);
        later.start(900);
        QSignalSpy passed(&later, &QTimer::timeout);
        QVERIFY(passed.wait(5000));
        QVERIFY(toast);
        // Exactly equal, not just close: the remaining time is frozen during the pause.
        QCOMPARE(toast->remaining(), left);

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(toast, &leave);
        QVERIFY(!toast->isPaused());
        QTRY_VERIFY_WITH_TIMEOUT(!toast, 5000);
    }

    void toastsSitTopCentreAndBreakLongWords()
    {
        QWidget window;
        window.resize(800, 600);
        Toasts toasts(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString longWord = QStringLiteral("x").repeated(400);
        Toast *first = toasts.error(QStringLiteral("short"));
        Toast *second = toasts.error(longWord);
        QCOMPARE(toasts.toasts().size(), 2);
        QTRY_VERIFY(toasts.isVisible());
        const int centre = toasts.geometry().center().x();
        // One pixel of tolerance takes up integer rounding: the window is 800 wide, so the centre
        // must lie between 399 and 401.
        QVERIFY(qAbs(centre - window.width() / 2) <= 1);
        QVERIFY(toasts.y() < 40);
        QVERIFY(first->geometry().bottom() < second->geometry().top()); // newest below
        // The long word wraps inside the toast instead of widening it past the window.
        QVERIFY(second->width() <= 440);
        // The one-line toast serves as the measure, so the check for several lines doesn't depend
        // on the font.
        QVERIFY(second->height() > 3 * first->height());
        QVERIFY(toasts.geometry().right() < window.width());

        // No toast is added after the resize: the container has to follow the window by itself, to
        // a centre of 200.
        window.resize(400, 600);
        QTRY_VERIFY(qAbs(toasts.geometry().center().x() - 200) <= 1);
    }

    // An empty toast column means that the operation succeeds and its value must arrive.
    void operationHelper_data()
    {
        QTest::addColumn<QString>("failKind");
        QTest::addColumn<QString>("toast");
        QTest::newRow("success") << QString() << QString();
        QTest::newRow("page failure") << QStringLiteral("page") << QStringLiteral("Error: disk full");
        QTest::newRow("page failure, no message") << QStringLiteral("page-empty") << QStringLiteral("Error");
        QTest::newRow("host failure") << QStringLiteral("host") << QStringLiteral("program not found");
    }
    void operationHelper()
    {
        QFETCH(QString, failKind);
        QFETCH(QString, toast);
        QWidget window;
        window.resize(600, 400);
        Toasts toasts(&window);
        auto *button = new BusyButton(QStringLiteral("primary"), &window);
        QTimer gate;
        gate.setSingleShot(true);
        std::optional<int> got;

        // The gate is not running yet, so the busy check that follows sees the operation surely
        // unfinished.
        runOperation(&window, button, &toasts, gated(&gate, failKind), [&](int v) { got = v; });
        QVERIFY(button->isBusy());
        gate.start(10);
        QTRY_VERIFY(!button->isBusy());
        if (toast.isEmpty()) {
            QCOMPARE(got, std::optional<int>(42));
            QVERIFY(toasts.toasts().isEmpty());
        } else {
            // On failure the continuation must not run at all, so the optional stays empty.
            QVERIFY(!got);
            QCOMPARE(toasts.toasts().size(), 1);
            QCOMPARE(toasts.toasts().first()->text(), toast);
            QCOMPARE(toasts.toasts().first()->duration(), Toasts::ErrorMs);
        }
    }

    // The view and its button die while the operation is pending. The toasts and the gate live
    // outside the view, so a late continuation or a stray toast would show up.
    void operationHelperNeverResumesIntoDeletedView()
    {
        QWidget window;
        Toasts toasts(&window);
        auto *view = new QWidget(&window);
        auto *button = new BusyButton(QStringLiteral("primary"), view);
        QTimer gate;
        gate.setSingleShot(true);
        bool called = false;
        runOperation(view, button, &toasts, gated(&gate, QString()), [&called](int) { called = true; });
        QVERIFY(button->isBusy());
        delete view;
        QSignalSpy fired(&gate, &QTimer::timeout);
        gate.start(10);
        QVERIFY(fired.wait(5000));
        // Gives anything queued by the timer a turn, so that the two checks below don't pass
        // merely by being early.
        QCoreApplication::processEvents();
        QVERIFY(!called);
        QVERIFY(toasts.toasts().isEmpty());
    }

    // An exception thrown by the continuation is toasted like one from the operation itself. The
    // null button shows that the helper also works without one.
    void operationHelperToastsFailureOfItsContinuation()
    {
        QWidget window;
        Toasts toasts(&window);
        QTimer gate;
        gate.setSingleShot(true);
        runOperation(&window, nullptr, &toasts, gated(&gate, QString()),
                     [](int) { throw PageError(QStringLiteral("bad result")); });
        gate.start(10);
        QTRY_COMPARE(toasts.toasts().size(), 1);
        QCOMPARE(toasts.toasts().first()->text(), QStringLiteral("Error: bad result"));
    }

    void copyBoxes()
    {
        QWidget window;
        auto *copy = new CopyBox(m_host->parts().desktop, &window);
        auto *command = new CommandBox(m_host->parts().desktop, &window);
        copy->setValue(QStringLiteral("  spaced secret  "));
        command->setCommand(QStringLiteral("sudo apt install fuse3"));
        window.show();

        QCOMPARE(copy->copyButton()->toolTip(), QStringLiteral("Copy to clipboard"));
        QCOMPARE(command->copyButton()->toolTip(), QStringLiteral("Copy to clipboard"));
        QTest::mouseClick(copy->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("  spaced secret  "));
        QTest::mouseClick(command->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("sudo apt install fuse3"));

        const auto labels = command->findChildren<QLabel *>();
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [](QLabel *l) { return l->isVisibleTo(l->parentWidget()) && l->text() == "$"; }));
        const auto plain = copy->findChildren<QLabel *>();
        QVERIFY(std::none_of(plain.begin(), plain.end(),
                             [](QLabel *l) { return l->isVisibleTo(l->parentWidget()) && l->text() == "$"; }));
    }

    void themeFollowsSystemAtOnce()
    {
        m_host->setDark(true);
        Theme theme(m_host->parts().desktop);
        QVERIFY(theme.dark());
        QWidget probe;
        QCOMPARE(probe.palette().color(QPalette::Window), themeColors(true).window);
        QSignalSpy changed(&theme, &Theme::changed);
        m_host->setDark(false);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!theme.dark());
        QCOMPARE(QApplication::palette().color(QPalette::Window), themeColors(false).window);
        // Text stays readable on its background in both themes.
        for (bool dark : {false, true}) {
            const ThemeColors c = themeColors(dark);
            QVERIFY(qAbs(c.text.lightness() - c.window.lightness()) > 150);
        }
    }

    void badgeRoles()
    {
        Badge badge;
        badge.setRole(QStringLiteral("success"));
        badge.setText(QStringLiteral("Running"));
        QCOMPARE(badge.role(), QStringLiteral("success"));
        badge.setRole(QStringLiteral("danger"));
        QCOMPARE(badge.role(), QStringLiteral("danger"));
    }

private:
    // Declared before the host so that implicit destruction also removes the host first.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<test::TestHost> m_host;
};

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
