/*
 * Turns a create request into a stored storage record and reads such records back for status lists
 * and WebDAV mounts. createStorage checks the request against the driver's two field lists,
 * normalises the mount path and, inside DataDir::updateState, assigns the id and appends the
 * record. The driver's own settings are kept as JSON text under `addition`, so storageStatus and
 * davMounts parse that text again. Status is worked out from the record and the file system at
 * each reading, and davMounts keeps the Local storages whose status is "work".
 */
#include "storages.h"

#include "drivers.h"

#include <chrono>
#include <ctime>

namespace fs = std::filesystem;

namespace skein::dev {

namespace {

// gmtime_r fills the local struct, where gmtime would share one buffer between the connection
// threads. The text has 20 characters, which fits the buffer with its NUL.
std::string nowIso()
{
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// An integer passes as "float", but 5.0 is refused for "number" because the parser keeps it as a
// floating value. A type name not listed here is checked as a string; typeWord falls back the same
// way, so the two must change together.
bool typeMatches(const std::string &type, const Json &value)
{
    if (type == "bool")
        return value.is_boolean();
    if (type == "number")
        return value.is_number_integer();
    if (type == "float")
        return value.is_number();
    return value.is_string();
}

const char *typeWord(const std::string &type)
{
    if (type == "bool")
        return "a boolean";
    if (type == "number")
        return "an integer";
    if (type == "float")
        return "a number";
    return "a string";
}

// The field's default in its own type, as a server fills a field the request left out.
Json defaultFor(const Json &field)
{
    const std::string type = field["type"];
    const std::string text = field.value("default", "");
    // stoll and stod throw on text that is no number or is out of range; the catch turns that into
    // 0 or 0.0, so the field keeps its type.
    try {
        if (type == "bool")
            return text == "true" || text == "True";
        if (type == "number")
            return text.empty() ? 0LL : std::stoll(text);
        if (type == "float")
            return text.empty() ? 0.0 : std::stod(text);
    } catch (const std::exception &) {
        return type == "float" ? Json(0.0) : Json(0);
    }
    return text;
}

bool isEmptyValue(const Json &value)
{
    return value.is_null() || (value.is_string() && value.get<std::string>().empty());
}

// Checks the request's values against the field list and fills what it left out with defaults.
void applyFields(const Json &fields, const Json &given, Json &out, const char *where)
{
    for (const Json &field : fields) {
        const std::string name = field["name"];
        const std::string type = field["type"];
        // A null counts as left out. contains() has to come first, because operator[] on a const
        // object must not be given a missing key.
        if (given.contains(name) && !given[name].is_null()) {
            if (!typeMatches(type, given[name]))
                throw ApiError{400, std::string(where) + name + " must be " + typeWord(type)};
            out[name] = given[name];
        } else {
            out[name] = defaultFor(field);
        }
        // Runs after the default is filled in, so a required field that was left out passes when
        // its default is not empty. A number without a default became 0 and passes too.
        if (field.value("required", false) && type != "bool" && isEmptyValue(out[name]))
            throw ApiError{400, name + " is required"};
    }
}

} // namespace

std::optional<std::string> normaliseMountPath(const std::string &path)
{
    std::string result;
    std::size_t start = 0;
    // Empty segments are dropped: "a//b/" splits into "a", "", "b" and "", giving "/a/b". At the
    // last segment end is the size, so start moves past it and the loop ends.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string segment = path.substr(start, end - start);
        if (segment == "." || segment == ".." || segment.find('\0') != std::string::npos ||
            segment.find('\\') != std::string::npos)
            return std::nullopt;
        if (!segment.empty())
            result += "/" + segment;
        start = end + 1;
    }
    return result.empty() ? "/" : result;
}

Json createStorage(DataDir &data, const Json &request)
{
    if (!request.is_object())
        throw ApiError{400, "the request body must be a JSON object"};
    if (!request.contains("driver") || !request["driver"].is_string() || request["driver"].get<std::string>().empty())
        throw ApiError{400, "driver is required"};
    const std::string driverName = request["driver"];
    const Json *driver = findDriver(driverName);
    if (!driver)
        throw ApiError{400, "no driver named " + driverName};
    if (!request.contains("mount_path") || !request["mount_path"].is_string() ||
        request["mount_path"].get<std::string>().empty())
        throw ApiError{400, "mount_path is required"};
    auto mountPath = normaliseMountPath(request["mount_path"].get<std::string>());
    if (!mountPath)
        throw ApiError{400, "mount_path must not contain \".\" or \"..\" segments, backslashes or NUL"};

    Json storage = {{"id", 0}, {"mount_path", *mountPath}, {"driver", driverName}};
    Json common = Json::object();
    applyFields((*driver)["common"], request, common, "");
    // The driver's common list may hold mount_path as well; the request's raw spelling must not
    // replace the normalised one set above.
    for (auto &[name, value] : common.items())
        if (name != "mount_path")
            storage[name] = value;
    if (request.contains("disabled") && !request["disabled"].is_boolean())
        throw ApiError{400, "disabled must be a boolean"};
    storage["disabled"] = request.value("disabled", false);

    Json given = Json::object();
    if (request.contains("addition") && !request["addition"].is_null()) {
        if (!request["addition"].is_string())
            throw ApiError{400, "addition must be a JSON text (a string holding a JSON object)"};
        const std::string text = request["addition"];
        // With exceptions off, parse() returns a discarded value for malformed text, so the caller
        // gets an ApiError instead of a parser exception.
        given = Json::parse(text.empty() ? "{}" : text, nullptr, false);
        if (given.is_discarded() || !given.is_object())
            throw ApiError{400, "addition is not a JSON text holding an object"};
    }
    Json addition = Json::object();
    applyFields((*driver)["additional"], given, addition, "addition.");
    if (driverName == "Local") {
        fs::path root = addition["root_folder_path"].get<std::string>();
        // With an error code the file system checks return false instead of throwing, so a folder
        // that cannot be examined is refused with a 400.
        std::error_code ec;
        if (!root.is_absolute())
            throw ApiError{400, "root folder path must be absolute: " + root.string()};
        if (!fs::exists(root, ec))
            throw ApiError{400, "root folder does not exist: " + root.string()};
        if (!fs::is_directory(root, ec))
            throw ApiError{400, "root folder is not a folder: " + root.string()};
    }
    storage["addition"] = addition.dump();
    storage["modified"] = nowIso();

    // The duplicate test and the new id use the same state the record is appended to. Ids 1, 2 and
    // 5 give 6, an empty list gives 1. A duplicate throws before anything is appended.
    data.updateState([&](Json &state) {
        if (!state.contains("storages") || !state["storages"].is_array())
            state["storages"] = Json::array();
        long long next = 1;
        for (const Json &s : state["storages"]) {
            if (s.value("mount_path", "") == *mountPath)
                throw ApiError{400, "mount path " + *mountPath + " is already used by another storage"};
            next = std::max(next, s.value("id", 0LL) + 1);
        }
        storage["id"] = next;
        state["storages"].push_back(storage);
        return true;
    });
    // Set after the record was copied into the state, so the status reaches the caller but not the
    // store.
    storage["status"] = storageStatus(storage);
    return storage;
}

std::string storageStatus(const Json &storage)
{
    if (storage.value("disabled", false))
        return "disabled";
    // Other drivers count as working without a look at their settings.
    if (storage.value("driver", "") != "Local")
        return "work";
    Json addition = Json::parse(storage.value("addition", "{}"), nullptr, false);
    if (addition.is_discarded() || !addition.is_object() || !addition.contains("root_folder_path") ||
        !addition["root_folder_path"].is_string())
        return "failed init storage: addition has no root_folder_path";
    const std::string root = addition["root_folder_path"];
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return "failed init storage: root folder " + root + " is missing or not a folder";
    return "work";
}

Json storagesWithStatus(const Json &state)
{
    Json list = Json::array();
    if (state.contains("storages") && state["storages"].is_array()) {
        // Iterates by copy, so adding the status leaves the caller's state unchanged.
        for (Json storage : state["storages"]) {
            storage["status"] = storageStatus(storage);
            list.push_back(storage);
        }
    }
    return list;
}

std::vector<DavMount> davMounts(const Json &state)
{
    std::vector<DavMount> mounts;
    for (const Json &storage : storagesWithStatus(state)) {
        // For a Local storage, "work" also proves that root_folder_path is a string, which the get
        // below relies on.
        if (storage.value("driver", "") != "Local" || storage.value("disabled", false) ||
            storage.value("status", "") != "work")
            continue;
        Json addition = Json::parse(storage.value("addition", "{}"), nullptr, false);
        auto mountPath = normaliseMountPath(storage.value("mount_path", ""));
        if (!mountPath || addition.is_discarded())
            continue;
        mounts.push_back({*mountPath, fs::path(addition["root_folder_path"].get<std::string>())});
    }
    return mounts;
}

} // namespace skein::dev
