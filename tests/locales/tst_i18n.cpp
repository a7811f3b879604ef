/*
 * Checks the text tables, the choice of the interface language and the wording of failures. Slots
 * ending in _data supply rows, and the slot of the same name runs once per row. The tests that
 * need an I18n build it in a fixed order: a LightHost over a temporary folder, a Preferences on
 * that host, then the I18n on both. System languages are set on the host before the I18n exists,
 * because the starting language is settled while it is constructed. Hosts over the same folder
 * share one stored choice, which is how a restart is imitated. Failure tests carry a thrown
 * exception through errorDisplayText, with and without a translation callback.
 */
#include "api/storageform.h"
#include "core/pageerror.h"
#include "englishleft.h"
#include "lighthost.h"
#include "locales/i18n.h"
#include "mounts/rclonecontrol.h"
#include "server/admintoken.h"
#include "settings/preferences.h"
#include "settle.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <tuple>

using namespace skein;

namespace {

// Every key of the two tables, in table order.
const QStringList kKeys = {"lang",
                           "start",
                           "stop",
                           "restart",
                           "version",
                           "username",
                           "password",
                           "docs",
                           "docs_url",
                           "running",
                           "stopped",
                           "admin",
                           "settings",
                           "storage",
                           "autostart",
                           "github",
                           "language",
                           "submit",
                           "more",
                           "open_config",
                           "open_log",
                           "silence_start",
                           "cancel_2fa",
                           "open_in_browser",
                           "home",
                           "mount",
                           "create",
                           "actions",
                           "dst_path",
                           "edit",
                           "mount_on_start",
                           "log",
                           "remove",
                           "src_path",
                           "unmount",
                           "dst_path_tip",
                           "prerequisites",
                           "prerequisites_nothing",
                           "prerequisites_os",
                           "reference",
                           "src_path_tip",
                           "single_instance",
                           "yes",
                           "no",
                           "install_prerequisites_tips",
                           "download_tips",
                           "network_mode",
                           "cache_mode",
                           "cache_mode_off",
                           "cache_mode_minimal",
                           "cache_mode_writes",
                           "cache_mode_full",
                           "custom_args",
                           "custom_args_tip",
                           "http_proxy",
                           "check_update",
                           "already_latest",
                           "updates_from_package_manager",
                           "update_available",
                           "update_confirm",
                           "update_downloading",
                           "update_installed_restart_now",
                           "new_pwd",
                           "set_new_pwd",
                           "random_new_pwd",
                           "new_pwd_show_once",
                           "keep_empty_to_random",
                           "enable",
                           "disable",
                           "disabled",
                           "cron_restart",
                           "driver",
                           "mount_path",
                           "remark",
                           "status",
                           "refresh",
                           "required",
                           "create_storage",
                           "basic_fields",
                           "additional_fields",
                           "storage_list",
                           "storage_count",
                           "no_storage",
                           "storage_created",
                           "storage_field_mount_path",
                           "storage_field_order",
                           "storage_field_remark",
                           "storage_field_cache_expiration",
                           "storage_field_web_proxy",
                           "storage_field_webdav_policy",
                           "storage_field_proxy_range",
                           "storage_field_down_proxy_url",
                           "storage_field_down_proxy_sign",
                           "storage_field_order_by",
                           "storage_field_order_direction",
                           "storage_field_extract_folder",
                           "storage_field_disable_index",
                           "storage_field_enable_sign",
                           "storage_field_root_folder_path",
                           "storage_field_address",
                           "storage_field_username",
                           "storage_field_password",
                           "find",
                           "find_in_log",
                           "find_count",
                           "find_none",
                           "find_previous",
                           "find_next",
                           "close",
                           "stored_unreadable",
                           "stored_file_unreadable",
                           "stored_file_partial",
                           "stored_mount_unreadable",
                           "stored_mount_partial",
                           "stored_value_unreadable",
                           "stored_copy",
                           "stored_copy_failed",
                           "nav_tabs",
                           "copy_to_clipboard",
                           "show_password",
                           "loading",
                           "copy",
                           "copy_all",
                           "select_all",
                           "server_ended_title",
                           "server_ended_code",
                           "server_ended_signal",
                           "server_ended_error",
                           "server_last_error",
                           "server_restarting_in",
                           "server_restarted",
                           "server_restart_gave_up_title",
                           "server_restart_gave_up",
                           "auto_restart",
                           "tray_server_running",
                           "tray_server_stopped",
                           "tray_mounts_up",
                           "tray_server_starting",
                           "tray_start_server",
                           "tray_stop_server",
                           "tray_no_mounts",
                           "tray_show",
                           "tray_quit",
                           "open_folder",
                           "tray_problem_server",
                           "tray_problem_mount_failed",
                           "tray_problem_mount_unhealthy",
                           "tray_problem_mount_waiting",
                           "save_log",
                           "log_saved",
                           "save_diagnostics",
                           "diagnostics_title",
                           "diagnostics_intro",
                           "diagnostics_gathering",
                           "diagnostics_total",
                           "diagnostics_saved",
                           "cancel",
                           "save",
                           "mount_state",
                           "mount_state_not_mounted",
                           "mount_state_starting",
                           "mount_state_mounted",
                           "mount_state_failed",
                           "mount_state_unhealthy",
                           "mount_state_waiting",
                           "mount_uploading",
                           "mount_uploads_left",
                           "mount_dst_taken",
                           "mount_dst_missing",
                           "mount_dst_make",
                           "mount_dst_not_empty",
                           "mount_allow_non_empty",
                           "mount_dst_not_folder",
                           "mount_state_uploads_failing",
                           "mount_no_storage",
                           "mount_no_storage_tip",
                           "tray_problem_mount_uploads",
                           "mount_uploads_failing_title",
                           "mount_uploads_failing_text",
                           "more_actions",
                           "log_lines_dropped",
                           "port_taken",
                           "server_missing",
                           "server_broken",
                           "start_failed",
                           "choose_server",
                           "choose_server_title",
                           "check_again",
                           "server_program",
                           "server_program_beside",
                           "server_program_chosen",
                           "server_program_choose",
                           "server_program_use_beside",
                           "server_refused",
                           "server_reason_missing",
                           "server_reason_not_program",
                           "server_reason_not_started",
                           "server_reason_timeout",
                           "server_reason_code",
                           "server_reason_code_said",
                           "server_reason_signal",
                           "server_reason_signal_said",
                           "server_reason_no_text",
                           "storage_server_stopped",
                           "mount_busy_detached",
                           "mount_busy_detached_unknown",
                           "mount_mend_gave_up_title",
                           "mount_mend_gave_up",
                           "mount_mend_gave_up_many_title",
                           "notification_show_log",
                           "notification_mount_again",
                           "uploads_hold_shutdown",
                           "update_progress",
                           "update_progress_unknown",
                           "update_verifying",
                           "update_installing",
                           "update_cancelled",
                           "mount_figures_uploads",
                           "mount_figures_rate",
                           "mount_figures_queued",
                           "mount_figures_uploading",
                           "mount_figures_speed",
                           "mount_figures_cache",
                           "mount_figures_transferred",
                           "mount_figures_pending",
                           "bw_limit",
                           "bw_limit_tip",
                           "new_lines_below",
                           "storage_field_thumbnail",
                           "storage_field_thumb_cache_folder",
                           "storage_field_show_hidden",
                           "storage_field_encoding",
                           "storage_field_format_version",
                           "storage_field_paths",
                           "storage_field_protect_same_name",
                           "storage_field_tls_insecure_skip_verify",
                           "storage_field_vendor",
                           "cron_next_restart",
                           "cron_never",
                           "cron_bad_fields",
                           "cron_bad_range",
                           "cron_bad_name",
                           "cron_bad_empty",
                           "cron_bad_steps",
                           "cron_bad_step",
                           "cron_bad_big_step",
                           "cron_bad_backwards",
                           "cron_bad_no_day",
                           "cron_field_second",
                           "cron_field_minute",
                           "cron_field_hour",
                           "cron_field_day",
                           "cron_field_month",
                           "cron_field_weekday",
                           "no_update_source",
                           "version_app",
                           "version_app_server",
                           "mount_remove_title",
                           "mount_remove_confirm",
                           "dst_path_tip_linux",
                           "dst_path_tip_macos",
                           "browse",
                           "mount_choose_target",
                           "mount_log_title",
                           "storage_count_n",
                           "storage_count_n_one",
                           "diagnostics_total_one",
                           "mount_uploading_one",
                           "mount_uploads_left_one",
                           "log_lines_dropped_one",
                           "uploads_hold_shutdown_one",
                           "storage_create_stopped",
                           "storage_field_timeout",
                           "storage_field_thumb_quality",
                           "storage_field_mkdir_perm",
                           "prerequisites_missing",
                           "error_plain",
                           "error_with",
                           "error_config_not_json",
                           "error_config_port",
                           "error_program_ending",
                           "error_server_not_running",
                           "error_gate_no_port",
                           "error_port_taken",
                           "error_not_listening",
                           "error_field_required",
                           "error_answer_too_large",
                           "error_answer_not_json",
                           "host_read_failed",
                           "host_read_not_file",
                           "host_write_failed",
                           "host_not_folder",
                           "host_make_folder_failed",
                           "host_program_not_found",
                           "os_error_2",
                           "os_error_13",
                           "os_error_20",
                           "os_error_21",
                           "os_error_28",
                           "os_error_30",
                           "mount_create_title",
                           "mount_edit_title",
                           "error_bw_limit",
                           "error_not_full_path",
                           "error_not_full_path_windows",
                           "mount_pick_source",
                           "mount_pick_source_tip",
                           "mount_uploads_failing_many_title",
                           "mount_browse_source",
                           "folder_picker_title",
                           "folder_picker_list",
                           "folder_picker_current",
                           "folder_picker_up",
                           "folder_picker_use",
                           "folder_picker_retry",
                           "folder_picker_loading",
                           "folder_picker_empty",
                           "error_folder_not_found",
                           "error_folders_refused",
                           "error_folders_unreadable",
                           "error_folders_no_answer",
                           "host_start_failed",
                           "process_error_0",
                           "process_error_1",
                           "process_error_2",
                           "process_error_3",
                           "process_error_4",
                           "process_error_5",
                           "host_server_program_missing",
                           "host_sidecar_missing",
                           "host_process_started",
                           "host_process_not_running",
                           "host_run_timed_out",
                           "host_output_too_large",
                           "host_relaunch_failed",
                           "host_program_refused",
                           "host_url_refused",
                           "host_file_name_refused",
                           "host_path_refused",
                           "host_open_failed",
                           "host_save_failed",
                           "host_answer_too_large",
                           "host_no_answer",
                           "host_answer_bad",
                           "host_connection_closed",
                           "host_unreachable",
                           "net_refused",
                           "net_closed",
                           "net_host_not_found",
                           "net_timeout",
                           "net_tls",
                           "net_offline",
                           "net_redirect",
                           "net_proxy",
                           "net_other",
                           "host_http_status",
                           "host_version_not_semantic",
                           "host_update_answer_too_large",
                           "host_update_no_source",
                           "host_update_source_failed",
                           "host_update_check_failed",
                           "host_update_no_url",
                           "host_update_no_signature",
                           "host_update_no_key",
                           "host_update_bad_signature",
                           "host_update_unreadable",
                           "host_update_wrong_key",
                           "host_update_comment_altered",
                           "host_update_mismatch",
                           "host_update_not_saved",
                           "host_update_download_failed",
                           "host_update_too_large",
                           "host_update_write_failed",
                           "host_update_stalled",
                           "host_update_cut",
                           "host_update_short",
                           "host_update_package_version_bad",
                           "host_update_version_mismatch",
                           "host_update_not_newer",
                           "host_update_no_room",
                           "host_update_cancelled",
                           "host_update_refused",
                           "host_update_bad_package",
                           "host_update_folder_missing",
                           "host_update_folder_read_only",
                           "host_update_folder_foreign",
                           "host_update_read_only_system",
                           "host_update_folder_shared",
                           "host_update_not_moved",
                           "host_update_no_folder",
                           "host_update_package_managed",
                           "error_control_port_taken",
                           "error_control_not_listening",
                           "error_control_unannounced",
                           "error_control_refused",
                           "error_control_status",
                           "error_control_not_json",
                           "error_mount_gone",
                           "error_mount_silent",
                           "error_no_mount_none",
                           "error_no_mount_at",
                           "error_mount_removed",
                           "error_mount_failed",
                           "error_mount_stopped",
                           "error_mount_no_answer",
                           "error_not_instance_command",
                           "error_not_for_instance",
                           "error_no_admin_token",
                           "error_no_admin_token_said",
                           "error_invalid_drivers",
                           "error_invalid_storages",
                           "answer_entry",
                           "answer_not_text",
                           "answer_not_flag",
                           "answer_not_list",
                           "answer_field_no_name",
                           "answer_not_object",
                           "answer_place_not_object",
                           "answer_content_not_list",
                           "answer_no_id",
                           "host_update_folder_unopened",
                           "host_update_list_unreadable",
                           "host_update_folder_not_made",
                           "host_update_not_replaced",
                           "host_update_not_placed",
                           "host_update_not_removed",
                           "host_update_in_way_of_folder",
                           "host_update_in_way_of_file",
                           "host_update_users_file",
                           "host_update_list_not_written",
                           "host_update_library_missing",
                           "host_update_library_incomplete",
                           "host_package_unnamed_entry",
                           "host_package_control_character",
                           "host_package_absolute",
                           "host_package_outside",
                           "host_package_not_written",
                           "host_package_not_archive",
                           "host_package_file_and_folder",
                           "host_package_folder_not_made",
                           "host_package_link",
                           "host_package_odd_entry",
                           "host_package_no_file_name",
                           "host_package_holds_list",
                           "host_package_twice",
                           "host_package_broken_archive",
                           "host_package_empty",
                           "host_package_folder_not_written",
                           "host_package_root_not_written",
                           "host_package_no_version",
                           "host_package_version_empty",
                           "error_target_taken",
                           "error_archive_name_too_long",
                           "error_archive_no_compression",
                           "error_archive_not_compressed",
                           "error_archive_bad_name",
                           "server_reason_start_why",
                           "error_page_details",
                           "launch_cannot_start",
                           "launch_no_answer",
                           "launch_handover_no_answer",
                           "launch_not_running",
                           "cli_help",
                           "cli_unknown_option",
                           "cli_two_actions",
                           "cli_needs_path",
                           "cli_stray_word",
                           "host_instance_unreadable",
                           "host_instance_not_folder",
                           "host_instance_foreign",
                           "host_instance_open",
                           "host_instance_not_made",
                           "host_remove_failed",
                           "host_storage_not_written"};

// The test host's files in \a dir; each test sets the system's preferred languages itself.
test::LightPaths pathsIn(const QTemporaryDir &dir)
{
    // Two hosts built from the same folder get the same storage.json, so a second host sees what
    // the first one stored. The folder is deleted together with its QTemporaryDir, so that object
    // has to outlive the hosts that use it.
    return {QStringLiteral(SKEIN_BIN_DIR), dir.path(), dir.filePath(QStringLiteral("storage.json"))};
}

} // namespace

// Qt Test finds the tests through the private slots, so a test has to be declared here to run. A
// slot whose name ends in _data is called to fill the table for the slot it is named after and is
// not counted as a test itself.
class TestI18n : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the tests. Test mode points the writable QStandardPaths locations at
    // separate test folders, so nothing here reads or changes the settings of the person running
    // the tests.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // The comparison includes the order of the keys, not just their presence.
    void tablesHoldSameKeys();
    void availableLanguages();
    void translate_data();
    void translate();
    void candidates_data();
    void candidates();
    void normalize_data();
    void normalize();
    void startupChoice_data();
    void startupChoice();
    void setLanguagePersists();
    void failuresInTheUsersLanguage_data();
    void failuresInTheUsersLanguage();
    void countOfOne_data();
    void countOfOne();
};

// Ties the list above to both language tables. A new key has to go into the list and into both
// tables at the same position, since QStringList compares element by element.
void TestI18n::tablesHoldSameKeys()
{
    // The number has to be changed together with the list. It is checked first, so a key added or
    // dropped by accident is reported as a plain difference in size before the long lists are
    // compared.
    QCOMPARE(kKeys.size(), 474);
    // tableKeys is static and reads the table directly, so this needs neither a host nor a chosen
    // language.
    QCOMPARE(I18n::tableKeys(QStringLiteral("en")), kKeys);
    QCOMPARE(I18n::tableKeys(QStringLiteral("zh-CN")), kKeys);
    QTemporaryDir dir;
    test::LightHost host(pathsIn(dir));
    // An empty list keeps the languages of the machine out of the test. The loop below then sets
    // each language explicitly.
    host.desktop.languages = QStringList{};
    Preferences prefs(host);
    I18n i18n(host, prefs);
    // Equal key lists do not prove that there is text behind each key, so every key is also looked
    // up in both languages.
    for (const QString &code : {QStringLiteral("en"), QStringLiteral("zh-CN")}) {
        i18n.setLanguage(code);
        // translate gives back the key itself when it finds no text, so a result equal to the key
        // counts as missing. This also means that no entry may have a text identical to its own
        // key. No values are passed, so placeholders stay in the results, which does not matter
        // here.
        for (const QString &key : kKeys)
            QVERIFY2(!i18n.translate(key).isEmpty() && i18n.translate(key) != key,
                     qPrintable(code + QLatin1Char(' ') + key));
    }
    // A language without a table gives an empty list here. Falling back to English is done by
    // translate and not by tableKeys.
    QVERIFY(I18n::tableKeys(QStringLiteral("fr")).isEmpty());
}

// Pins the codes, the names and their order. Each language is named in its own words, so a reader
// can find it whatever language is active.
void TestI18n::availableLanguages()
{
    // The order of the pairs is part of the check, because QList compares position by position.
    const QList<QPair<QString, QString>> expected{{QStringLiteral("en"), QStringLiteral("English")},
                                                  {QStringLiteral("zh-CN"), QStringLiteral("简体中文")}};
    // The codes returned here are the same strings that tableKeys and setLanguage take elsewhere
    // in these tests.
    QCOMPARE(I18n::availableLanguages(), expected);
}

void TestI18n::translate_data()
{
    // Columns have to be declared before the first row, and each row streams its cells in this
    // order with matching types. Plain string literals are stored as QString by QTestData, so they
    // fit the QString columns.
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariantMap>("values");
    QTest::addColumn<QString>("expected");
    const QVariantMap none;
    // Shared by the rows that fill in a version. The map key is the placeholder name without its
    // braces: "version" fills {{version}}.
    const QVariantMap version{{QStringLiteral("version"), QStringLiteral("2.0.1")}};
    QTest::newRow("en") << "en"
                        << "start" << none << "Start";
    QTest::newRow("zh-CN") << "zh-CN"
                           << "start" << none << "启动";
    // There is no table for en-US, so the region is dropped and the "en" table answers.
    QTest::newRow("en-US falls to en") << "en-US"
                                       << "running" << none << "Running";
    // The lookup shortens a tag and does not widen it. From "zh" it goes to "en" and does not try
    // zh-CN, so the text is English.
    QTest::newRow("zh is English") << "zh"
                                   << "start" << none << "Start";
    // zh-TW is tried, then zh, then en. The zh-CN table is not on that path, although it is also
    // Chinese.
    QTest::newRow("zh-TW is English") << "zh-TW"
                                      << "start" << none << "Start";
    // Shortening gives zh-Hans, zh and then en. The script in the middle keeps this tag from
    // matching the zh-CN table, even though its language and region are the same.
    QTest::newRow("zh-Hans-CN is English") << "zh-Hans-CN"
                                           << "start" << none << "Start";
    QTest::newRow("fr-FR is English") << "fr-FR"
                                      << "single_instance" << none << "Already in running";
    // In the English table the placeholder stands at the end of the text, and "2.0.1" goes in
    // exactly where {{version}} was.
    QTest::newRow("update en") << "en"
                               << "update_available" << version << "Found a new version 2.0.1";
    QTest::newRow("update zh") << "zh-CN"
                               << "update_available" << version << "发现新版本 2.0.1";
    QTest::newRow("os en") << "en"
                           << "prerequisites_os" << QVariantMap{{QStringLiteral("os"), QStringLiteral("Linux")}}
                           << "To run mount on Linux system, you need to download and install:";
    // The placeholder sits in the middle of the Chinese sentence. Each table places it where its
    // own grammar needs it, so callers pass values by name and do not join pieces of text.
    QTest::newRow("os zh") << "zh-CN"
                           << "prerequisites_os" << QVariantMap{{QStringLiteral("os"), QStringLiteral("Linux")}}
                           << "要在Linux系统上运行挂载，需要下载安装：";
    // Values go in without HTML escaping, so tags and an existing &amp; come out as they went in.
    // Code that shows the result as rich text has to take care of markup itself.
    QTest::newRow("markup inserted unchanged")
        << "en"
        << "update_available" << QVariantMap{{QStringLiteral("version"), QStringLiteral("<b>1 & 2</b>&amp;")}}
        << "Found a new version <b>1 & 2</b>&amp;";
    // A value under another name is ignored, and a placeholder that has no entry in the map stays
    // visible in the text.
    QTest::newRow("no entry: placeholder stays")
        << "en"
        << "update_available" << QVariantMap{{QStringLiteral("os"), QStringLiteral("x")}}
        << "Found a new version {{version}}";
    // An empty map behaves like a map without the right name: the placeholder stays.
    QTest::newRow("no values at all") << "en"
                                      << "update_available" << none << "Found a new version {{version}}";
    // What counts is whether the map has the entry, not whether the entry holds anything. An
    // invalid QVariant becomes empty text, so the result ends in the space that stood before the
    // placeholder.
    QTest::newRow("entry without value: nothing")
        << "en"
        << "update_available" << QVariantMap{{QStringLiteral("version"), QVariant()}} << "Found a new version ";
    // The text is filled in one pass. The inserted "{{os}}" stays although the map has an entry
    // for os; searching the result again would turn it into "X".
    QTest::newRow("inserted text not searched again")
        << "en"
        << "update_available"
        << QVariantMap{{QStringLiteral("version"), QStringLiteral("{{os}}")},
                       {QStringLiteral("os"), QStringLiteral("X")}}
        << "Found a new version {{os}}";
    // Values need not be strings: the integer 3 is converted to "3", so callers can pass counts
    // and ports as numbers.
    QTest::newRow("number turned into text")
        << "en"
        << "update_available" << QVariantMap{{QStringLiteral("version"), 3}} << "Found a new version 3";
    QTest::newRow("backquotes are text") << "en"
                                         << "src_path_tip" << none
                                         << "The path in skein, such as the root directory is `/`";
    // A key that is in no table comes back unchanged instead of as empty text, so the caller still
    // has something to show.
    QTest::newRow("unknown field label is the key")
        << "en"
        << "storage_field_no_such_field" << none << "storage_field_no_such_field";
    // The same holds when the search starts from zh-CN: after the last candidate the key itself is
    // returned.
    QTest::newRow("unknown key in zh-CN") << "zh-CN"
                                          << "storage_field_no_such_field" << none << "storage_field_no_such_field";
    QTest::newRow("mount docs address") << "en"
                                        << "custom_args_tip" << none
                                        << "Refer to https://rclone.org/commands/rclone_mount/";
    QTest::newRow("mount docs address zh")
        << "zh-CN"
        << "custom_args_tip" << none << "参考 https://rclone.org/commands/rclone_mount/";
}

// Sets the language through the system list and not through setLanguage, so each row also runs the
// first-start path with nothing stored.
void TestI18n::translate()
{
    QFETCH(QString, language);
    QFETCH(QString, key);
    QFETCH(QVariantMap, values);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    test::LightHost host(pathsIn(dir));
    // This has to come before the I18n is built. The temporary folder is new, so no stored choice
    // can override it.
    host.desktop.languages = QStringList{language};
    Preferences prefs(host);
    I18n i18n(host, prefs);
    // language() keeps the requested tag even when the texts come from another table. In the zh-TW
    // row it is still "zh-TW" while the text is the English "Start".
    QCOMPARE(i18n.language(), language);
    QCOMPARE(i18n.translate(key, values), expected);
}

void TestI18n::candidates_data()
{
    // Expected is the full search order, with the most specific tag first. Translation relies on
    // that order to prefer a closer table over English.
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("zh-CN") << "zh-CN" << QStringList{"zh-CN", "zh", "en"};
    QTest::newRow("en-US") << "en-US" << QStringList{"en-US", "en"};
    // One subtag is cut from the right at each step: zh-Hans-CN, zh-Hans, zh. English is then
    // added as the last resort.
    QTest::newRow("zh-Hans-CN") << "zh-Hans-CN" << QStringList{"zh-Hans-CN", "zh-Hans", "zh", "en"};
    // English is not added a second time when the tag already ends the list as "en". The en-US row
    // shows the same for a shortened tag.
    QTest::newRow("en") << "en" << QStringList{"en"};
    // A language without a table still stays in the list, because the candidates come from the tag
    // alone and not from the tables that exist.
    QTest::newRow("fr") << "fr" << QStringList{"fr", "en"};
}

void TestI18n::candidates()
{
    QFETCH(QString, code);
    QFETCH(QStringList, expected);
    // A free function that needs only the tag, so there is no host or stored preference here.
    QCOMPARE(languageCandidates(code), expected);
}

void TestI18n::normalize_data()
{
    // Each part of a tag has its own form: the language in lower case, a four-letter script with a
    // capital first letter, a two-letter region in capitals.
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected");
    QTest::newRow("region") << "zh-cn"
                            << "zh-CN";
    QTest::newRow("upper language") << "EN-us"
                                    << "en-US";
    // All three rules at once: ZH becomes zh, HANS becomes Hans and cn becomes CN.
    QTest::newRow("script and region") << "ZH-HANS-cn"
                                       << "zh-Hans-CN";
    QTest::newRow("latin script") << "sr-latn-rs"
                                  << "sr-Latn-RS";
    // A region made of digits has no case, so it has to pass through unchanged.
    QTest::newRow("numeric region") << "es-419"
                                    << "es-419";
    // Without a hyphen the tag is returned as it is, so "EN" does not become "en". Callers can't
    // count on a lower-case language for tags of one part.
    QTest::newRow("no hyphen unchanged") << "EN"
                                         << "EN";
}

void TestI18n::normalize()
{
    QFETCH(QString, code);
    QFETCH(QString, expected);
    QCOMPARE(normalizeLanguageTag(code), expected);
}

// The rows cover three sources in order of precedence: a stored choice, then the first system
// language, then English. The active tag and the shown text are separate columns because a
// language without a table stays active while its texts are English.
void TestI18n::startupChoice_data()
{
    QTest::addColumn<QString>("stored"); // empty: nothing stored (first start)
    QTest::addColumn<QStringList>("system");
    QTest::addColumn<QString>("active");
    QTest::addColumn<QString>("startText");
    // Nothing is stored, so the first system language is taken. The second entry, en-US, has no
    // effect.
    QTest::newRow("first start, Chinese system") << "" << QStringList{"zh-CN", "en-US"} << "zh-CN"
                                                 << "启动";
    // The system's tag is normalised before use. "zh-cn" becomes "zh-CN", which finds the Chinese
    // table and is also the form that gets stored.
    QTest::newRow("first start, lower-case tag") << "" << QStringList{"zh-cn"} << "zh-CN"
                                                 << "启动";
    // Only the first system language counts. zh-CN stands second and has a table, yet zh-TW
    // becomes the active language and its texts fall back to English.
    QTest::newRow("first start, zh-TW") << "" << QStringList{"zh-TW", "zh-CN"} << "zh-TW"
                                        << "Start";
    QTest::newRow("first start, zh") << "" << QStringList{"zh"} << "zh"
                                     << "Start";
    QTest::newRow("first start, fr-FR") << "" << QStringList{"fr-FR"} << "fr-FR"
                                        << "Start";
    // An empty list leaves nothing to choose from, so English is used and the active tag is "en".
    QTest::newRow("first start, no system language") << "" << QStringList{} << "en"
                                                     << "Start";
    // "C" is a locale name that stands for no language, so it must not become the active tag. The
    // next rows hold the same for POSIX and for a name with an encoding behind it.
    QTest::newRow("first start, C locale") << "" << QStringList{"C"} << "en"
                                           << "Start";
    // The POSIX entry leads straight to English. The zh-CN behind it is not tried, in line with
    // the rule that the first entry decides.
    QTest::newRow("first start, POSIX locale") << "" << QStringList{"POSIX", "zh-CN"} << "en"
                                               << "Start";
    QTest::newRow("first start, C.UTF-8") << "" << QStringList{"C.UTF-8"} << "en"
                                          << "Start";
    // This row and the next check both directions, so a stored choice is shown to win whether the
    // system is English or Chinese.
    QTest::newRow("stored Chinese on English system") << "zh-CN" << QStringList{"en-US"} << "zh-CN"
                                                      << "启动";
    QTest::newRow("stored English on Chinese system") << "en" << QStringList{"zh-CN"} << "en"
                                                      << "Start";
    // A stored language is kept even if it has no table and the system offers one that does. The
    // texts then come from the English table.
    QTest::newRow("stored fr-FR stays") << "fr-FR" << QStringList{"zh-CN"} << "fr-FR"
                                        << "Start";
}

// Runs up to three hosts over one folder: one that leaves an earlier choice behind, the one being
// tested, and one that stands for the next start.
void TestI18n::startupChoice()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, system);
    QFETCH(QString, active);
    QFETCH(QString, startText);
    QTemporaryDir dir;
    // An empty cell means that nothing is written at all, which differs from storing an empty
    // string. The earlier host is local to this block, so it is gone before the host under test is
    // created.
    if (!stored.isEmpty()) {
        test::LightHost earlier(pathsIn(dir));
        earlier.desktop.languages = QStringList{};
        // Writes the value directly under the key that Preferences uses, without going through an
        // I18n, so the test does not depend on setLanguage to prepare its own data.
        earlier.storageSet(Preferences::languageKey, stored);
    }
    test::LightHost host(pathsIn(dir));
    host.desktop.languages = system;
    Preferences prefs(host);
    I18n i18n(host, prefs);
    // Checked straight after construction, with no setLanguage call in between: the constructor
    // has already made the choice.
    QCOMPARE(i18n.language(), active);
    QCOMPARE(i18n.translate(QStringLiteral("start")), startText);
    // A language picked on the first start is written down as well, including the fallback: with
    // an empty system list the stored value is "en".
    QCOMPARE(host.storageGet(Preferences::languageKey), active); // stored at once

    // The next start keeps it, whatever the system says by then.
    test::LightHost later(pathsIn(dir));
    // No row expects de-DE, so a start that asked the system again would show up as a wrong tag.
    // The host above is still alive here, so the choice has to be readable by others without
    // waiting for that host to be destroyed.
    later.desktop.languages = QStringList{QStringLiteral("de-DE")};
    Preferences laterPrefs(later);
    // The I18n is a temporary that lasts until the end of the comparison, which is long enough to
    // read its language.
    QCOMPARE(I18n(later, laterPrefs).language(), active);
}

// Covers a change made by the user while the program runs: the new texts apply at once, one signal
// is sent, and the choice is there after a restart.
void TestI18n::setLanguagePersists()
{
    // Declared outside the block so that the stored file remains when the first host is destroyed
    // at the end of it.
    QTemporaryDir dir;
    {
        // The block ends the life of the first host, its preferences and its I18n before the
        // second set is built, as a program exit would.
        test::LightHost host(pathsIn(dir));
        host.desktop.languages = QStringList{QStringLiteral("en-US")};
        Preferences prefs(host);
        I18n i18n(host, prefs);
        QCOMPARE(i18n.translate(QStringLiteral("settings")), QStringLiteral("Settings"));
        // The spy has to be connected before the call, because it records only signals sent after
        // it was created.
        QSignalSpy changed(&i18n, &I18n::languageChanged);
        i18n.setLanguage(QStringLiteral("zh-CN"));
        QCOMPARE(changed.size(), 1);
        // The same object gives the new text at once, without being rebuilt.
        QCOMPARE(i18n.translate(QStringLiteral("settings")), QStringLiteral("设置"));
        i18n.setLanguage(QStringLiteral("zh-CN"));
        // Setting the language that is already active sends no signal, so the count stays at 1 and
        // listeners are not made to update for nothing.
        QCOMPARE(changed.size(), 1); // nothing to redraw
    }
    test::LightHost restarted(pathsIn(dir));
    // The system language is en-US as before, so Chinese can only come from the stored choice.
    restarted.desktop.languages = QStringList{QStringLiteral("en-US")};
    Preferences prefs(restarted);
    I18n i18n(restarted, prefs);
    QCOMPARE(i18n.language(), QStringLiteral("zh-CN"));
    QCOMPARE(i18n.translate(QStringLiteral("settings")), QStringLiteral("设置"));
}

// Failures the program builds itself read in the user's language; outside words stay as written.
void TestI18n::failuresInTheUsersLanguage_data()
{
    // The failure column is a name that the test compares letter by letter to decide what to
    // raise. A new row needs a matching branch there, since an unknown name ends in the last
    // branch and raises "something odd".
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("shown"); // {port}: the port the failure names
    // Has to be the same path as in the test function: here it goes into the expected text, there
    // into the values of the failure.
    const QString path = QStringLiteral("/home/u/.local/share/skein/data/config.json");
    // What the program builds itself from what it was given; words of the server, rclone and paths stay.
    for (const auto &[failure, en, zh] : {
             // Class template deduction turns the literals into const char pointers, so the tuples
             // share one type and can stand in one list. Entries are counted from one: of the two
             // storages in the test's JSON the second has no id, which reads "entry 2".
             std::tuple{"drivers not an object", "Error: the server sent an invalid driver list: not an object",
                        "错误：服务器发来的驱动列表无效：不是对象"},
             std::tuple{"driver flag not a flag",
                        "Error: the server sent an invalid driver list: Local.common.root: required is not true or "
                        "false",
                        "错误：服务器发来的驱动列表无效：Local.common.root：required 不是布尔值"},
             std::tuple{"storage without id", "Error: the server sent an invalid storage list: entry 2 has no id",
                        "错误：服务器发来的存储列表无效：第 2 项没有 id"},
             std::tuple{"storage content not a list",
                        "Error: the server sent an invalid storage list: content is not a list",
                        "错误：服务器发来的存储列表无效：content 不是列表"},
             std::tuple{"no admin token", "Error: the server printed no admin token", "错误：服务器没有给出管理员令牌"},
             std::tuple{"no admin token, said",
                        "Error: the server printed no admin token; it said: FATA failed to open the database",
                        "错误：服务器没有给出管理员令牌，它输出的是：FATA failed to open the database"},
             std::tuple{"rclone control not listening",
                        "Error: rclone's remote control is not listening on port {port}",
                        "错误：rclone 远程控制没有在端口 {port} 上监听"},
             std::tuple{"mount failed, host unreachable",
                        "Error: the mount failed: 127.0.0.1:5572 could not be reached: the connection was refused",
                        "错误：挂载失败：无法连接 127.0.0.1:5572：连接被拒绝"},
             std::tuple{"mount failed, not mounted", "Error: the mount failed: /home/u/skein is not mounted",
                        "错误：挂载失败：/home/u/skein 未挂载"},
         }) {
        // addRow builds the row name in printf style, which is why the tuples keep plain character
        // pointers. The language in front keeps the two rows made from one tuple apart. fromUtf8
        // turns the bytes of the Chinese literals into a QString.
        QTest::addRow("en %s", failure) << "en" << failure << QString::fromUtf8(en);
        QTest::addRow("zh-CN %s", failure) << "zh-CN" << failure << QString::fromUtf8(zh);
    }
    // The last element is the text for a system error number without a translation. In the zh-CN
    // tuple the sentence is Chinese while "Unknown error 999" stays as the system wrote it.
    for (const auto &[language, read, notRunning, port, bare, unkeyed, english] :
         {std::tuple{"en", "failed to read %1: No such file or directory", "Error: the server is not running",
                     "Error: port 5244 is used by another program", "Error", "Error: something odd",
                     "failed to read %1: Unknown error 999"},
          std::tuple{"zh-CN", "无法读取 %1：没有那个文件或目录", "错误：服务器未运行",
                     "错误：端口 5244 已被其他程序占用", "错误", "错误：something odd",
                     "无法读取 %1：Unknown error 999"}}) {
        // The %1 is filled here and not by translate, so the expected text does not depend on the
        // placeholder code that is being tested.
        QTest::addRow("%s read", language) << language << "read" << QString::fromUtf8(read).arg(path);
        QTest::addRow("%s not running", language) << language << "not running" << QString::fromUtf8(notRunning);
        QTest::addRow("%s port", language) << language << "port" << QString::fromUtf8(port);
        // A failure with an empty message shows just the word for "Error", with no colon after it.
        QTest::addRow("%s no message", language) << language << "bare" << QString::fromUtf8(bare);
        // A message without a key can't be looked up. Its prefix is translated, but "something
        // odd" is shown as it stands.
        QTest::addRow("%s no key", language) << language << "unkeyed" << QString::fromUtf8(unkeyed);
        QTest::addRow("%s unknown system error", language)
            << language << "unknown errno" << QString::fromUtf8(english).arg(path);
    }
}

// Raises the failure named by the row, then checks its wording in the chosen language, its English
// wording for logs, and that the two agree with the rules for keyed failures.
void TestI18n::failuresInTheUsersLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, failure);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    test::LightHost host(pathsIn(dir));
    Preferences prefs(host);
    I18n i18n(host, prefs);
    // Set explicitly because this test leaves the host's system languages alone. Whatever language
    // was chosen at construction is replaced here.
    i18n.setLanguage(language);
    // errorDisplayText gets its texts through this callback and needs no I18n itself. The capture
    // is by reference, so i18n has to outlive the callback.
    const Translate translate = [&i18n](const QString &key, const QVariantMap &values) {
        return i18n.translate(key, values);
    };
    const QString path = QStringLiteral("/home/u/.local/share/skein/data/config.json");
    // A host failure carries its English sentence, a table key and the values for that text. The
    // error number selects the translated reason: 2 has the entry os_error_2, while 999 has none,
    // so the words in "why" are used.
    const auto readFailure = [&path](int error, const QString &why) {
        return HostError(
            QStringLiteral("failed to read %1: %2").arg(path, why), QStringLiteral("host_read_failed"),
            {{QStringLiteral("path"), path}, {QStringLiteral("why"), why}, {QStringLiteral("errno"), error}});
    };
    // The failures of the page's own parsers and calls, raised by them.
    const auto raised = [&host](const QString &failure) -> std::exception_ptr {
        using Json = nlohmann::ordered_json;
        // Whatever the parsers and checks throw is caught and handed back as a pointer, so that
        // these failures go through the same checks as those built by hand below. A name that is
        // not listed gives a null pointer.
        try {
            // Each input breaks one rule: a number where an object is due, the string "yes" where
            // a flag is due, a storage without an id, an object where a list is due. The admin
            // token text has colour codes and a line break, which the expected message no longer
            // has. The rclone call goes to a free loopback port where nothing is listening.
            if (failure == QLatin1String("drivers not an object"))
                parseDriverMap(Json(5));
            else if (failure == QLatin1String("driver flag not a flag"))
                parseDriverMap(Json::parse(R"({"Local":{"common":[{"name":"root","required":"yes"}]}})"));
            else if (failure == QLatin1String("storage without id"))
                parseStorageList(Json::parse(R"({"content":[{"id":1},{"mount_path":"/a"}]})"));
            else if (failure == QLatin1String("storage content not a list"))
                parseStorageList(Json::parse(R"({"content":{}})"));
            else if (failure == QLatin1String("no admin token"))
                checkedAdminToken(QString());
            else if (failure == QLatin1String("no admin token, said"))
                checkedAdminToken(QStringLiteral("\x1b[31mFATA\x1b[0m failed to open the database\n"));
            else if (failure == QLatin1String("rclone control not listening"))
                return test::settle(callRcloneControl(host.parts(), -1,
                                                      newRcloneControl(host.system.freeLoopbackPort()),
                                                      QStringLiteral("core/stats")))
                    .exception;
            else
                return {};
        } catch (...) {
            // current_exception keeps the exception alive after this handler ends, with its own
            // type, key and values.
            return std::current_exception();
        }
        // Reached when a parser accepts its input without throwing. The null pointer then leads to
        // the last branch below, and the comparison of the texts fails.
        return {};
    };
    std::exception_ptr thrown = raised(failure);
    // Wraps one failure in another. The message gets the inner failure as English text, while
    // failureValue passes it on as a value that can itself be translated. That is how the zh-CN
    // row reads Chinese on both sides of the second colon.
    const auto mountFailed = [](const std::exception &why) {
        return std::make_exception_ptr(PageError(QStringLiteral("the mount failed: ") + failureText(why),
                                                 QStringLiteral("error_mount_failed"),
                                                 {{QStringLiteral("why"), failureValue(why)}}));
    };
    // The empty branch keeps a failure that was already raised from being replaced by one of those
    // below.
    if (thrown) {
        // raised by the page itself
    } else if (failure == QLatin1String("mount failed, host unreachable")) {
        // The why_key names a text for the reason. The tables say "the connection was refused"
        // where the message itself says "Connection refused", so the translated and the plain
        // English wording differ here.
        thrown = mountFailed(HostError(QStringLiteral("Connection refused"), QStringLiteral("host_unreachable"),
                                       {{QStringLiteral("address"), QStringLiteral("127.0.0.1:5572")},
                                        {QStringLiteral("why"), QStringLiteral("Connection refused")},
                                        {QStringLiteral("why_key"), QStringLiteral("net_refused")}}));
    } else if (failure == QLatin1String("mount failed, not mounted")) {
        // The inner failure is a PageError this time, so wrapping is checked for both failure
        // types. The path is a value and stays the same in both languages.
        thrown =
            mountFailed(PageError(QStringLiteral("/home/u/skein is not mounted"), QStringLiteral("error_mount_gone"),
                                  {{QStringLiteral("path"), QStringLiteral("/home/u/skein")}}));
    } else if (failure == QLatin1String("read")) {
        // The row expects the Chinese reason for this number, which shows that the number picks
        // the text and the English words are not simply copied.
        thrown = std::make_exception_ptr(readFailure(2, QStringLiteral("No such file or directory")));
    } else if (failure == QLatin1String("unknown errno")) {
        thrown = std::make_exception_ptr(readFailure(999, QStringLiteral("Unknown error 999")));
    } else if (failure == QLatin1String("not running")) {
        // A key without values is enough when the text has no placeholders.
        thrown = std::make_exception_ptr(
            PageError(QStringLiteral("the server is not running"), QStringLiteral("error_server_not_running")));
    } else if (failure == QLatin1String("port")) {
        // The port is passed as a number and has to appear as 5244, with no grouping of its
        // digits.
        thrown =
            std::make_exception_ptr(PageError(QStringLiteral("port 5244 is used by another program"),
                                              QStringLiteral("error_port_taken"), {{QStringLiteral("port"), 5244}}));
    } else if (failure == QLatin1String("bare")) {
        thrown = std::make_exception_ptr(PageError(QString()));
    } else {
        // No key is given, so this is the case where the message has to be shown unchanged. It
        // also receives any row name that has no branch of its own.
        thrown = std::make_exception_ptr(PageError(QStringLiteral("something odd")));
    }
    // Rethrowing a null exception_ptr is undefined, so this has to hold before the rethrows below.
    QVERIFY(thrown);
    // A copy, because the port of the rclone row is not known until the test runs.
    QString expected = shown;
    try {
        std::rethrow_exception(thrown);
    } catch (const PageError &e) {
        // The port is read from the values of the failure. isValid tells a missing entry from a
        // present one, and a row without {port} in its text is unchanged by the replacement.
        // Failures of other types go to the empty handler, because they need nothing filled in.
        if (const QVariant port = e.values().value(QStringLiteral("port")); port.isValid())
            expected.replace(QStringLiteral("{port}"), port.toString());
    } catch (...) {
    }
    // With the callback the text follows the chosen language. The call without it, further down,
    // gives the English words.
    const QString text = errorDisplayText(thrown, translate);
    QCOMPARE(text, expected);
    // Logs and diagnostics keep the English words.
    const QString english = errorDisplayText(thrown);
    // In the zh-CN rows this shows that the plain form does not pick up the active language. The
    // two words looked for are the ones that open the Chinese failure texts in the rows.
    QVERIFY2(!english.contains(QStringLiteral("错误")) && !english.contains(QStringLiteral("无法")),
             qPrintable(english));
    // A failure that has its key says it all in Chinese, but for what it names.
    try {
        // An exception_ptr gives no direct access to its object, so the failure is thrown again
        // and caught by its base class. Here the reference is needed for the casts and for
        // englishLeft.
        std::rethrow_exception(thrown);
    } catch (const std::exception &e) {
        // The pointer casts give null for the type that does not match, so the lines below can ask
        // each kind for its key.
        const auto *page = dynamic_cast<const PageError *>(&e);
        const auto *host = dynamic_cast<const HostError *>(&e);
        // An empty key marks a failure that has no table text, as in the "bare" and "unkeyed"
        // rows. Those are allowed to show English words in Chinese.
        const bool keyed = (page && !page->key().isEmpty()) || (host && !host->key().isEmpty());
        // The unknown error number is left out because it has a key and still shows the system's
        // English words by design.
        if (language == QLatin1String("zh-CN") && keyed && failure != QLatin1String("unknown errno")) {
            // If anything is left over, the test reports the whole shown text together with the
            // leftover words, which points to the value or entry that was not translated.
            const QStringList left = test::englishLeft(text, english, e);
            QVERIFY2(left.isEmpty(), qPrintable(text + QStringLiteral(" | ") + left.join(u' ')));
        }
        // The English table says what the code says, but where that is the system's own words.
        const std::function<bool(const QVariantMap &)> systemWords = [&systemWords](const QVariantMap &values) {
            // Looks for why_key at any depth, since a wrapped failure keeps its own values inside
            // the "why" entry of the outer one. For the unreachable host the outer map has no
            // why_key but the nested one does, so the answer is true. It is a std::function
            // because a lambda can't call itself by name without one.
            return std::any_of(values.cbegin(), values.cend(),
                               [&systemWords](const QVariant &value) {
                                   // A value that is not a map converts to an empty one, and so
                                   // does a map without "values". The empty map has no entries to
                                   // visit and no why_key, which ends the recursion.
                                   return systemWords(value.toMap().value(QStringLiteral("values")).toMap());
                               }) ||
                   values.contains(QStringLiteral("why_key"));
        };
        // For English the table text and the sentence written in the code have to match exactly,
        // so changing one means changing the other. The host pointer is read when page is null, so
        // each failure raised in this test has to be one of these two types.
        if (language == QLatin1String("en") && !systemWords(page ? page->values() : host->values()))
            QCOMPARE(text, english);
    }
}

// A count of one reads in the singular where the table has a "_one" text; others keep the plural.
void TestI18n::countOfOne_data()
{
    // Two keys are checked for each count, so the singular rule is shown to belong to the lookup
    // and not to one particular text.
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("storages");
    QTest::addColumn<QString>("dropped");
    // Zero takes the plural in English, so the singular depends on the count being exactly one and
    // not on it being less than two.
    QTest::newRow("en 0") << "en" << 0 << "0 storages"
                          << "0 earlier lines were dropped";
    // The count 1 selects the entries storage_count_n_one and log_lines_dropped_one. The verb
    // changes along with the noun: "line was" instead of "lines were".
    QTest::newRow("en 1") << "en" << 1 << "1 storage"
                          << "1 earlier line was dropped";
    QTest::newRow("en 2") << "en" << 2 << "2 storages"
                          << "2 earlier lines were dropped";
    // The Chinese sentence has the same form for 1 and 3. The table still holds the "_one" keys,
    // because both tables must have the same keys.
    QTest::newRow("zh 1") << "zh-CN" << 1 << "1 个存储"
                          << "之前的 1 行已丢弃";
    QTest::newRow("zh 3") << "zh-CN" << 3 << "3 个存储"
                          << "之前的 3 行已丢弃";
}

// The caller passes the plain key and the count, and translate decides between the two forms.
void TestI18n::countOfOne()
{
    QFETCH(QString, language);
    QFETCH(int, count);
    QFETCH(QString, storages);
    QFETCH(QString, dropped);
    QTemporaryDir dir;
    test::LightHost host(pathsIn(dir));
    Preferences prefs(host);
    I18n i18n(host, prefs);
    i18n.setLanguage(language);
    // The one value does two jobs: it selects the singular text and it fills the number into that
    // text. It has to be passed under the name "count".
    const QVariantMap values{{QStringLiteral("count"), count}};
    QCOMPARE(i18n.translate(QStringLiteral("storage_count_n"), values), storages);
    // The same map serves both keys, as translate takes the values without changing them.
    QCOMPARE(i18n.translate(QStringLiteral("log_lines_dropped"), values), dropped);
}

// Starts the tests with a QCoreApplication, so they run without a display. The include that
// follows brings in the moc output, which is needed here because a class with Q_OBJECT is declared
// in a source file and not in a header.
QTEST_GUILESS_MAIN(TestI18n)
#include "tst_i18n.moc"
