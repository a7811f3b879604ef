/*
 * Reads and writes text files under a data folder and keeps a string store in memory, mirrored to
 * one JSON file. The constructor loads the store; reads are then answered from memory, and each
 * change is written to disk before memory takes it over. m_values holds the values and m_order the
 * sequence of keys, so the two have to change together. Failed reads and writes surface as
 * HostError, except in keepUnreadable(), which reports the error in its result.
 */
#include "lightfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

namespace skein::test {

LightFiles::LightFiles(QString dataDir, QString storageFile)
    : m_dataDir(std::move(dataDir)), m_storageFile(std::move(storageFile))
{
    QDir().mkpath(m_dataDir);
    QDir().mkpath(QFileInfo(m_storageFile).absolutePath());
    QFile file(m_storageFile);
    // No file yet simply means an empty store.
    if (!file.open(QIODevice::ReadOnly))
        return;
    // With exceptions turned off, bad JSON yields a discarded value, which fails the object test
    // below and leaves the store empty.
    const auto json = nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    if (!json.is_object())
        return;
    for (const auto &[key, value] : json.items()) {
        if (!value.is_string())
            continue;
        m_order << QString::fromStdString(key);
        m_values.insert(m_order.last(), QString::fromStdString(value.get<std::string>()));
    }
}

QString LightFiles::readTextFile(const QString &path)
{
    // A relative path is taken from the data folder; an absolute one is used as it is.
    QFile file(QDir(m_dataDir).absoluteFilePath(path));
    if (!file.open(QIODevice::ReadOnly))
        throw HostError(QStringLiteral("failed to read %1: %2").arg(path, file.errorString()));
    return QString::fromUtf8(file.readAll());
}

void LightFiles::writeTextFile(const QString &path, const QString &contents)
{
    // Owner-only from the start: the page's files hold the rclone token.
    const QString target = QDir(m_dataDir).absoluteFilePath(path);
    QSaveFile file(target);
    // The chain stops at the first failure. Without a commit, QSaveFile drops its temporary file
    // and the target keeps its former contents.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(contents.toUtf8()) < 0 || !file.commit())
        throw HostError(QStringLiteral("failed to write %1: %2").arg(path, file.errorString()));
}

QString LightFiles::joinPath(const QString &a, const QString &b)
{
    // Resolves dots and doubled slashes: "/a/b" with "../c" gives "/a/c". An absolute b is still
    // appended to a.
    return QDir::cleanPath(a + u'/' + b);
}

std::optional<QString> LightFiles::storageGet(const QString &key)
{
    const auto it = m_values.constFind(key);
    // An absent key gives nullopt, which differs from a stored empty string.
    return it == m_values.cend() ? std::nullopt : std::optional<QString>(*it);
}

void LightFiles::save(const QMap<QString, QString> &values, const QStringList &order)
{
    // Starting from an explicit object makes an empty store come out as {} and not as null.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const QString &key : order)
        json[key.toStdString()] = values.value(key).toStdString();
    QSaveFile file(m_storageFile);
    const QByteArray bytes = QByteArray::fromStdString(json.dump());
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw HostError(QStringLiteral("failed to write %1: %2").arg(m_storageFile, file.errorString()));
}

void LightFiles::storageSet(const QString &key, const QString &value)
{
    // Work is done on copies, so when save() throws, memory still matches the file.
    QMap<QString, QString> values = m_values;
    QStringList order = m_order;
    // A known key keeps its place in the order; only a new one goes to the end.
    if (!values.contains(key))
        order << key;
    values.insert(key, value);
    save(values, order);
    m_values = values;
    m_order = order;
}

void LightFiles::storageRemove(const QString &key)
{
    // Removing an unknown key does not touch the file.
    if (!m_values.contains(key))
        return;
    QMap<QString, QString> values = m_values;
    QStringList order = m_order;
    values.remove(key);
    order.removeAll(key);
    save(values, order);
    m_values = values;
    m_order = order;
}

UnreadableValue LightFiles::keepUnreadable(const QString &key, bool inPart, int kept)
{
    // One entry per key: a repeated call returns the first result, whatever inPart and kept say
    // now, and makes no second copy.
    for (const UnreadableValue &known : std::as_const(m_unreadable))
        if (known.key == key)
            return known;
    UnreadableValue entry{key, inPart, kept, {}, {}};
    // For storage.json and the key "tabs" the name is storage.json.tabs-, the UTC time, then
    // .unreadable. Passing all the strings in one arg() call keeps a percent sign in the key from
    // being replaced.
    const QString copy = QStringLiteral("%1.%2-%3.unreadable")
                             .arg(m_storageFile, key, QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd-HHmmss"));
    QSaveFile file(copy);
    const QByteArray bytes = m_values.value(key).toUtf8();
    // A failed copy does not throw; copyError carries the reason and copy stays empty.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        entry.copy = copy;
    else
        entry.copyError = file.errorString();
    m_unreadable << entry;
    return entry;
}

} // namespace skein::test
