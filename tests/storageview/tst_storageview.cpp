/*
 * Drives the storage tab as a user would, with clicks and key presses on its widgets, and compares
 * what the form, the list, the toasts and the sent requests show. One window, one view and one
 * server process are set up once and shared by the tests, which therefore build on each other: the
 * first starts the server, a later one stores the mount that the following ones count. Two tests
 * point the server's config at a canned peer to read the raw request, then put the real port and
 * pid back. The test of the whole program window builds its own host, session and server beside
 * the shared ones.
 */
#include "apitestutil.h"

#include "testhost.h"

#include "api/serverapi.h"
#include "api/storagestore.h"
#include "locales/i18n.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"
#include "session/session.h"
#include "settings/preferences.h"
#include "shell/busybutton.h"
#include "shell/mainlayout.h"
#include "shell/pageframe.h"
#include "shell/theme.h"
#include "shell/toasts.h"
#include "tabs.h"
#include "views/storage/createcard.h"
#include "views/storage/fieldcontrol.h"
#include "views/storage/page.h"
#include "views/storage/storagetable.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace skein;
using namespace skein::test;
using Json = nlohmann::ordered_json;

// Qt Test runs the private slots in the order they are declared, and that order matters here. The
// server is first started in stoppedServerThenStarted, the storage "/local" counted later comes
// from createAgainstTheServerKeepsTheForm, and failedRefreshChangesNothing expects the FTP form
// that refreshKeepsSelectionAndValues filled. Moving a test, or running one alone, changes what it
// starts from.
class TestStorageView final : public QObject {
    Q_OBJECT

private:
    // Holds the settings file storage.json and doubles as an existing folder that a Local storage
    // can point at.
    QTemporaryDir m_home;
    // The server's data directory, whose config is rewritten during the run to switch the port
    // that requests go to.
    QTemporaryDir m_data;
    // The real server's port, chosen once in initTestCase; tests that divert the config write this
    // value back.
    quint16 m_port = 0;
    // The objects from here down are declared in the order they depend on each other. Members are
    // destroyed in reverse, so the host outlives the preferences, the server store and the
    // translations built on it.
    std::unique_ptr<TestHost> m_host;
    std::unique_ptr<Preferences> m_prefs;
    std::unique_ptr<ServerStore> m_server;
    std::unique_ptr<I18n> m_i18n;
    std::unique_ptr<QWidget> m_window;
    // Not owned here: this and m_view are created with m_window as their parent and must not be
    // used once cleanupTestCase has reset the window.
    Toasts *m_toasts = nullptr;
    StorageView *m_view = nullptr;

    // Finds the editing widget of a field by its object name, for example "field_order". The type
    // has to match as well: asking for a QLineEdit where the form made a check box gives null.
    // Look the widget up again after a change of driver, theme or language instead of keeping the
    // pointer, because the form can be rebuilt.
    template <typename W> W *input(const QString &field) const
    {
        return m_view->findChild<W *>(QStringLiteral("field_") + field);
    }
    // Goes from the field's control to the label inside it. If either is absent the result is
    // "<missing>", so a comparison fails with a readable text instead of a crash on a null
    // pointer.
    QString labelOf(const QString &field) const
    {
        auto *control = m_view->findChild<FieldControl *>(QStringLiteral("fieldControl_") + field);
        auto *label = control ? control->findChild<QLabel *>(QStringLiteral("fieldLabel")) : nullptr;
        return label ? label->text() : QStringLiteral("<missing>");
    }
    // Collects the texts of one kind, in the order the toasts are held, so that a test can demand
    // exactly one error or one success and ignore the other kind.
    QStringList toastTexts(Toast::Kind kind) const
    {
        QStringList texts;
        for (Toast *toast : m_toasts->toasts()) {
            if (toast->kind() == kind)
                texts.append(toast->text());
        }
        return texts;
    }
    // Deletes the toasts left by earlier steps. Tests call it before the action they examine,
    // since toastTexts cannot tell an old toast from a new one.
    void clearToasts() { qDeleteAll(m_toasts->toasts()); }
    // Asks which page of the stack is current, not whether the label is visible, so the answer
    // does not depend on the tab itself being on screen.
    bool emptyShown() const
    {
        auto *stack = m_view->findChild<QStackedWidget *>();
        return stack->currentWidget() == m_view->findChild<QLabel *>(QStringLiteral("emptyStorages"));
    }
    // Reloads through the Refresh button and returns when the load has ended, whether it succeeded
    // or failed. A failed check in a helper like this one returns from the helper alone; the
    // failure is recorded, but the calling test runs on.
    void refresh()
    {
        // A load already under way would add its own signal to the count below.
        QVERIFY(!m_view->store()->loading());
        // The spy has to exist before the click, or a signal emitted during the click would be
        // lost. Two changes make one load: loading turns on, then off.
        QSignalSpy loading(m_view->store(), &StorageStore::loadingChanged);
        QTest::mouseClick(m_view->refreshButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(loading.size(), 2, 20000);
    }
    // Chooses a driver by its visible name and checks that the store has followed, so the lines
    // after a call can rely on that driver's fields.
    void pickDriver(const QString &name)
    {
        QComboBox *chooser = m_view->createCard()->driverChooser();
        const int index = chooser->findText(name);
        QVERIFY(index >= 0);
        chooser->setCurrentIndex(index);
        // QComboBox emits activated for a user's choice but not for setCurrentIndex, so the signal
        // is sent by hand to stand for the user.
        Q_EMIT chooser->activated(index);
        QCOMPARE(m_view->store()->selectedDriver(), name);
    }
    // Replaces the content of a one-line field with real key presses, which reach the form as
    // edits by the user. Selecting and deleting first matters for fields with a default: typing
    // "0" into cache_expiration, which holds "30", would otherwise add a digit to it.
    void typeInto(const QString &field, const QString &text)
    {
        auto *line = input<QLineEdit>(field);
        QVERIFY2(line, qPrintable(field));
        line->selectAll();
        QTest::keyClick(line, Qt::Key_Delete);
        QTest::keyClicks(line, text);
    }
    // Brings the shared server back up and waits for its port too, so that a caller can send
    // requests as soon as this returns.
    void startServer()
    {
        QVERIFY(!settle(m_server->startServer()).error);
        QTRY_VERIFY_WITH_TIMEOUT(listening(m_port), 20000);
    }

private Q_SLOTS:
    // Qt Test calls this once before the first test. It builds the host, the stores and the window
    // but leaves the server stopped, which is the state the first test needs.
    void initTestCase()
    {
        QVERIFY(m_home.isValid() && m_data.isValid());
        m_port = freePort();
        // The config has to be in the data directory before the server is started, since
        // listening(m_port) later waits for the server on this very port.
        writeConfig(m_data.path(), m_port);
        m_host = std::make_unique<TestHost>(
            HostPaths{QStringLiteral(SKEIN_BIN_DIR), m_data.path(), m_home.filePath(QStringLiteral("storage.json"))});
        m_prefs = std::make_unique<Preferences>(*m_host);
        m_server = std::make_unique<ServerStore>(*m_host, *m_prefs);
        m_server->setDataDir(m_data.path());
        m_i18n = std::make_unique<I18n>(*m_host, *m_prefs);
        // The expected texts in the tests are English; a test that changes the language sets it
        // back to "en" at its end.
        m_i18n->setLanguage(QStringLiteral("en"));
        // Palette and style sheet belong to the whole application, so they are set to the light
        // theme here instead of being left to the desktop's own.
        qApp->setPalette(themePalette(false));
        qApp->setStyleSheet(themeStyleSheet(false));

        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 700);
        auto *layout = new QVBoxLayout(m_window.get());
        m_toasts = new Toasts(m_window.get());
        m_view = new StorageView(PageContext{*m_host, *m_i18n, *m_server, nullptr, m_toasts}, m_window.get());
        layout->addWidget(m_view);
        m_window->show();
    }
    // Qt Test calls this once after the last test. The window goes first, so the view is no longer
    // there to react while the server stops, and the wait for pid -1 lets the process end before
    // the temporary directories are removed.
    void cleanupTestCase()
    {
        m_window.reset();
        settle(m_server->stopServer());
        QTRY_COMPARE_WITH_TIMEOUT(m_server->pid(), qint64(-1), 20000);
    }

    // Runs first: the server is not running. The tab says so (not "no storage", which would read
    // as what the server holds) and offers Start; started from there, the list comes.
    void stoppedServerThenStarted()
    {
        m_view->setActive(true);
        QCoreApplication::processEvents();
        QVERIFY(m_view->stoppedPanel()->isVisible());
        QVERIFY(!emptyShown());
        QCOMPARE(m_view->stoppedPanel()->findChild<QLabel *>()->text(),
                 QStringLiteral("The server is not running. Start it to see and add storages."));
        // isHidden asks whether the widget itself is hidden, whatever its parents do, so these two
        // checks cannot pass merely because the whole tab is out of sight.
        QVERIFY(m_view->findChild<QLabel *>(QStringLiteral("storageCount"))->isHidden());
        QVERIFY(m_view->createCard()->isHidden());
        QVERIFY(toastTexts(Toast::Kind::Error).isEmpty());
        QVERIFY(m_host->urls.isEmpty()); // nothing asked of a server that is not there
        QCOMPARE(m_view->startButton()->text(), QStringLiteral("Start"));

        // Uses the panel's own button instead of startServer, because the path from that button to
        // a loaded list is what is being tested.
        QTest::mouseClick(m_view->startButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(listening(m_port), 20000);
        // An open port does not yet mean a loaded tab: the checks below need the list of drivers
        // and storages to have arrived.
        QTRY_VERIFY_WITH_TIMEOUT(m_view->store()->loadedOnce(), 20000);
        QVERIFY(!m_view->stoppedPanel()->isVisible());
        QVERIFY(toastTexts(Toast::Kind::Error).isEmpty());
        QVERIFY(m_view->createCard()->isVisible());
        QCOMPARE(m_view->findChild<QLabel *>(QStringLiteral("storageCount"))->text(), QStringLiteral("0 storages"));

        // Once loaded, showing the tab again does not load again.
        const qsizetype requests = m_host->urls.size();
        m_view->setActive(false);
        m_view->setActive(true);
        QCOMPARE(m_host->urls.size(), requests);
    }

    // Examines the form as the first load left it. No driver has been picked yet, so "Local" is
    // the store's own choice, and it is also the first of the listed names.
    void firstDriverWithItsDefaults()
    {
        QCOMPARE(m_view->store()->selectedDriver(), QStringLiteral("Local"));
        QComboBox *chooser = m_view->createCard()->driverChooser();
        QCOMPARE(chooser->currentText(), QStringLiteral("Local"));
        QStringList names;
        for (int i = 0; i < chooser->count(); ++i)
            names.append(chooser->itemText(i));
        QCOMPARE(names, (QStringList{"Local", "WebDAV", "FTP", "Alias"}));

        QCOMPARE(input<QLineEdit>("mount_path")->text(), QString());                  // string, no default
        QCOMPARE(input<QLineEdit>("order")->text(), QStringLiteral("0"));             // number "0"
        QCOMPARE(input<QLineEdit>("cache_expiration")->text(), QStringLiteral("30")); // number "30"
        QVERIFY(input<QPlainTextEdit>("remark")->toPlainText().isEmpty());            // text
        QVERIFY(!input<QCheckBox>("web_proxy")->isChecked());                         // bool "false"
        QVERIFY(input<QCheckBox>("down_proxy_sign")->isChecked());                    // bool "true"
        QVERIFY(!input<QCheckBox>("show_hidden")->isChecked());                       // bool "True" is not true
        QCOMPARE(input<QComboBox>("webdav_policy")->currentText(), QStringLiteral("native_proxy"));
        QCOMPARE(input<QComboBox>("order_by")->currentIndex(), -1); // empty default, not a choice
        QCOMPARE(input<QLineEdit>("mkdir_perm")->text(), QStringLiteral("777"));
        QCOMPARE(input<QLineEdit>("thumb_quality")->text(), QStringLiteral("0.8")); // float

        // The widgets show text, while the store holds typed values: the field "0" has to be the
        // number 0 here, and order_by, with nothing chosen, has to be an empty string and not be
        // left out.
        const Json &common = m_view->store()->commonValues();
        // Initializer lists keep their order, so the dumps compare member order and JSON types.
        const Json defaults = {{"mount_path", ""},
                               {"order", 0},
                               {"remark", ""},
                               {"cache_expiration", 30},
                               {"web_proxy", false},
                               {"webdav_policy", "native_proxy"},
                               {"proxy_range", false},
                               {"down_proxy_url", ""},
                               {"down_proxy_sign", true},
                               {"order_by", ""},
                               {"order_direction", ""},
                               {"extract_folder", ""},
                               {"disable_index", false},
                               {"enable_sign", false}};
        QCOMPARE(common.dump(), defaults.dump());
        // Compares with a JSON number, so a store that kept the text "0.8" would fail although the
        // line edit looks the same.
        QVERIFY(m_view->store()->additionalValues()["thumb_quality"] == Json(0.8));

        // A section that is not found leaves an empty entry, so the failed comparison shows which
        // of the two is gone.
        const QStringList sections = {m_view->findChild<QWidget *>(QStringLiteral("basic_fields")) ? "basic" : "",
                                      m_view->findChild<QWidget *>(QStringLiteral("additional_fields")) ? "extra" : ""};
        QCOMPARE(sections, (QStringList{"basic", "extra"}));
    }

    // Goes through several drivers because each brings other kinds of fields. Labels are compared
    // as markup: a required field carries a span with " *" after its name, an optional one is the
    // bare text.
    void labelsAndControls()
    {
        QVERIFY(labelOf("mount_path").startsWith(QLatin1String("Mount path<span"))); // table entry, required
        QVERIFY(labelOf("mount_path").contains(QLatin1String("> *</span>")));
        QCOMPARE(labelOf("web_proxy"), QStringLiteral("Web proxy"));             // table entry, not required
        QCOMPARE(labelOf("thumb_quality"), QStringLiteral("Thumbnail quality")); // every label in sentence case
        QCOMPARE(labelOf("mkdir_perm"), QStringLiteral("New folder permissions"));
        auto *help = m_view->findChild<FieldControl *>(QStringLiteral("fieldControl_root_folder_path"))
                         ->findChild<QLabel *>(QStringLiteral("fieldHelp"));
        QCOMPARE(help->text(), QStringLiteral("An absolute path of a folder on this machine"));

        pickDriver(QStringLiteral("WebDAV"));
        QCOMPARE(input<QLineEdit>("password")->echoMode(), QLineEdit::Password);
        QCOMPARE(input<QLineEdit>("username")->echoMode(), QLineEdit::Normal);
        QCOMPARE(input<QComboBox>("vendor")->currentText(), QStringLiteral("other"));

        pickDriver(QStringLiteral("FTP"));
        QVERIFY(m_view->findChild<QLabel *>(QStringLiteral("driverAlert"))->isVisible());
        QComboBox *encoding = input<QComboBox>("encoding");
        // The dash is only what the user sees; the value behind it is the empty string.
        QCOMPARE(encoding->itemText(0), QStringLiteral("-")); // the empty choice
        QCOMPARE(encoding->itemData(0).toString(), QString());

        pickDriver(QStringLiteral("Alias"));
        QVERIFY(!m_view->findChild<QLabel *>(QStringLiteral("driverAlert"))->isVisible());
        QVERIFY(input<QPlainTextEdit>("paths")); // a text field is never masked
        QVERIFY(input<QLineEdit>("format_version")->isReadOnly());
        QVERIFY(input<QCheckBox>("protect_same_name")->isEnabled());
        QVERIFY(labelOf("protect_same_name").contains(QLatin1String(" *"))); // bools carry the mark too
    }

    // Both rows describe the same empty form. The toast is built from the field's translated
    // label, so the language changes the name of the field as well as the word for "required".
    void requiredFieldToast_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("toast");
        QTest::newRow("English") << "en"
                                 << "Mount path is required";
        QTest::newRow("Chinese") << "zh-CN"
                                 << "挂载路径 必填";
    }
    // Shows that an empty required field stops the create before anything is sent: the number of
    // requests stays the same and the store is not left in its creating state.
    void requiredFieldToast()
    {
        QFETCH(QString, language);
        QFETCH(QString, toast);
        clearToasts();
        m_i18n->setLanguage(language);
        pickDriver(QStringLiteral("Local")); // mount_path and root_folder_path empty: only the first is named
        const qsizetype requests = m_host->urls.size();
        QTest::mouseClick(m_view->createCard()->addButton(), Qt::LeftButton);
        QCOMPARE(toastTexts(Toast::Kind::Error), QStringList{toast});
        QCOMPARE(m_host->urls.size(), requests);
        QVERIFY(!m_view->store()->creating());
        m_i18n->setLanguage(QStringLiteral("en"));
    }

    // Checks the exact bytes of a create request. The config is pointed at a peer inside this
    // process, the form is filled and submitted, and then the real port and pid are restored
    // before the request is compared.
    void createBodyAsReceived()
    {
        // The create goes to a canned peer that records the raw request.
        CannedServer canned;
        writeConfig(m_data.path(), canned.port());
        // Kept so that it can be put back: later tests stop and start the real server through the
        // same store.
        const qint64 serverPid = m_server->pid();
        m_server->setPid(QCoreApplication::applicationPid()); // the canned peer stands for our server
        pickDriver(QStringLiteral("Local"));
        typeInto(QStringLiteral("mount_path"), QStringLiteral("/body"));
        typeInto(QStringLiteral("cache_expiration"), QStringLiteral("0")); // required number 0 does not block
        typeInto(QStringLiteral("order"), QStringLiteral("-12"));
        typeInto(QStringLiteral("root_folder_path"), QStringLiteral("/srv/files"));
        typeInto(QStringLiteral("thumb_quality"), QStringLiteral("0.25"));
        // The default is false, so one click makes it true, as the expected body has it.
        input<QCheckBox>("web_proxy")->click();
        // Index 1 is "size" in the expected body. As in pickDriver, the signal has to be sent by
        // hand after setting the index.
        input<QComboBox>("order_by")->setCurrentIndex(1);
        Q_EMIT input<QComboBox>("order_by")->activated(1);
        clearToasts();
        QTest::mouseClick(m_view->createCard()->addButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!canned.requests.isEmpty(), 20000);
        // A create is followed by a reload. The config must keep pointing at the canned peer until
        // both are over, or the reload could reach the real server halfway through.
        QTRY_VERIFY_WITH_TIMEOUT(!m_view->store()->loading() && !m_view->store()->creating(), 20000);
        writeConfig(m_data.path(), m_port);
        m_server->setPid(serverPid);
        refresh(); // the canned peer listed no drivers: take the real ones again

        // The create is the first request to arrive; the reload's requests come after it.
        const ReceivedRequest &request = canned.requests[0];
        QCOMPARE(request.path, QByteArray("/api/admin/storage/create"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // The driver's own fields, in the order of its form. They are kept apart because they
        // travel as a string and not as an object.
        const Json addition = {{"root_folder_path", "/srv/files"},
                               {"thumbnail", false},
                               {"thumb_cache_folder", ""},
                               {"show_hidden", false},
                               {"mkdir_perm", "777"},
                               {"thumb_quality", 0.25}};
        // The common fields come first, then driver and addition. The addition is JSON inside a
        // JSON string, so its quotes appear escaped in the body, as in
        // "addition":"{\"root_folder_path\":\"/srv/files\",...}".
        const Json expected = {{"mount_path", "/body"},      {"order", -12},          {"remark", ""},
                               {"cache_expiration", 0},      {"web_proxy", true},     {"webdav_policy", "native_proxy"},
                               {"proxy_range", false},       {"down_proxy_url", ""},  {"down_proxy_sign", true},
                               {"order_by", "size"},         {"order_direction", ""}, {"extract_folder", ""},
                               {"disable_index", false},     {"enable_sign", false},  {"driver", "Local"},
                               {"addition", addition.dump()}};
        // Compared as bytes and not as parsed JSON, so a changed member order, or a number sent as
        // text such as "-12" for -12, fails the test.
        QCOMPARE(request.body, QByteArray::fromStdString(expected.dump()));
        QCOMPARE(toastTexts(Toast::Kind::Success), QStringList{QStringLiteral("Storage created")});
    }

    // The field protect_same_name is marked required, yet false is a proper answer for it. The
    // test turns it off and expects the create to be sent, where a plain test for an empty value
    // could take false for "not filled in".
    void requiredBoolDoesNotBlock()
    {
        pickDriver(QStringLiteral("Alias"));
        typeInto(QStringLiteral("mount_path"), QStringLiteral("/alias"));
        // Typed directly because typeInto handles only one-line fields. With paths and the mount
        // path filled, no empty text there can be what holds the create back.
        QTest::keyClicks(input<QPlainTextEdit>("paths"), QStringLiteral("/a"));
        // The box starts out ticked, so this click leaves false, which the next line confirms in
        // the store.
        input<QCheckBox>("protect_same_name")->click();
        QVERIFY(m_view->store()->additionalValues()["protect_same_name"] == Json(false));
        CannedServer canned;
        writeConfig(m_data.path(), canned.port());
        const qint64 serverPid = m_server->pid();
        m_server->setPid(QCoreApplication::applicationPid()); // the canned peer stands for our server
        clearToasts();
        QTest::mouseClick(m_view->createCard()->addButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!canned.requests.isEmpty(), 20000);
        // Wait out the reload too before restoring the config, as in createBodyAsReceived.
        QTRY_VERIFY_WITH_TIMEOUT(!m_view->store()->loading() && !m_view->store()->creating(), 20000);
        writeConfig(m_data.path(), m_port);
        m_server->setPid(serverPid);
        refresh(); // the canned peer listed no drivers: take the real ones again
        // Parsed twice, since the addition is itself a string of JSON inside the body.
        const Json body = Json::parse(canned.requests[0].body.toStdString());
        QVERIFY(Json::parse(body["addition"].get<std::string>())["protect_same_name"] == Json(false));
    }

    // Creates a storage on the real server and then tries the same mount path once more. The
    // storage stays there, so the tests that follow count one storage.
    void createAgainstTheServerKeepsTheForm()
    {
        clearToasts();
        pickDriver(QStringLiteral("Local"));
        typeInto(QStringLiteral("mount_path"), QStringLiteral("/local"));
        // The server is a real one here, so the path names a folder that exists.
        typeInto(QStringLiteral("root_folder_path"), m_home.path());
        QTest::keyClicks(input<QPlainTextEdit>("remark"), QStringLiteral("kept"));
        QTest::mouseClick(m_view->createCard()->addButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(toastTexts(Toast::Kind::Success), QStringList{QStringLiteral("Storage created")},
                                  20000);
        // The list is waited for separately, because the success toast can appear before the
        // reload has brought the new storage.
        QTRY_COMPARE_WITH_TIMEOUT(m_view->store()->storages().size(), 1, 20000);
        QVERIFY(toastTexts(Toast::Kind::Error).isEmpty());
        QCOMPARE(m_view->store()->storages()[0].mountPath, QStringLiteral("/local"));
        // One storage takes the singular; the first test saw "0 storages".
        QCOMPARE(m_view->findChild<QLabel *>(QStringLiteral("storageCount"))->text(), QStringLiteral("1 storage"));
        QVERIFY(m_view->table()->isVisible());
        QCOMPARE(m_view->table()->model()->index(0, 0).data().toString(), QStringLiteral("/local"));
        QCOMPARE(m_view->table()->accessibleName(), QStringLiteral("Storage list"));
        // The form keeps its driver and values after the create and the reload.
        QCOMPARE(input<QLineEdit>("mount_path")->text(), QStringLiteral("/local"));
        QCOMPARE(input<QPlainTextEdit>("remark")->toPlainText(), QStringLiteral("kept"));

        // The server refuses the same mount path again: its message, values untouched.
        clearToasts();
        QTest::mouseClick(m_view->createCard()->addButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(toastTexts(Toast::Kind::Error).size(), 1, 20000);
        // The rest of the message is the server's own wording, so only the prefix is fixed and the
        // full text is printed if the check fails.
        QVERIFY2(toastTexts(Toast::Kind::Error)[0].startsWith(QLatin1String("Error: ")),
                 qPrintable(toastTexts(Toast::Kind::Error)[0]));
        QCOMPARE(input<QLineEdit>("mount_path")->text(), QStringLiteral("/local"));

        m_i18n->setLanguage(QStringLiteral("zh-CN"));
        // The label has to follow the language by itself, as no reload happens between the two
        // lines.
        QCOMPARE(m_view->findChild<QLabel *>(QStringLiteral("storageCount"))->text(), QStringLiteral("1 个存储"));
        m_i18n->setLanguage(QStringLiteral("en"));
    }

    // Types values that are not saved anywhere and reloads, to show that a refresh replaces the
    // list but not the form. The FTP driver and its address are left in place for the next test.
    void refreshKeepsSelectionAndValues()
    {
        pickDriver(QStringLiteral("FTP"));
        typeInto(QStringLiteral("address"), QStringLiteral("ftp.example:21"));
        typeInto(QStringLiteral("timeout"), QStringLiteral("2.5"));
        refresh();
        QCOMPARE(m_view->store()->selectedDriver(), QStringLiteral("FTP"));
        QCOMPARE(m_view->createCard()->driverChooser()->currentText(), QStringLiteral("FTP"));
        QCOMPARE(input<QLineEdit>("address")->text(), QStringLiteral("ftp.example:21"));
        QVERIFY(m_view->store()->additionalValues()["timeout"] == Json(2.5));
        QCOMPARE(m_view->store()->storages().size(), 1);
    }

    // Makes a refresh fail while the server process is still running, by pointing the config at a
    // port where no server was started. One error toast is expected, with the list, the driver and
    // the typed address as they were.
    void failedRefreshChangesNothing()
    {
        clearToasts();
        writeConfig(m_data.path(), freePort());
        refresh();
        // The real port goes back before the checks: a failing QCOMPARE leaves the function at
        // once, and the later tests would then still use the dead port.
        writeConfig(m_data.path(), m_port);
        QCOMPARE(toastTexts(Toast::Kind::Error).size(), 1);
        QCOMPARE(m_view->store()->storages().size(), 1);
        QVERIFY(m_view->table()->isVisible());
        QCOMPARE(m_view->store()->selectedDriver(), QStringLiteral("FTP"));
        QCOMPARE(input<QLineEdit>("address")->text(), QStringLiteral("ftp.example:21"));
    }

    // With the server stopped the form cannot act: it says why and offers Start, and Add does nothing.
    void createWaitsForARunningServer()
    {
        // Starting without toasts lets the check after the click on Add demand that there are none
        // of either kind.
        clearToasts();
        CreateCard *card = m_view->createCard();
        QVERIFY(card->isVisible());
        QVERIFY(card->addButton()->isEnabled());
        QVERIFY(!card->stoppedNote()->isVisible());
        settle(m_server->stopServer());
        // The pid returns to -1 once the process is gone; the form is examined only after that.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->pid(), qint64(-1), 20000);
        QVERIFY(!card->addButton()->isEnabled());
        QVERIFY(!card->driverChooser()->isEnabled());
        QVERIFY(!input<QLineEdit>("address")->isEnabled());
        QVERIFY(card->stoppedNote()->isVisible());
        QCOMPARE(card->stoppedNote()->text(), QStringLiteral("The server is not running: start it to add a storage."));
        QVERIFY(card->startButton()->isVisible());
        QTest::mouseClick(card->addButton(), Qt::LeftButton);
        QVERIFY(m_toasts->toasts().isEmpty());
        m_i18n->setLanguage(QStringLiteral("zh-CN"));
        QCOMPARE(card->stoppedNote()->text(), QStringLiteral("服务器未运行：启动后才能添加存储。"));
        QCOMPARE(card->startButton()->text(), QStringLiteral("启动"));
        m_i18n->setLanguage(QStringLiteral("en"));

        // This is the form's own Start button, a different one from the button on the list's panel
        // that the first test clicks.
        QTest::mouseClick(card->startButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(listening(m_port), 20000);
        // The form is released by the store's view of the server, which can come later than the
        // open port, so it gets a wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT(card->addButton()->isEnabled(), 20000);
        QVERIFY(card->driverChooser()->isEnabled());
        QVERIFY(!card->stoppedNote()->isVisible());
        QVERIFY(!card->startButton()->isVisible());
        QVERIFY(toastTexts(Toast::Kind::Error).isEmpty());
    }

    // Each row gives a status and the disabled flag, then the text and chip expected for them. An
    // empty status reads as "work", another status is shown as it came, and the disabled flag
    // overrides the text. The chip follows that flag alone in these rows: "init failed" still has
    // "success".
    void statusChips_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("chip");
        QTest::newRow("working") << "work" << false << "work"
                                 << "success";
        QTest::newRow("empty status") << "" << false << "work"
                                      << "success";
        QTest::newRow("server's own status") << "init failed" << false << "init failed"
                                             << "success";
        QTest::newRow("disabled wins") << "work" << true << "Disabled"
                                       << "warning";
    }
    // Tests the table model by itself, with no view or server. The expected texts are English, so
    // it relies on the earlier tests having set the language back.
    void statusChips()
    {
        QFETCH(QString, status);
        QFETCH(bool, disabled);
        QFETCH(QString, text);
        QFETCH(QString, chip);
        StorageTableModel model([this](const QString &key) { return m_i18n->translate(key); });
        // Watches the model through the changes below and reports broken model rules, such as
        // wrong row counts or signals, as failures of this test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setStorages({StorageEntry{QStringLiteral("1"), QStringLiteral("/a"), QStringLiteral("Local"), status,
                                        QStringLiteral("r"), disabled}});
        const QModelIndex cell = model.index(0, StorageTableModel::Status);
        QCOMPARE(cell.data().toString(), text);
        QCOMPARE(cell.data(StorageTableModel::ChipRole).toString(), chip);
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Mount path"));
        // Going back to an empty list must leave no row behind, and the tester sees this change as
        // well.
        model.setStorages({});
        QCOMPARE(model.rowCount(), 0);
    }

    // The tab in the whole program window at its default size: the page needs no scrolling with no,
    // a few or many storages, the server running or stopped. The list scrolls inside its card, the
    // fields inside the form's, and Add stays in sight; the keyboard reaches both and scrolls them.
    // Pictures of both themes and languages.
    void inTheProgramWindow_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::newRow("light en") << false << "en";
        QTest::newRow("dark en") << true << "en";
        QTest::newRow("light zh") << false << "zh-CN";
        QTest::newRow("dark zh") << true << "zh-CN";
    }
    // Runs the program's own frame and session with a server of their own, while the shared server
    // keeps running on another port. The storages made here therefore do not show up in m_view.
    // The order is: empty list, five storages, forty, a walk by keyboard, then the server stopped,
    // with a check of the layout at each stage except the walk.
    void inTheProgramWindow()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        clearToasts();
        // Declared before the host and the session so that it is destroyed after them; their files
        // stay in place until they are gone.
        QTemporaryDir dir;
        TestHost host(dir.path());
        host.setDark(dark);
        Preferences prefs(host);
        I18n i18n(host, prefs);
        i18n.setLanguage(language);
        Session session(host, prefs, i18n);
        ServerStore &server = session.server();
        QDir().mkpath(host.dataDir());
        // Written before session.start, which brings the server up without a click on Start, so
        // the port has to be settled by then.
        writeConfig(host.dataDir(), freePort()); // not the default port: other suites use that one
        const QString shots = QStringLiteral(SKEIN_TEST_BIN_DIR) + QStringLiteral("/screenshots");
        QVERIFY(QDir().mkpath(shots));
        {
            // The frame lives in an inner block so that it is destroyed before the session it
            // refers to is stopped.
            PageFrame frame(session);
            frame.setModules(programTabs());
            host.setMainWindow(&frame);
            frame.resize(800, 744);
            frame.show();
            frame.start();
            session.start();
            QTRY_COMPARE_WITH_TIMEOUT(frame.state(), PageFrame::State::Ready, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(server.pid() != -1, 20000);
            frame.mainLayout()->select(QStringLiteral("storage"));
            auto *view = qobject_cast<StorageView *>(frame.mainLayout()->view(QStringLiteral("storage")));
            QVERIFY(view);
            // Wait for the first load to be finished, so that the empty list seen next is the
            // server's answer and not a list still on its way.
            QTRY_VERIFY_WITH_TIMEOUT(view->store()->loadedOnce() && !view->store()->loading(), 30000);
            CreateCard *card = view->createCard();
            StorageTable *table = view->table();
            auto *list = view->findChild<QFrame *>(QStringLiteral("storageCard"));
            QVERIFY(list && list != card);
            // The one scroll area of the view is the form's fields.
            QCOMPARE(view->findChildren<QScrollArea *>(), QList<QScrollArea *>{card->fieldsArea()});
            // Qt calls a widget visible even when it is clipped or scrolled out of sight, so its
            // rectangle is also mapped to the frame and has to lie wholly inside it.
            const auto inWindow = [&](QWidget *w) {
                return w->isVisible() && frame.rect().contains(QRect(w->mapTo(&frame, QPoint()), w->size()));
            };

            // Checks the layout and takes a picture; the name goes into the file name and the
            // failure message. The macros return from the lambda only, so after a failure the test
            // still carries on with the next stage.
            const auto check = [&](const QString &name) {
                QTRY_VERIFY(card->isVisible());
                // A theme change rebuilds the form first.
                QTRY_COMPARE(frame.mainLayout()->verticalScrollBar()->maximum(), 0);
                QVERIFY(inWindow(view));
                // The list may shrink to make room, but not below the least height its own layout
                // asks for.
                QVERIFY(list->height() >= list->minimumSizeHint().height());
                QVERIFY(card->geometry().top() >= list->geometry().bottom());
                QVERIFY(card->geometry().bottom() <= view->height());
                QVERIFY2(inWindow(card->addButton()), qPrintable(name));
                // Enough of the form to work in: at least its smallest field area.
                QVERIFY(card->fieldsArea()->height() >= card->fieldsArea()->minimumHeight());
                // At least three rows in sight, the rest a scroll away.
                const int rows = int(view->store()->storages().size());
                // With five or forty storages this asks for min(5, 3) or min(40, 3), so 3 rows;
                // with two it would ask for 2. The table is not shown while the notice for a
                // stopped server replaces it, and then no row is demanded.
                if (table->isVisible())
                    QTRY_VERIFY(table->height() >= table->rowsHeight(std::min(rows, 3)));
                const QImage shot = frame.grab().toImage();
                // For example storage-window-five-dark-zh-CN.png, so no stage or row of the data
                // table overwrites the picture of another.
                QVERIFY(shot.save(QStringLiteral("%1/storage-window-%2-%3-%4.png")
                                      .arg(shots, name, dark ? "dark" : "light", language)));
            };
            check(QStringLiteral("empty"));
            QVERIFY(view->findChild<QLabel *>(QStringLiteral("emptyStorages"))->isVisible());

            // Creates storages numbered from "from" up to but not including "to", then reloads.
            // The closing check compares the total with "to", so calls must continue where the
            // last one ended: (0, 5) makes 5, and (5, 40) adds 35 to reach 40.
            const auto addStorages = [&](int from, int to) {
                for (int i = from; i < to; ++i) {
                    const Json storage = {{"mount_path", QStringLiteral("/window-test-%1").arg(i).toStdString()},
                                          {"order", i},
                                          {"remark", ""},
                                          {"driver", "Local"},
                                          {"addition", R"({"root_folder_path":"/tmp"})"}};
                    // Sent straight to this session's server and not through the form, which is
                    // why the view learns of them only by the refresh below.
                    const auto created = settle(createStorage(server, storage));
                    QVERIFY2(!created.error, qPrintable(created.error.value_or(QString())));
                }
                // The same wait for two signals as in refresh, which cannot be used here because
                // it works on m_view.
                QSignalSpy loading(view->store(), &StorageStore::loadingChanged);
                QTest::mouseClick(view->refreshButton(), Qt::LeftButton);
                QTRY_COMPARE_WITH_TIMEOUT(loading.size(), 2, 20000);
                QCOMPARE(view->store()->storages().size(), to);
            };
            QScrollBar *rows = table->verticalScrollBar();
            addStorages(0, 5);
            QTRY_COMPARE(table->height(), table->rowsHeight(5)); // a few are all in sight
            QCOMPARE(rows->maximum(), 0);
            check(QStringLiteral("five"));
            addStorages(5, 40);
            QTRY_VERIFY(rows->maximum() > 0); // many scroll inside the list's card
            check(QStringLiteral("forty"));
            // Remembered for the end, where the card has to become lower once its rows are hidden.
            const int fortyHigh = list->height();

            // Tab goes from Refresh to the list, whose keys scroll it, and on into the form, which
            // brings each field it reaches into sight.
            view->refreshButton()->setFocus(Qt::TabFocusReason);
            // The table's rectangle in the frame, widened by 2 pixels on each side, so the table's
            // own left edge is at x = 2 in the grabbed picture.
            const QRect around = QRect(table->mapTo(&frame, QPoint()), table->size()).adjusted(-2, -2, 2, 2);
            // Lets pending layout and painting finish, so the picture taken before the focus
            // change shows the current state.
            QApplication::processEvents();
            const QImage unfocused = frame.grab(around).toImage();
            QTest::keyClick(view->refreshButton(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), table);
            QApplication::processEvents();
            // Its ring in the text colour, along its edge.
            const QImage focused = frame.grab(around).toImage();
            // Halfway down the left edge: x = 2 undoes the widening by 2 pixels and hits the first
            // column of the table itself.
            const QPoint edge(2, around.height() / 2);
            QCOMPARE(focused.pixelColor(edge), themeColors(dark).text);
            // The same pixel must differ without focus; otherwise a permanent border in the text
            // colour would pass for the ring.
            QVERIFY(unfocused.pixelColor(edge) != themeColors(dark).text);
            QTest::keyClick(table, Qt::Key_End);
            QCOMPARE(rows->value(), rows->maximum());
            QTest::keyClick(table, Qt::Key_PageUp);
            QVERIFY(rows->value() < rows->maximum());
            QTest::keyClick(table, Qt::Key_Home);
            QCOMPARE(rows->value(), 0);
            // From the top, one press has to move the scroll bar to 1 at once, instead of first
            // walking a current row down through the rows in sight.
            QTest::keyClick(table, Qt::Key_Down);
            QCOMPARE(rows->value(), 1);
            // Tab has to leave the list here and not step from cell to cell, or the keyboard would
            // be held up by forty rows.
            QTest::keyClick(table, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), card->driverChooser());
            QWidget *viewport = card->fieldsArea()->viewport();
            int fields = 0;
            // Walks on with Tab until Add has the focus. The limit of 100 ends the loop if Add is
            // never reached, and the comparison after the loop then reports it.
            for (int i = 0; i < 100 && QApplication::focusWidget() != card->addButton(); ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                QWidget *now = QApplication::focusWidget();
                QVERIFY(now);
                // Stops of the focus outside the scrolling area are passed over, since they do not
                // need scrolling into sight.
                if (!viewport->isAncestorOf(now))
                    continue;
                ++fields;
                // In the viewport's coordinates, where a field scrolled above the top has a
                // negative y. The whole field has to fit, not just its upper edge.
                const QRect where(now->mapTo(viewport, QPoint()), now->size());
                QVERIFY2(viewport->rect().contains(where), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 in %6")
                                                                          .arg(now->objectName())
                                                                          .arg(where.x())
                                                                          .arg(where.y())
                                                                          .arg(where.width())
                                                                          .arg(where.height())
                                                                          .arg(viewport->height())));
            }
            QCOMPARE(QApplication::focusWidget(), card->addButton());
            // Makes sure the loop really met fields; with none, the checks inside it would have
            // passed without testing anything.
            QVERIFY(fields >= 3);
            QVERIFY(card->fieldsArea()->verticalScrollBar()->value() > 0); // it had to scroll

            // The server stopped: the page still fits, with the form waiting and Start at hand.
            QVERIFY(!settle(server.stopServer()).error);
            // The stop has finished, but the widgets follow it in their own time, so wait for the
            // form to react before measuring.
            QTRY_VERIFY_WITH_TIMEOUT(!card->addButton()->isEnabled(), 20000);
            QVERIFY(view->stoppedPanel()->isVisible());
            // There are two Start buttons, one in the list's panel and one in the form, and both
            // have to be in sight without scrolling.
            QVERIFY(inWindow(view->startButton()) && inWindow(card->startButton()));
            check(QStringLiteral("stopped"));
            QTRY_VERIFY(list->height() < fortyHigh); // as tall as the notice, not as the rows it hides
        }
        // The coroutine is waited for here with the event loop running, and the pid is checked
        // next, so the server is gone before its directory is deleted at the end of the function.
        QCoro::waitFor(session.stop());
        QTRY_COMPARE_WITH_TIMEOUT(server.pid(), qint64(-1), 20000);
        // The theme applies to the whole application and the dark rows have changed it, so the
        // light one is put back for the shared window.
        qApp->setPalette(themePalette(false));
        qApp->setStyleSheet(themeStyleSheet(false));
    }

    void screenshots_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::newRow("light en") << false << "en";
        QTest::newRow("dark en") << true << "en";
        QTest::newRow("light zh") << false << "zh-CN";
        QTest::newRow("dark zh") << true << "zh-CN";
    }
    // Saves two pictures of the shared window for each row, one with the FTP form ready and one
    // with the server stopped. Each row sets its own theme and language and ends with the server
    // running again, as the next row begins by picking a driver.
    void screenshots()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        clearToasts();
        // No session looks after the theme of the shared window, so it is applied to the
        // application directly.
        qApp->setPalette(themePalette(dark));
        qApp->setStyleSheet(themeStyleSheet(dark));
        m_i18n->setLanguage(language);
        pickDriver(QStringLiteral("FTP"));
        QApplication::processEvents();
        // Much taller than the usual 700 pixels, so that more of the long form fits into the
        // picture.
        m_window->resize(800, 1500);
        // The theme and language rebuild the form; wait until the new one is laid out.
        QApplication::processEvents();
        // The widgets are looked up afresh on every attempt, because a rebuild can replace them
        // between two tries. A line edit at least as high as its size hint shows that the new form
        // has been laid out and not merely created.
        QTRY_VERIFY(m_view->findChild<QWidget *>(QStringLiteral("basic_fields")) &&
                    m_view->findChild<QWidget *>(QStringLiteral("basic_fields"))->isVisible() &&
                    input<QLineEdit>("mount_path")->height() >= input<QLineEdit>("mount_path")->sizeHint().height());
        const QString dir = QStringLiteral(SKEIN_TEST_BIN_DIR) + QStringLiteral("/screenshots");
        QVERIFY(QDir().mkpath(dir));
        const QImage shot = m_window->grab().toImage();
        QVERIFY(!shot.isNull());
        QVERIFY(shot.save(QStringLiteral("%1/storage-%2-%3.png").arg(dir, dark ? "dark" : "light", language)));
        // The server stopped: the form waits for it.
        settle(m_server->stopServer());
        // Add going grey is the sign that the form has noticed the stop; a picture taken sooner
        // could still show it ready.
        QTRY_VERIFY_WITH_TIMEOUT(!m_view->createCard()->addButton()->isEnabled(), 20000);
        QApplication::processEvents();
        QVERIFY(m_window->grab().toImage().save(
            QStringLiteral("%1/storage-stopped-%2-%3.png").arg(dir, dark ? "dark" : "light", language)));
        // The next row needs a running server, and the wait after this one makes sure that the
        // form has been released as well.
        startServer();
        QTRY_VERIFY_WITH_TIMEOUT(m_view->createCard()->addButton()->isEnabled(), 20000);
        m_i18n->setLanguage(QStringLiteral("en"));
        m_window->resize(800, 700);
    }
};

// Supplies main with the application object the widgets need and runs the slots. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestStorageView)
#include "tst_storageview.moc"
