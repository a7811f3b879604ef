/*
 * Keeps the page's values in memory and rewrites the whole JSON file at each change. The
 * constructor loads the file once, and reads are then answered from the map. A change builds a new
 * map, saves it, and replaces the current one only when the save did not throw. The separate key
 * list gives the file its order.
 */
#include "localstorage.h"

#include "atomicfile.h"
#include "host.h"
#include "hostlog.h"
#include "platform.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace skein {

LocalStorage::LocalStorage(QString file) : m_file(std::move(file))
{
    load();
}

std::optional<QString> LocalStorage::get(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

void LocalStorage::set(const QString &key, const QString &value)
{
    // A missing key also yields an empty string from value(), so contains() is needed for a first
    // store of "" to be written.
    if (m_values.value(key) == value && m_values.contains(key))
        return;
    QMap<QString, QString> next = m_values;
    next.insert(key, value);
    // Must come before save(), which walks m_order and would leave out a key not listed there.
    if (!m_order.contains(key))
        m_order.append(key);
    save(next);
    m_values = std::move(next);
}

void LocalStorage::remove(const QString &key)
{
    if (!m_values.contains(key))
        return;
    QMap<QString, QString> next = m_values;
    next.remove(key);
    // The key is still in m_order here; save() skips it because the new map lacks it.
    save(next);
    m_values = std::move(next);
    m_order.removeAll(key);
}

void LocalStorage::load()
{
    QFile file(m_file);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcHost) << "local storage unreadable, starting empty:" << m_file << file.errorString();
        return;
    }
    const QByteArray bytes = file.readAll();
    // With exceptions turned off, a parse error gives a discarded value; an empty file ends up
    // there too.
    const auto doc = nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        // Keep the damaged file for inspection; it is replaced only by the next change.
        const QString copy = m_file + QStringLiteral(".corrupt");
        // QFile::copy refuses to overwrite, so an earlier copy has to go first.
        QFile::remove(copy);
        QFile::copy(m_file, copy);
        qCWarning(lcHost) << "local storage is corrupt, starting empty; a copy is in" << copy;
        return;
    }
    for (const auto &[key, value] : doc.items()) {
        if (!value.is_string()) {
            qCWarning(lcHost) << "local storage: ignoring non-text value of" << key.c_str();
            continue;
        }
        const QString k = QString::fromStdString(key);
        m_order.append(k);
        m_values.insert(k, QString::fromStdString(value.get<std::string>()));
    }
}

void LocalStorage::save(const QMap<QString, QString> &values)
{
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const QString &key : std::as_const(m_order))
        if (values.contains(key))
            doc[key.toStdString()] = values.value(key).toStdString();
    const std::string text = doc.dump(2) + "\n";

    platform::makePrivateFolder(QFileInfo(m_file).absolutePath());
    const QString error = writeFileAtomically(m_file, QByteArray::fromStdString(text));
    if (!error.isEmpty())
        throw HostError(QStringLiteral("failed to write local storage %1: %2").arg(m_file, error));
}

} // namespace skein
