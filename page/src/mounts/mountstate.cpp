#include "mountstate.h"

#include <nlohmann/json.hpp>

namespace skein {

using nlohmann::ordered_json;

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

ordered_json recordToJson(const MountRecord &record)
{
    ordered_json child = nullptr;
    ordered_json command = nullptr;
    if (record.mounted()) {
        child = ordered_json{{"pid", record.pid}};
        command = ordered_json{{"entry", "binaries/rclone"}, {"process", record.logOwner}};
    }
    ordered_json logs = ordered_json::array();
    for (const QString &line : record.logs)
        logs.push_back(utf8(line));
    return ordered_json{{"id", utf8(record.id)},
                        {"src", utf8(record.src)},
                        {"dst", utf8(record.dst)},
                        {"mountOnStart", record.mountOnStart},
                        {"networkMode", record.networkMode},
                        {"cacheMode", utf8(record.cacheMode)},
                        {"customArgs", utf8(record.customArgs)},
                        {"child", std::move(child)},
                        {"command", std::move(command)},
                        {"logs", std::move(logs)}};
}

void readString(const ordered_json &object, const char *name, QString &field)
{
    const auto it = object.find(name);
    if (it != object.end() && it->is_string())
        field = QString::fromStdString(it->get<std::string>());
}

void readBool(const ordered_json &object, const char *name, bool &field)
{
    const auto it = object.find(name);
    if (it != object.end() && it->is_boolean())
        field = it->get<bool>();
}

MountRecord recordFromJson(const ordered_json &object)
{
    // Runtime members are not read back: nothing of a previous run's processes is alive.
    MountRecord record;
    readString(object, "id", record.id);
    readString(object, "src", record.src);
    readString(object, "dst", record.dst);
    readBool(object, "mountOnStart", record.mountOnStart);
    readBool(object, "networkMode", record.networkMode);
    readString(object, "cacheMode", record.cacheMode);
    readString(object, "customArgs", record.customArgs);
    return record;
}

} // namespace

QString mountStateToStored(const MountState &state)
{
    ordered_json mounts = ordered_json::array();
    for (const MountRecord &record : state.mounts)
        mounts.push_back(recordToJson(record));
    const ordered_json stored{
        {"state", ordered_json{{"mounts", std::move(mounts)}, {"showPrerequisites", state.showPrerequisites}}},
        {"version", 0}};
    // Replace, not throw: a log line may carry bytes that are not valid UTF-8.
    return QString::fromStdString(stored.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

MountState mountStateFromStored(const std::optional<QString> &stored)
{
    MountState state;
    if (!stored)
        return state;
    const ordered_json root = ordered_json::parse(stored->toStdString(), nullptr, false);
    if (!root.is_object())
        return state;
    if (const auto version = root.find("version"); version != root.end() && version->is_number() && *version != 0)
        return state;
    const auto saved = root.find("state");
    if (saved == root.end() || !saved->is_object())
        return state;
    if (const auto mounts = saved->find("mounts"); mounts != saved->end() && mounts->is_array()) {
        for (const ordered_json &item : *mounts)
            if (item.is_object())
                state.mounts.append(recordFromJson(item));
    }
    readBool(*saved, "showPrerequisites", state.showPrerequisites);
    return state;
}

} // namespace skein
