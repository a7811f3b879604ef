/*
 * Puts a view that can throw from its paint or mouse handler into a page frame and checks that the
 * frame replaces the page with an error page while the program goes on running. Each test starts
 * from a frame that init has already brought to Ready, then makes the view fail and waits for the
 * frame to turn Broken. The stores, the session and the frame are built afresh for each test, so a
 * broken frame is not carried into the next one. The exceptions leave Qt event handlers, so main
 * creates the application object itself instead of using the stock test main.
 */
#include "locales/i18n.h"
#include "server/serverstore.h"
#include "session/session.h"
#include "settings/preferences.h"
#include "settle.h"
#include "shell/errorboundary.h"
#include "shell/mainlayout.h"
#include "shell/pageframe.h"
#include "shell/view.h"
#include "testhost.h"

#include <QPainter>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

using namespace skein;
using skein::test::await;

namespace {

// A view with a part that fails when drawn or clicked, once told to.
class FragileView : public View {
public:
    FragileView(PageContext context, QWidget *parent)
        : View(context, QStringLiteral("home"), parent), part(new Part(this))
    {
        part->setObjectName(QStringLiteral("fragilePart"));
        part->setMinimumSize(200, 100);
        (new QVBoxLayout(this))->addWidget(part);
    }

    class Part : public QWidget {
    public:
        using QWidget::QWidget;
        // Off at first, so that init can reach Ready with a part that paints normally. A test sets
        // it and then calls update() to bring on the failing paint.
        bool failPaint = false;

    protected:
        void paintEvent(QPaintEvent *) override
        {
            // The painter lives on the stack, so the throw below unwinds through its destructor
            // and painting on this widget ends before the exception leaves the handler.
            QPainter p(this);
            if (failPaint)
                throw std::runtime_error("cannot draw the storage list");
            p.fillRect(rect(), Qt::gray);
        }
        void mousePressEvent(QMouseEvent *) override { throw std::runtime_error("click handler failed"); }
    };

    Part *part;
};

} // namespace

class TestErrorBoundary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Each object here is built on references to the ones made before it, so the order of
        // these lines is fixed.
        m_dir = std::make_unique<QTemporaryDir>();
        m_host = std::make_unique<test::TestHost>(m_dir->path());
        m_prefs = std::make_unique<Preferences>(*m_host);
        m_i18n = std::make_unique<I18n>(*m_host, *m_prefs);
        m_session = std::make_unique<Session>(*m_host, *m_prefs, *m_i18n);
        m_frame = std::make_unique<PageFrame>(*m_session);
        m_frame->setModules({{QStringLiteral("home"), [this](PageContext c, QWidget *p) -> View * {
                                  // The tests use m_view without a check. They rely on the frame
                                  // having called this factory by the time init has seen Ready.
                                  m_view = new FragileView(c, p);
                                  return m_view;
                              }}});
        m_frame->resize(800, 744);
        m_frame->show();
        m_frame->start();
        m_session->start();
        QTRY_COMPARE_WITH_TIMEOUT(m_frame->state(), PageFrame::State::Ready, 30000);
        // Painting needs an exposed window. Without this wait an update() in a test might bring no
        // paint event, and so no failure.
        QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
    }
    void cleanup()
    {
        // The frame refers to the session, so it goes first. Stopping is asynchronous and is
        // awaited before the session object is destroyed.
        m_frame.reset();
        await(m_session->stop());
        m_session.reset();
        m_i18n.reset();
        m_host.reset();
        m_dir.reset();
    }

    void failureWhileDrawingReplacesThePage()
    {
        m_view->part->failPaint = true;
        m_view->part->update();
        // update() only schedules the paint, so the failure comes when the event loop next runs
        // and the state has to be polled.
        QTRY_COMPARE(m_frame->state(), PageFrame::State::Broken);
        QTRY_VERIFY(m_frame->errorPage() && m_frame->errorPage()->isVisible());
        QVERIFY(!m_frame->mainLayout()->isVisible());

        ErrorPage *page = m_frame->errorPage();
        const auto labels = page->findChildren<QLabel *>();
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [](QLabel *l) { return l->text() == QStringLiteral("Something went wrong."); }));
        // The first line of the details is the exception's own text. The lines after it are the
        // chain of widgets.
        const QStringList lines = page->details().split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), QStringLiteral("cannot draw the storage list"));
        // The chain names the failing part first, then each view it sits in.
        QVERIFY2(lines.at(1).contains(QStringLiteral("fragilePart")), qPrintable(page->details()));
        QVERIFY(page->details().contains(QStringLiteral("(home)")));
        QVERIFY(page->details().contains(QStringLiteral("MainLayout")));
        QVERIFY(page->details().contains(QStringLiteral("PageFrame (page)")));

        QCOMPARE(page->toggle()->text(), QStringLiteral("Details"));
        QVERIFY(!page->detailsShown());
        QTest::mouseClick(page->toggle(), Qt::LeftButton);
        QVERIFY(page->detailsShown());
        QTest::mouseClick(page->toggle(), Qt::LeftButton);
        QVERIFY(!page->detailsShown());

        // It stays broken: the program keeps running, the page is not rebuilt.
        m_view->part->failPaint = false;
        // Gives anything still queued a chance to run, so the state is compared after a rebuild
        // could have happened.
        QCoreApplication::processEvents();
        QCOMPARE(m_frame->state(), PageFrame::State::Broken);
    }

    // The heading is the same in every language; the details' toggle is in the user's.
    void detailsToggleInTheUsersLanguage()
    {
        // Set before the failure, so the check is on the text the error page has when it appears.
        m_i18n->setLanguage(QStringLiteral("zh-CN"));
        m_view->part->failPaint = true;
        m_view->part->update();
        QTRY_VERIFY(m_frame->errorPage() && m_frame->errorPage()->isVisible());
        QCOMPARE(m_frame->errorPage()->toggle()->text(), QStringLiteral("详细信息"));
        const auto labels = m_frame->errorPage()->findChildren<QLabel *>();
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [](QLabel *l) { return l->text() == QStringLiteral("Something went wrong."); }));
    }

    void failureInAnEventHandlerIsCaughtToo()
    {
        QTest::mouseClick(m_view->part, Qt::LeftButton);
        QTRY_COMPARE(m_frame->state(), PageFrame::State::Broken);
        QTRY_VERIFY(m_frame->errorPage());
        // The newline in the expected start shows that the message ends its line and that more
        // follows it.
        QVERIFY(m_frame->errorPage()->details().startsWith(QStringLiteral("click handler failed\n")));
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<test::TestHost> m_host;
    std::unique_ptr<Preferences> m_prefs;
    std::unique_ptr<I18n> m_i18n;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<PageFrame> m_frame;
    FragileView *m_view = nullptr;
};

int main(int argc, char **argv)
{
    // QTEST_MAIN would create a plain QApplication. The handlers throw while this object delivers
    // their events, so its type matters to the tests.
    GuardedApplication app(argc, argv);
    TestErrorBoundary test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_errorboundary.moc"
