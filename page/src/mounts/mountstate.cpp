#include "mountstate.h"

#include <nlohmann/json.hpp>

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
    MountSettings &settings = record.settings;
    readString(object, "src", settings.src);
    readString(object, "dst", settings.dst);
    readBool(object, "mountOnStart", settings.mountOnStart);
    readBool(object, "networkMode", settings.networkMode);
    readString(object, "cacheMode", settings.cacheMode);
    readString(object, "customArgs", settings.customArgs);
    readString(object, "bwLimit", settings.bwLimit);
    readBool(object, "allowNonEmpty", settings.allowNonEmpty);
    return record;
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
