// The rules that keep secrets out of a diagnostics archive, as tables.

#include "diagnostics/redaction.h"

#include <QTest>

using namespace skein;
using nlohmann::ordered_json;

class TestRedaction : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("known");
        QTest::addColumn<QString>("expected");
        const QStringList none;

        // Headers and bearer credentials.
        QTest::newRow("bearer header") << "Authorization: Bearer eyJhbGciOi.x-y_z~9" << none
                                       << "Authorization: Bearer <redacted>";
        QTest::newRow("raw token header, as the API sends it")
            << "GET /api/me authorization=abcdef123456 200" << none << "GET /api/me authorization=<redacted> 200";
        QTest::newRow("basic header") << "authorization: Basic dXNlcjpwYXNz" << none
                                      << "authorization: Basic <redacted>";
        QTest::newRow("bearer credential anywhere")
            << "retrying with bearer 0123456789abcdef==" << none << "retrying with bearer <redacted>";
        QTest::newRow("a short word after bearer is prose")
            << "the bearer token expired" << none << "the bearer token expired";

        // key = value in its many spellings.
        QTest::newRow("rclone config line") << "  bearer_token = tok.en-1" << none << "  bearer_token = <redacted>";
        QTest::newRow("admin token, quoted") << "Admin token: \"s3cr3t\"" << none << "Admin token: \"<redacted>\"";
        QTest::newRow("password after a colon")
            << "username: admin\npassword: hunter2!" << none << "username: admin\npassword: <redacted>";
        QTest::newRow("json text") << R"({"jwt_secret": "x1", "user": "bob", "api_key":'k2'})" << none
                                   << R"({"jwt_secret": "<redacted>", "user": "bob", "api_key":'<redacted>'})";
        QTest::newRow("query parameters") << "GET /d?token=abc&sign=ok&passwd=p;q" << none
                                          << "GET /d?token=<redacted>&sign=<redacted>&passwd=<redacted>;q";
        QTest::newRow("cookie") << "Cookie=session=1234" << none << "Cookie=<redacted>";
        QTest::newRow("a key without a value keeps the next line")
            << "password:\nnext line" << none << "password:\nnext line";
        QTest::newRow("an empty quoted value stays") << "password: \"\"" << none << "password: \"\"";
        QTest::newRow("words without a separator stay")
            << "failed to get token from server" << none << "failed to get token from server";

        // Addresses with credentials.
        QTest::newRow("proxy with user and password")
            << "http://bob:pa%40ss@proxy.example:3128/x" << none << "http://<redacted>@proxy.example:3128/x";
        QTest::newRow("proxy with a user alone")
            << "socks5://t0ken@10.1.2.3:1080" << none << "socks5://<redacted>@10.1.2.3:1080";
        QTest::newRow("an address without credentials stays")
            << "url = http://127.0.0.1:5244/dav" << none << "url = http://127.0.0.1:5244/dav";
        QTest::newRow("an e-mail address stays") << "mail bob@example.com" << none << "mail bob@example.com";

        // Command-line options.
        QTest::newRow("option and value") << "--webdav-pass s3cret --vfs-cache-mode writes" << none
                                          << "--webdav-pass <redacted> --vfs-cache-mode writes";
        QTest::newRow("option=value") << "--webdav-bearer-token=abc.def -v" << none
                                      << "--webdav-bearer-token=<redacted> -v";
        QTest::newRow("a flag without value keeps the next option")
            << "--ask-password --vfs-cache-mode writes" << none << "--ask-password --vfs-cache-mode writes";
        QTest::newRow("header option") << "--header \"Authorization: Bearer abcdefgh12\"" << none
                                       << "--header \"Authorization: Bearer <redacted>\"";

        // What HTTP clients and servers also print.
        QTest::newRow("a proxy without a scheme")
            << "using proxy alice:pw@proxy.lan:3128" << none << "using proxy <redacted>@proxy.lan:3128";
        QTest::newRow("names ending in pass, auth, dsn")
            << "webdav_pass: a1\nauth = b2\ndsn: postgres://u:p@db/x" << none
            << "webdav_pass: <redacted>\nauth = <redacted>\ndsn: <redacted>";
        QTest::newRow("signature parameters")
            << "GET /f?sig=abc123&x=1&signature=zz" << none << "GET /f?sig=<redacted>&x=1&signature=<redacted>";
        QTest::newRow("with password X") << "login with password hunter2 failed" << none
                                         << "login with password <redacted> failed";
        QTest::newRow("Authorization X") << "sent Authorization abc.def" << none << "sent Authorization <redacted>";
        QTest::newRow("an author is no secret") << "author: Bob" << none << "author: Bob";

        // Secrets known from elsewhere, wherever they stand.
        QTest::newRow("known secret alone") << "connecting with Zq9-xx-secret to db" << QStringList{"Zq9-xx-secret"}
                                            << "connecting with <redacted> to db";
        QTest::newRow("the longer known secret first")
            << "abcdef123456 and abcdef" << QStringList{"abcdef", "abcdef123456"} << "<redacted> and <redacted>";
        QTest::newRow("a short known secret would take words with it")
            << "admin logged in" << QStringList{"admin"} << "admin logged in";

        // Nothing to take.
        QTest::newRow("plain log line") << "2024/01/01 12:00:00 INFO  : vfs cache: cleaned" << none
                                        << "2024/01/01 12:00:00 INFO  : vfs cache: cleaned";
        QTest::newRow("already redacted")
            << "password: <redacted> http://<redacted>@h" << none << "password: <redacted> http://<redacted>@h";
    }
    void text()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, known);
        QFETCH(QString, expected);
        const QString once = redactText(text, known);
        QCOMPARE(once, expected);
        QCOMPARE(redactText(once, known), once);
    }

    void secretsFound_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("secrets");
        QTest::newRow("mount.conf") << "[skein]\n  url = http://127.0.0.1:1/dav\n  bearer_token = tok123"
                                    << QStringList{"tok123"};
        QTest::newRow("proxy: the user information and its password")
            << "http://bob:pa55word@proxy:3128" << QStringList{"bob:pa55word", "pa55word"};
        QTest::newRow("options") << "--webdav-pass=p1 --api-key k2" << QStringList{"p1", "k2"};
        QTest::newRow("nothing") << "--vfs-cache-mode writes" << QStringList{};
    }
    void secretsFound()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, secrets);
        QCOMPARE(secretsInText(text), secrets);
    }

    void secretNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("secret");
        for (const char *name : {"token", "jwt_secret", "Password", "db_passwd", "pwd", "api_key", "privateKey",
                                 "credentials", "Authorization", "cookie", "salt", "totp_secret", "bearer_token"})
            QTest::newRow(name) << name << true;
        for (const char *name : {"httpProxy", "silenceStart", "mount", "language", "cron-restart", "dst", "customArgs",
                                 "http_port", "user", "site_url"})
            QTest::newRow(name) << name << false;
    }
    void secretNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, secret);
        QCOMPARE(isSecretName(name), secret);
    }

    void json_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("secrets");
        QTest::newRow("nested members")
            << R"({"scheme":{"http_port":5244},"database":{"user":"u","password":"dbpass1"},"jwt_secret":"jwt123"})"
            << R"({"scheme":{"http_port":5244},"database":{"user":"u","password":"<redacted>"},"jwt_secret":"<redacted>"})"
            << QStringList{"dbpass1", "jwt123"};
        QTest::newRow("in arrays, and objects and arrays under a secret name go whole")
            << R"({"sso":[{"client_id":"id1","client_secret":"cs1"}],"credentials":{"a":"b"},"keys":["k1","k2"]})"
            << R"({"sso":[{"client_id":"id1","client_secret":"<redacted>"}],"credentials":"<redacted>","keys":"<redacted>"})"
            << QStringList{"cs1", "b", "k1", "k2"};
        QTest::newRow("numbers go, yes and no and null stay")
            << R"({"token_expires_in":48,"password_required":true,"api_key":null})"
            << R"({"token_expires_in":"<redacted>","password_required":true,"api_key":null})" << QStringList{};
        QTest::newRow("other strings go through the text rules")
            << R"({"httpProxy":"http://u:p4ss@h:1","customArgs":"--webdav-pass x9"})"
            << R"({"httpProxy":"http://<redacted>@h:1","customArgs":"--webdav-pass <redacted>"})"
            << QStringList{"u:p4ss", "p4ss", "x9"};
    }
    void json()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QFETCH(QStringList, secrets);
        const ordered_json value = ordered_json::parse(input.toStdString());
        QCOMPARE(QString::fromStdString(redactJson(value).dump()), expected);
        QCOMPARE(secretsInJson(value), secrets);
    }
};

QTEST_GUILESS_MAIN(TestRedaction)
#include "tst_redaction.moc"
