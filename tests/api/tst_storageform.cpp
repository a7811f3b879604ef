/*
 * Checks the code that turns driver descriptions into a storage form and reads the server's JSON
 * answers. The small tests cover one field at a time: its default, label, choices, masking and
 * whether it is missing. The larger ones build a request body and parse whole answers, good and
 * malformed. Slots ending in _data fill a table, and Qt Test runs the slot of the same name once
 * per row. No state passes from one test to the next.
 */
#include "api/storageform.h"
#include "core/pageerror.h"

#include <QTest>

using namespace skein;
using Json = nlohmann::ordered_json;

// addColumn, the row's << and QFETCH match cells by meta type, and the types must agree exactly. A
// bare string literal in a row becomes a QString, which is why cells of an optional column are
// wrapped in std::optional<QString> by hand.
Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Sets just the properties the tables vary. The remaining members keep what DriverField gives
// them, so a test that needs choices assigns options itself.
DriverField field(const QString &name, const QString &type, std::optional<QString> def = std::nullopt,
                  bool required = false)
{
    DriverField f;
    f.name = name;
    f.type = type;
    f.defaultValue = std::move(def);
    f.required = required;
    return f;
}

// The dump keeps the JSON type visible: 0 versus 0.0 versus "0".
QString dump(const Json &j)
{
    return QString::fromStdString(j.dump());
}

} // namespace

// Qt Test pairs a table with its test by name alone. Rename one slot of a pair without the other
// and QFETCH finds no columns.
class TestStorageForm final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected column holds JSON text, so a row also fixes the JSON type: 0 is an integer, 0.0
    // a float and a quoted value a string.
    void fieldDefaults_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<std::optional<QString>>("def");
        QTest::addColumn<QString>("expected");
        const std::optional<QString> none;
        QTest::newRow("bool true") << "bool" << std::optional<QString>("true") << "true";
        // Only the exact lower-case word counts as true; other spellings fall back to false
        // instead of raising an error.
        QTest::newRow("bool True is not true") << "bool" << std::optional<QString>("True") << "false";
        QTest::newRow("bool absent") << "bool" << none << "false";
        QTest::newRow("number") << "number" << std::optional<QString>("42") << "42";
        // Reading stops at the first character that cannot belong to the number, so "30s" gives
        // 30.
        QTest::newRow("number leading digits") << "number" << std::optional<QString>("30s") << "30";
        QTest::newRow("number negative") << "number" << std::optional<QString>("-7") << "-7";
        // The fraction is dropped, not rounded: 1.9 becomes 1, where rounding would give 2.
        QTest::newRow("number fraction cut") << "number" << std::optional<QString>("1.9") << "1";
        QTest::newRow("number empty") << "number" << std::optional<QString>("") << "0";
        QTest::newRow("number absent") << "number" << none << "0";
        QTest::newRow("number not a number") << "number" << std::optional<QString>("abc") << "0";
        // Too large a number is held at the top of the signed 64-bit range, 2^63 - 1. It neither
        // wraps around nor drops to 0 as "abc" does.
        QTest::newRow("number beyond range")
            << "number" << std::optional<QString>("99999999999999999999") << "9223372036854775807";
        QTest::newRow("float") << "float" << std::optional<QString>("0.5") << "0.5";
        // The exponent is applied before the trailing x is dropped: 1.5 * 10^3 is 1500, and ".0"
        // shows it is still a float.
        QTest::newRow("float exponent") << "float" << std::optional<QString>("1.5e3x") << "1500.0";
        QTest::newRow("float empty") << "float" << std::optional<QString>("") << "0.0";
        // JSON has no infinity, and the library would write one as null, so an overflowing float
        // has to end up as 0.0.
        QTest::newRow("float overflow") << "float" << std::optional<QString>("1e999") << "0.0";
        QTest::newRow("select") << "select" << std::optional<QString>("name") << "\"name\"";
        QTest::newRow("text absent") << "text" << none << "\"\"";
        // Text is neither trimmed nor turned into a number, even when it looks like one.
        QTest::newRow("string kept as is") << "string" << std::optional<QString>(" 12 ") << "\" 12 \"";
        // A type the form does not know is handled like text, so the default survives.
        QTest::newRow("unknown type") << "whatever" << std::optional<QString>("x") << "\"x\"";
    }
    void fieldDefaults()
    {
        QFETCH(QString, type);
        QFETCH(std::optional<QString>, def);
        QFETCH(QString, expected);
        QCOMPARE(dump(fieldDefault(field(QStringLiteral("f"), type, def))), expected);
    }

    // A label comes from the translation table if it has an entry, and otherwise from the field
    // name itself.
    void fieldLabels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("table entry") << "web_proxy"
                                     << "Web proxy";
        QTest::newRow("no entry, split in sentence case") << "root_folder_id"
                                                          << "Root folder id";
        // Only the very first letter is raised. Lower-casing the rest would turn ID into id.
        QTest::newRow("rest as written") << "client_ID_x"
                                         << "Client ID x";
        // Splitting at each underscore gives "a", "" and "b"; joining them with spaces leaves two
        // spaces in a row.
        QTest::newRow("double underscore keeps empty piece") << "a__b"
                                                             << "A  b";
        QTest::newRow("single word") << "tenant"
                                     << "Tenant";
    }
    void fieldLabels()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // An unknown key comes back unchanged, and that echo is what tells fieldLabel to build the
        // label from the name.
        const auto translate = [](const QString &key) {
            return key == QLatin1String("storage_field_web_proxy") ? QStringLiteral("Web proxy") : key;
        };
        QCOMPARE(fieldLabel(name, translate), expected);
    }

    void options_data()
    {
        QTest::addColumn<std::optional<QString>>("options");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("absent") << std::optional<QString>() << QStringList();
        // An empty string means no choices at all, not one empty choice. The last row shows that
        // an empty piece does count once there is a comma.
        QTest::newRow("empty") << std::optional<QString>("") << QStringList();
        // Spaces belong to the choice, so " b" must keep its blank to match the value the driver
        // listed.
        QTest::newRow("not trimmed") << std::optional<QString>("a, b,c") << QStringList{"a", " b", "c"};
        QTest::newRow("empty choice") << std::optional<QString>(",asc,desc") << QStringList{"", "asc", "desc"};
    }
    void options()
    {
        QFETCH(std::optional<QString>, options);
        QFETCH(QStringList, expected);
        DriverField f = field(QStringLiteral("order"), QStringLiteral("select"));
        f.options = options;
        QCOMPARE(fieldOptions(f), expected);
        // An empty choice would be invisible in a list, so it is shown as a dash. This check does
        // not depend on the row.
        QCOMPARE(optionText(QString()), QStringLiteral("-"));
    }

    // A list of pairs that each start with a string becomes a JSON object, so the rows below are
    // objects keyed by field name. An empty optional as the expected value means nothing is
    // missing.
    void missingField_data()
    {
        QTest::addColumn<Json>("values");
        QTest::addColumn<std::optional<QString>>("expected");
        // Fields: flag (required bool), port (required number), path (required string), note (optional).
        QTest::newRow("all set") << Json{{"flag", false}, {"port", 0}, {"path", "/a"}} << std::optional<QString>();
        QTest::newRow("empty string") << Json{{"flag", true}, {"port", 5}, {"path", ""}}
                                      << std::optional<QString>("path");
        // The required flag is absent too and stands first in the list, yet path is reported: an
        // absent bool is not counted as missing.
        QTest::newRow("absent") << Json{{"port", 5}} << std::optional<QString>("path");
        QTest::newRow("zero and false never missing")
            << Json{{"flag", false}, {"port", 0}, {"path", "x"}, {"note", ""}} << std::optional<QString>();
        // Everything is absent here. The bool is passed over, and port comes before path, so port
        // is the answer. An absent number is missing, while the number 0 is not.
        QTest::newRow("first in list order") << Json::object() << std::optional<QString>("port");
    }
    void missingField()
    {
        QFETCH(Json, values);
        QFETCH(std::optional<QString>, expected);
        // The order of this list decides which name is reported when several are missing. The {}
        // argument leaves each default absent.
        const QList<DriverField> fields = {
            field(QStringLiteral("flag"), QStringLiteral("bool"), {}, true),
            field(QStringLiteral("port"), QStringLiteral("number"), {}, true),
            field(QStringLiteral("path"), QStringLiteral("string"), {}, true),
            field(QStringLiteral("note"), QStringLiteral("text"), {}, false),
        };
        QCOMPARE(firstMissingField(fields, values), expected);
    }

    // Masking depends on name and type together; the rows vary one against the other.
    void masking_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("masked");
        QTest::newRow("password string") << "password"
                                         << "string" << true;
        QTest::newRow("client_secret") << "client_secret"
                                       << "string" << true;
        // An empty type does not switch masking off.
        QTest::newRow("refresh_token") << "refresh_token"
                                       << "" << true;
        QTest::newRow("case-sensitive") << "Password"
                                        << "string" << false;
        // The name alone would suggest a secret, but the type text overrules it, as select does in
        // the next row.
        QTest::newRow("text never masked") << "access_token"
                                           << "text" << false;
        QTest::newRow("select never masked") << "token_type"
                                             << "select" << false;
        QTest::newRow("plain") << "username"
                               << "string" << false;
    }
    void masking()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(bool, masked);
        QCOMPARE(isMaskedField(field(name, type)), masked);
    }

    // The additional values travel as one JSON string under "addition", not as a nested object.
    void createBody()
    {
        // The stale driver entry sits second here. In the result it has gone from that place, and
        // the driver passed as argument stands after the common values. The integer 3 and the
        // float 1.5 must both keep their form.
        const Json common =
            Json{{"mount_path", "/x"}, {"driver", "old"}, {"order", 3}, {"cache", 1.5}, {"enabled", true}};
        // 0 and false are real values and must not be dropped as if they were empty.
        const Json additional = Json{{"root", "/"}, {"limit", 0}, {"flag", false}};
        const Json body = buildStorageBody(common, QStringLiteral("Local"), additional);
        // Comparing the whole text fixes key order as well as content. The escaped quotes appear
        // because "addition" is itself serialized JSON inside a string.
        QCOMPARE(dump(body), QStringLiteral("{\"mount_path\":\"/x\",\"order\":3,\"cache\":1.5,\"enabled\":true,"
                                            "\"driver\":\"Local\",\"addition\":"
                                            "\"{\\\"root\\\":\\\"/\\\",\\\"limit\\\":0,\\\"flag\\\":false}\"}"));
    }

    void driverMap()
    {
        // Names deliberately out of alphabetical order: the server's order must survive.
        const Json data = Json::parse(R"({
            "Zeta": {"common": [{"name": "mount_path", "type": "string", "required": true, "help": "where"}],
                     "additional": [{"name": "port", "type": "number", "default": 8080}],
                     "config": {"alert": "careful"}},
            "Alpha": {},
            "Mid": {"common": null, "config": {"alert": 5}}
        })");
        const DriverMap drivers = parseDriverMap(data);
        QCOMPARE(drivers.size(), std::size_t(3));
        // A JSON type that sorts its keys would put Alpha first here; ordered_json keeps the order
        // of the text.
        QCOMPARE(drivers[0].first, QStringLiteral("Zeta"));
        QCOMPARE(drivers[1].first, QStringLiteral("Alpha"));
        QCOMPARE(drivers[2].first, QStringLiteral("Mid"));
        const DriverInfo &zeta = drivers[0].second;
        QCOMPARE(zeta.alert, QStringLiteral("careful"));
        QCOMPARE(zeta.common.size(), 1);
        QVERIFY(zeta.common[0].required);
        QCOMPARE(zeta.common[0].help, std::optional<QString>("where"));
        // The JSON number 8080 is stored as text, the same form in which fieldDefault takes its
        // defaults.
        QCOMPARE(zeta.additional[0].defaultValue, std::optional<QString>("8080"));
        // An empty driver object is valid and simply has no fields.
        QVERIFY(drivers[1].second.common.isEmpty() && drivers[1].second.additional.isEmpty());
        // An alert of the wrong type is ignored, and null for common passes as absent. Other wrong
        // types are errors, as malformedAnswers shows.
        QVERIFY(drivers[2].second.alert.isEmpty());
        QVERIFY(parseDriverMap(std::nullopt).empty());
    }

    // The first column picks the parser, and the last is a fragment that the detailed message must
    // contain.
    void malformedAnswers_data()
    {
        QTest::addColumn<bool>("drivers");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("error");
        QTest::newRow("driver map is a list") << true << "[1,2]"
                                              << "invalid driver list: not an object";
        QTest::newRow("driver is text") << true << R"({"Local":"x"})"
                                        << "Local is not an object";
        QTest::newRow("common is an object") << true << R"({"Local":{"common":{}}})"
                                             << "Local: common is not a list";
        QTest::newRow("field without name") << true << R"({"Local":{"additional":[{"type":"string"}]}})"
                                            << "a field has no name";
        QTest::newRow("required is text") << true << R"({"Local":{"common":[{"name":"a","required":"yes"}]}})"
                                          << "required is not true or false";
        QTest::newRow("help is an object") << true << R"({"Local":{"common":[{"name":"a","help":{}}]}})"
                                           << "help is not text";
        QTest::newRow("storage data is text") << false << R"("x")"
                                              << "invalid storage list: not an object";
        QTest::newRow("content is an object") << false << R"({"content":{}})"
                                              << "content is not a list";
        // Entries are counted from 1 in messages, so this is the first element of the list.
        QTest::newRow("entry without id") << false << R"({"content":[{"mount_path":"/a"}]})"
                                          << "entry 1 has no id";
        QTest::newRow("mount_path is a list") << false << R"({"content":[{"id":1,"mount_path":[]}]})"
                                              << "mount_path is not text";
        // A number is not accepted in place of a bool, not even 1.
        QTest::newRow("disabled is a number") << false << R"({"content":[{"id":1,"disabled":1}]})"
                                              << "disabled is not true or false";
    }
    void malformedAnswers()
    {
        QFETCH(bool, drivers);
        QFETCH(QString, data);
        QFETCH(QString, error);
        // Parsing stays outside the try block because each row is well-formed JSON; only its shape
        // is wrong, and that is what the parsers must notice.
        const Json json = Json::parse(data.toStdString());
        try {
            if (drivers)
                parseDriverMap(json);
            else
                parseStorageList(json);
            QFAIL("a malformed answer was accepted");
        } catch (const PageError &e) {
            // The user sees a general sentence, while the exact cause is looked for in message().
            QVERIFY2(errorDisplayText(e).startsWith(QLatin1String("Error: the server sent an invalid ")),
                     qPrintable(errorDisplayText(e)));
            QVERIFY2(e.message().contains(error), qPrintable(e.message()));
        }
    }

    void storageList()
    {
        // The first entry has a null remark and an extra key "x"; the second leaves out remark and
        // disabled. Neither may make the parser throw.
        const Json data = Json::parse(R"({"content":[
            {"id": 7, "mount_path": "/a", "driver": "Local", "status": "", "remark": null, "disabled": true, "x": []},
            {"id": "s2", "mount_path": "/b", "driver": "WebDav", "status": "work"}], "total": 2})");
        const QList<StorageEntry> list = parseStorageList(data);
        QCOMPARE(list.size(), 2);
        // A numeric id is turned into text, so both kinds of id can be handled alike afterwards.
        QCOMPARE(list[0].id, QStringLiteral("7"));
        QVERIFY(list[0].disabled);
        QCOMPARE(list[0].remark, QString());
        QCOMPARE(list[1].id, QStringLiteral("s2"));
        QCOMPARE(list[1].status, QStringLiteral("work"));
        QVERIFY(parseStorageList(Json::object()).isEmpty()); // no content: no storages
        QVERIFY(parseStorageList(std::nullopt).isEmpty());
    }

    // valueText gives plain text for display, unlike dump: 2.0 loses its ".0" and strings have no
    // quotes.
    void valueTexts_data()
    {
        QTest::addColumn<Json>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("float shortest") << Json(0.1) << "0.1";
        QTest::newRow("float whole") << Json(2.0) << "2";
        QTest::newRow("integer") << Json(qint64(-12)) << "-12";
        QTest::newRow("text") << Json("a b") << "a b";
    }
    void valueTexts()
    {
        QFETCH(Json, value);
        QFETCH(QString, text);
        QCOMPARE(valueText(value), text);
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc file has to be included because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestStorageForm)
#include "tst_storageform.moc"
