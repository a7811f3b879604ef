/*
 * Builds a fixed catalogue that describes each driver's settings as JSON. Every entry has three
 * parts: "common" fields shared by the drivers, "additional" fields of its own, and a "config"
 * block. Small Field records are turned into JSON by fieldJson and gathered by fieldList. The
 * whole catalogue is built once, on first use, and findDriver looks names up in that same object.
 */
#include "drivers.h"

namespace skein::dev {

namespace {

// One setting, filled by position in the tables below, so reordering or inserting members silently
// shifts their values. Only name and type are mandatory.
struct Field {
    const char *name;
    const char *type;
    // A null pointer leaves the key out of the JSON, while "" is written as an empty default; the
    // two are not interchangeable. Defaults are text even for numbers and booleans, such as "30"
    // or "false".
    const char *defaultValue = nullptr;
    const char *options = nullptr;
    bool required = false;
    bool readonly = false;
    const char *help = nullptr;
};

Json fieldJson(const Field &f)
{
    Json j = {{"name", f.name}, {"type", f.type}};
    if (f.defaultValue)
        j["default"] = f.defaultValue;
    if (f.options)
        j["options"] = f.options;
    // Both flags are written even when false, unlike the optional texts around them.
    j["required"] = f.required;
    j["readonly"] = f.readonly;
    if (f.help)
        j["help"] = f.help;
    return j;
}

// Keeps the order of the braces, because the result is an array; an empty list would give []
// rather than null.
Json fieldList(std::initializer_list<Field> fields)
{
    Json list = Json::array();
    for (const Field &f : fields)
        list.push_back(fieldJson(f));
    return list;
}

// The drivers differ here only in their choice of webdav_policy, so that pair is passed in. The
// default must be one of the comma-separated options; nothing checks this.
Json commonFields(const char *webdavPolicyOptions, const char *webdavPolicyDefault)
{
    return fieldList({
        {"mount_path", "string", nullptr, nullptr, true, false,
         "The path you want to mount to, it is unique and cannot be repeated"},
        {"order", "number", "0", nullptr, false, false, "use to sort"},
        {"remark", "text"},
        {"cache_expiration", "number", "30", nullptr, true, false, "The cache expiration time for this storage"},
        {"web_proxy", "bool", "false"},
        {"webdav_policy", "select", webdavPolicyDefault, webdavPolicyOptions, true},
        {"proxy_range", "bool", "false", nullptr, false, false, "Need to enable proxy"},
        {"down_proxy_url", "text"},
        {"down_proxy_sign", "bool", "true"},
        {"order_by", "select", "", "name,size,modified"},
        {"order_direction", "select", "", "asc,desc"},
        {"extract_folder", "select", "", "front,back"},
        {"disable_index", "bool", "false"},
        {"enable_sign", "bool", "false"},
    });
}

// no_cache is not a parameter: it follows onlyLocal, so Local gets true for both and the other
// drivers get false. An empty alert is still written as a key.
Json driverConfig(const char *name, bool localSort, bool onlyLocal, const char *alert)
{
    return {{"name", name},       {"local_sort", localSort}, {"only_local", onlyLocal}, {"no_cache", onlyLocal},
            {"no_upload", false}, {"default_root", "/"},     {"alert", alert}};
}

// The key of each entry is repeated as the name inside its "config"; the two must be changed
// together, since findDriver goes by the key alone.
Json buildDriverList()
{
    Json drivers = Json::object();
    // Listed in this order on purpose (not alphabetical): clients must keep the server's order.
    drivers["Local"] = {
        {"common", commonFields("native_proxy,use_proxy_url", "native_proxy")},
        {"additional", fieldList({
                           {"root_folder_path", "string", nullptr, nullptr, true, false,
                            "An absolute path of a folder on this machine"},
                           {"thumbnail", "bool", "false", nullptr, false, false, "enable thumbnail"},
                           {"thumb_cache_folder", "string", ""},
                           {"show_hidden", "bool", "True", nullptr, false, false, "show hidden directories and files"},
                           {"mkdir_perm", "string", "777"},
                           {"thumb_quality", "float", "0.8", nullptr, false, false, "between 0 and 1"},
                       })},
        {"config", driverConfig("Local", true, true, "")},
    };
    // Unlike Local, the remote drivers also offer 302_redirect; here it is the default as well.
    drivers["WebDAV"] = {
        {"common", commonFields("302_redirect,use_proxy_url,native_proxy", "302_redirect")},
        {"additional", fieldList({
                           {"vendor", "select", "other", "sharepoint,other", true},
                           {"address", "string", nullptr, nullptr, true},
                           {"username", "string", nullptr, nullptr, true},
                           {"password", "string", nullptr, nullptr, true},
                           {"root_folder_path", "string", "/", nullptr, true},
                           {"tls_insecure_skip_verify", "bool", "false"},
                       })},
        {"config", driverConfig("WebDAV", true, false, "")},
    };
    // FTP shares the option list of WebDAV but defaults to native_proxy. Its encoding options
    // begin with a comma, which makes the empty string, the default, the first choice.
    drivers["FTP"] = {
        {"common", commonFields("302_redirect,use_proxy_url,native_proxy", "native_proxy")},
        {"additional", fieldList({
                           {"address", "string", nullptr, nullptr, true, false, "host:port"},
                           {"encoding", "select", "", ",GBK,GB18030,Shift_JIS", false, false, "Empty for UTF-8"},
                           {"username", "string"},
                           {"password", "string"},
                           {"root_folder_path", "string", "/", nullptr, true},
                           {"timeout", "float", "10.5", nullptr, false, false, "seconds"},
                       })},
        {"config",
         driverConfig("FTP", true, false,
                      "This server keeps FTP storages but does not connect to them; use Local to serve files.")},
    };
    // format_version is the one field in the catalogue marked read-only.
    drivers["Alias"] = {
        {"common", commonFields("302_redirect,use_proxy_url,native_proxy", "302_redirect")},
        {"additional", fieldList({
                           {"paths", "text", nullptr, nullptr, true, false, "One path per line"},
                           {"protect_same_name", "bool", "true", nullptr, true, false,
                            "Protects same-name files from deletion or renaming"},
                           {"format_version", "string", "1", nullptr, false, true, "Fixed by this server"},
                       })},
        {"config", driverConfig("Alias", true, false, "")},
    };
    return drivers;
}

} // namespace

// A function-local static is initialised once even when several connection threads arrive
// together, and being const it can then be read without a lock.
const Json &driverList()
{
    static const Json drivers = buildDriverList();
    return drivers;
}

// The pointer leads into the static catalogue, so callers neither free it nor need to copy it. The
// lookup is exact, so "local" does not find "Local".
const Json *findDriver(const std::string &name)
{
    const Json &drivers = driverList();
    auto it = drivers.find(name);
    return it == drivers.end() ? nullptr : &*it;
}

} // namespace skein::dev
