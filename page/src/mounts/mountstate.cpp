#include "mountstate.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace skein {

using nlohmann::ordered_json;

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

ordered_json recordToJson(const MountRecord &record, const StoredRun &run)
{
    ordered_json child = nullptr;
    ordered_json command = nullptr;
    if (run.pid != 0) {
        child = ordered_json{{"pid", run.pid}};
        command = ordered_json{{"entry", "binaries/rclone"}, {"process", run.process}};
    }
    ordered_json logs = ordered_json::array();
    for (const QString &line : run.log)
        logs.push_back(utf8(line));
    const MountSettings &settings = record.settings;
    return ordered_json{{"id", utf8(record.id)},
                        {"src", utf8(settings.src)},
                        {"dst", utf8(settings.dst)},
                        {"mountOnStart", settings.mountOnStart},
                        {"networkMode", settings.networkMode},
                        {"cacheMode", utf8(settings.cacheMode)},
                        {"customArgs", utf8(settings.customArgs)},
                        {"bwLimit", utf8(settings.bwLimit)},
                        {"allowNonEmpty", settings.allowNonEmpty},
                        {"child", std::move(child)},
                        {"command", std::move(command)},
                        {"logs", std::move(logs)}};
}

// A member held with another type than its own keeps the default and marks the value damaged; null
// counts as absent (a null cacheMode is "off").
void readString(const ordered_json &object, const char *name, QString &field, bool &damaged)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return;
    if (it->is_string())
        field = QString::fromStdString(it->get<std::string>());
    else
        damaged = true;
}

void readBool(const ordered_json &object, const char *name, bool &field, bool &damaged)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return;
    if (it->is_boolean())
        field = it->get<bool>();
    else
        damaged = true;
}

MountRecord recordFromJson(const ordered_json &object, bool &damaged)
{
    // Runtime members are not read back: nothing of a previous run's processes is alive.
    MountRecord record;
    readString(object, "id", record.id, damaged);
    if (record.id.isEmpty()) {
        // Every operation finds a mount by its id: one without is given one of its own.
        record.id = newMountId();
        damaged = true;
    }
    MountSettings &settings = record.settings;
    readString(object, "src", settings.src, damaged);
    readString(object, "dst", settings.dst, damaged);
    readBool(object, "mountOnStart", settings.mountOnStart, damaged);
    readBool(object, "networkMode", settings.networkMode, damaged);
    readString(object, "cacheMode", settings.cacheMode, damaged);
    readString(object, "customArgs", settings.customArgs, damaged);
    readString(object, "bwLimit", settings.bwLimit, damaged);
    readBool(object, "allowNonEmpty", settings.allowNonEmpty, damaged);
    return record;
}

// What a JSON text holds up to its first fault. The containers still open there stay in `open`,
// outermost first, each with the member it was reading.
class PartialJson {
public:
    struct Open {
        ordered_json value;
        std::string key;
    };
    static constexpr std::size_t maxDepth = 64;

    std::vector<Open> open;
    ordered_json root;

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(ordered_json::number_integer_t value) { return put(value); }
    bool number_unsigned(ordered_json::number_unsigned_t value) { return put(value); }
    bool number_float(ordered_json::number_float_t value, const ordered_json::string_t &) { return put(value); }
    bool string(ordered_json::string_t &value) { return put(std::move(value)); }
    bool binary(ordered_json::binary_t &) { return false; }
    bool start_object(std::size_t) { return enter(ordered_json::object()); }
    bool start_array(std::size_t) { return enter(ordered_json::array()); }
    bool key(ordered_json::string_t &key)
    {
        open.back().key = key;
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

    // Closes what is still open where it stands, leaving out each container \a keep refuses (it is
    // told its depth and the containers around it).
    ordered_json finish(const std::function<bool(std::size_t, const Open &, const std::vector<Open> &)> &keep)
    {
        while (!open.empty()) {
            Open top = std::move(open.back());
            open.pop_back();
            if (keep(open.size(), top, open))
                put(std::move(top.value));
        }
        return std::move(root);
    }

private:
    bool enter(ordered_json container)
    {
        open.push_back({std::move(container), {}});
        return open.size() <= maxDepth;
    }
    bool close()
    {
        ordered_json value = std::move(open.back().value);
        open.pop_back();
        return put(std::move(value));
    }
    bool put(ordered_json value)
    {
        if (open.empty()) {
            root = std::move(value);
            return true;
        }
        Open &top = open.back();
        if (top.value.is_object())
            top.value[top.key] = std::move(value);
        else
            top.value.push_back(std::move(value));
        return true;
    }
};

// The record being written at a cut counts only when its settings all were: the runtime members
// (child, command, logs) follow them in the stored form.
bool keepAtCut(std::size_t depth, const PartialJson::Open &container, const std::vector<PartialJson::Open> &around)
{
    const bool record = depth == 3 && around[0].key == "state" && around[1].key == "mounts" &&
                        around[2].value.is_array() && container.value.is_object();
    if (!record)
        return true;
    for (const char *runtime : {"child", "command", "logs"})
        if (container.key == runtime || container.value.contains(runtime))
            return true;
    return false;
}

} // namespace

QString mountStateToStored(const MountState &state, const QList<StoredRun> &runs)
{
    ordered_json mounts = ordered_json::array();
    for (qsizetype i = 0; i < state.mounts.size(); ++i)
        mounts.push_back(recordToJson(state.mounts.at(i), runs.value(i)));
    const ordered_json stored{
        {"state", ordered_json{{"mounts", std::move(mounts)}, {"showPrerequisites", state.showPrerequisites}}},
        {"version", 0}};
    // Replace, not throw: a log line may carry bytes that are not valid UTF-8.
    return QString::fromStdString(stored.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

MountStateRead readMountState(const std::optional<QString> &stored)
{
    MountStateRead read;
    if (!stored)
        return read;
    const auto unreadable = [] { return MountStateRead{MountState{}, StoredReading::Unreadable}; };
    const std::string text = stored->toStdString();
    PartialJson partial;
    bool damaged = !ordered_json::sax_parse(text, &partial);
    const ordered_json root = damaged ? partial.finish(keepAtCut) : std::move(partial.root);
    if (!root.is_object())
        return unreadable();
    // Written by another version of the program: none of it is understood here.
    if (const auto version = root.find("version"); version != root.end() && version->is_number() && *version != 0)
        return unreadable();
    const auto saved = root.find("state");
    if (saved == root.end())
        return damaged ? unreadable() : read;
    if (!saved->is_object())
        return unreadable();
    bool anything = false;
    if (const auto mounts = saved->find("mounts"); mounts != saved->end()) {
        if (!mounts->is_array())
            damaged = true;
        else
            for (const ordered_json &item : *mounts) {
                if (item.is_object())
                    read.state.mounts.append(recordFromJson(item, damaged));
                else
                    damaged = true;
            }
        anything = !read.state.mounts.isEmpty();
    }
    if (const auto show = saved->find("showPrerequisites"); show != saved->end() && show->is_boolean())
        anything = true;
    readBool(*saved, "showPrerequisites", read.state.showPrerequisites, damaged);
    if (damaged)
        read.reading = anything ? StoredReading::InPart : StoredReading::Unreadable;
    if (read.reading == StoredReading::Unreadable)
        read.state = MountState{};
    return read;
}

MountState mountStateFromStored(const std::optional<QString> &stored)
{
    return readMountState(stored).state;
}

} // namespace skein
