/*
 * Holds text values in memory and mirrors them to one JSON file. The file is read once, on
 * construction; after that reads are answered from m_values, and a change is written to the file
 * first and taken into m_values only when that succeeded. Content that cannot be read whole goes
 * through keepCopy(), so a copy is attempted before a later save replaces the file, and the
 * outcome is listed in m_unreadable.
 */
#include "localstorage.h"

#include "atomicfile.h"
#include "hostlog.h"
#include "platform.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace skein {

namespace {

using json = nlohmann::ordered_json;

// The members of a storage file up to its first fault: a file cut short by a crash, or damaged
// further on, still gives every setting written before the damage.
class MemberReader {
public:
    // A 65th open level makes the start callback return false, which ends the parse there; the
    // members read before it are kept.
    static constexpr int maxDepth = 64;

    // In file order, with repeated keys still in it; load() settles those.
    std::vector<std::pair<std::string, std::string>> members;
    int skipped = 0; // members whose value is no text
    // Stays false for a file whose outermost value is no object, which load() then treats as
    // corrupt.
    bool objectRoot = false;

    // These callbacks are called by sax_parse(); returning false from one of them stops the parse
    // and makes sax_parse() return false.
    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(json::number_integer_t) { return scalar(); }
    bool number_unsigned(json::number_unsigned_t) { return scalar(); }
    bool number_float(json::number_float_t, const json::string_t &) { return scalar(); }
    bool binary(json::binary_t &) { return scalar(); }
    // Depth 1 is directly inside the root object. From {"a":"x","b":{"c":"y"}} the reader takes a
    // = "x", counts b as skipped and passes over c, which lies at depth 2. A bare text as the
    // whole document arrives at depth 0 and stops the parse.
    bool string(json::string_t &value)
    {
        if (m_depth == 1)
            members.emplace_back(std::move(m_key), std::move(value));
        return m_depth > 0;
    }
    bool key(json::string_t &key)
    {
        if (m_depth == 1)
            m_key = key;
        return true;
    }
    // The depth is tested before it is raised, so the root sees 0 and an object that is a member's
    // value sees 1. Such a value counts once, whatever it contains.
    bool start_object(std::size_t)
    {
        if (m_depth == 0)
            objectRoot = true;
        else if (m_depth == 1)
            ++skipped;
        return ++m_depth <= maxDepth;
    }
    // An array as the root is refused here, so depth 1 can only mean the inside of the root
    // object.
    bool start_array(std::size_t)
    {
        if (m_depth == 1)
            ++skipped;
        return m_depth > 0 && ++m_depth <= maxDepth;
    }
    bool end_object() { return --m_depth >= 0; }
    bool end_array() { return --m_depth >= 0; }
    // Ends the parse without an exception. A file cut off as {"a":"x","b":"y still leaves a in
    // members; b never became a complete text and is lost.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

private:
    bool scalar()
    {
        if (m_depth == 1)
            ++skipped;
        return m_depth > 0;
    }

    // The number of objects and arrays open at the moment; 0 before the root begins.
    int m_depth = 0;
    std::string m_key;
};

// A key as part of a file name.
QString fileTag(const QString &key)
{
    // Different keys can end up with the same tag: "a.b" and "a/b" both become "a_b". keepCopy()
    // copes with that by numbering names already taken.
    QString tag = key;
    for (QChar &c : tag)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'-' && c != u'_')
            c = u'_';
    return tag;
}

} // namespace

LocalStorage::LocalStorage(QString file) : m_file(std::move(file))
{
    load();
}

// An empty text is a stored value like any other; nullopt means that the key is absent.
std::optional<QString> LocalStorage::get(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

void LocalStorage::set(const QString &key, const QString &value)
{
    // value() gives an empty text for an absent key too, so contains() is needed to let an empty
    // value be stored under a new key.
    if (m_values.value(key) == value && m_values.contains(key))
        return;
    QMap<QString, QString> next = m_values;
    next.insert(key, value);
    if (!m_order.contains(key))
        m_order.append(key);
    // Throws when the file cannot be written, which leaves m_values as it was.
    save(next);
    m_values = std::move(next);
}

void LocalStorage::remove(const QString &key)
{
    if (!m_values.contains(key))
        return;
    QMap<QString, QString> next = m_values;
    next.remove(key);
    // The key is still in m_order here; save() leaves it out because the new map lacks it. It goes
    // from m_order only once the file is written.
    save(next);
    m_values = std::move(next);
    m_order.removeAll(key);
}

void LocalStorage::load()
{
    QFile file(m_file);
    // No file is the normal state of a first start and is not reported.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcHost) << "local storage unreadable, starting empty:" << m_file << file.errorString();
        return;
    }
    const QByteArray bytes = file.readAll();
    MemberReader reader;
    const bool parsed = json::sax_parse(bytes.begin(), bytes.end(), &reader);
    // For a repeated key the last value wins, while the key keeps the place of its first
    // appearance.
    for (auto &[key, value] : reader.members) {
        const QString k = QString::fromStdString(key);
        if (!m_values.contains(k))
            m_order.append(k);
        m_values.insert(k, QString::fromStdString(value));
    }
    // All three must hold. {"a":"x","b":5} parses, yet b is no text and would vanish at the next
    // save, so it counts as damage. An empty file fails to parse and is treated the same way.
    if (parsed && reader.objectRoot && reader.skipped == 0)
        return;
    // Kept as it is before anything is written: the next change replaces the file.
    UnreadableValue entry;
    entry.inPart = !m_values.isEmpty();
    entry.kept = int(m_values.size());
    keepCopy(bytes, QString(), entry);
    qCWarning(lcHost).noquote() << QStringLiteral("local storage is corrupt; %1 values read of it; %2")
                                       .arg(entry.kept)
                                       .arg(entry.copy.isEmpty()
                                                ? QStringLiteral("no copy could be made: ") + entry.copyError
                                                : QStringLiteral("a copy is in ") + entry.copy);
    m_unreadable.append(entry);
}

UnreadableValue LocalStorage::keepUnreadable(const QString &key, bool inPart, int kept)
{
    // A second report of a key returns the first entry unchanged, even with other arguments. The
    // empty key is left out of the search because it marks the entry load() makes for the file as
    // a whole.
    for (const UnreadableValue &known : std::as_const(m_unreadable))
        if (!key.isEmpty() && known.key == key)
            return known;
    UnreadableValue entry{key, inPart, kept, {}, {}};
    // With nothing stored under the key no copy is made, but the entry is still listed, with the
    // reason in copyError.
    if (const auto value = get(key); value && !key.isEmpty())
        keepCopy(value->toUtf8(), fileTag(key), entry);
    else
        entry.copyError = QStringLiteral("nothing is stored under \"%1\"").arg(key);
    // The value itself is never logged: it may hold a password (rclone options, a proxy).
    qCWarning(lcHost).noquote() << QStringLiteral("the stored \"%1\" could %2; %3")
                                       .arg(key,
                                            inPart ? QStringLiteral("be read only in part")
                                                   : QStringLiteral("not be read"),
                                            entry.copy.isEmpty()
                                                ? QStringLiteral("no copy could be made: ") + entry.copyError
                                                : QStringLiteral("a copy is in ") + entry.copy);
    m_unreadable.append(entry);
    return entry;
}

// For storage.json and the tag "proxy" the names begin with "storage.json.proxy.unreadable-";
// without a tag, as for the whole file, with "storage.json.unreadable-".
void LocalStorage::keepCopy(const QByteArray &bytes, const QString &tag, UnreadableValue &entry) const
{
    const QFileInfo file(m_file);
    const QDir folder = file.absoluteDir();
    const QString stem =
        file.fileName() + (tag.isEmpty() ? QString() : QLatin1Char('.') + tag) + QStringLiteral(".unreadable-");
    // The same damage found again at a later start: its copy is already there.
    for (const QFileInfo &earlier : folder.entryInfoList({stem + QLatin1Char('*')}, QDir::Files | QDir::Hidden)) {
        // Comparing sizes first means that only files of equal length are read.
        if (earlier.size() != bytes.size() || earlier.isSymLink())
            continue;
        QFile f(earlier.absoluteFilePath());
        if (f.open(QIODevice::ReadOnly) && f.readAll() == bytes) {
            entry.copy = earlier.absoluteFilePath();
            return;
        }
    }
    platform::makePrivateFolder(folder.absolutePath());
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    // The first try uses the time alone, the following ones add "-2" up to "-100".
    for (int n = 1; n <= 100; ++n) {
        const QString path = folder.filePath(stem + time + (n > 1 ? QStringLiteral("-%1").arg(n) : QString()));
        QFile copy(path);
        // NewOnly: a copy, once made, is never written again.
        if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            // The name is taken, so the next number is tried. A dangling link occupies a name
            // although exists() says no, hence the second test. Any other failure would not
            // improve with another name and ends the attempt.
            if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
                continue;
            entry.copyError = copy.errorString();
            return;
        }
        if (copy.write(bytes) != bytes.size() || !copy.flush() || !platform::syncFile(copy.handle())) {
            // The text is fetched before remove(), which may reset the error. Removing the file
            // keeps an incomplete copy from being left behind.
            entry.copyError = copy.errorString();
            copy.remove();
            return;
        }
        copy.close();
        platform::syncDirectory(folder.absolutePath());
        entry.copy = path;
        return;
    }
    entry.copyError = QStringLiteral("too many copies made in one second");
}

// Writes the whole map at every call. The keys are taken from m_order, so one that is in values
// but not in m_order would not reach the file; the ordered JSON type keeps that sequence.
void LocalStorage::save(const QMap<QString, QString> &values)
{
    json doc = json::object();
    for (const QString &key : std::as_const(m_order))
        if (values.contains(key))
            doc[key.toStdString()] = values.value(key).toStdString();
    const std::string text = doc.dump(2) + "\n";

    platform::makePrivateFolder(QFileInfo(m_file).absolutePath());
    const QString error = writeFileAtomically(m_file, QByteArray::fromStdString(text));
    if (!error.isEmpty())
        throw HostError(QStringLiteral("failed to write local storage %1: %2").arg(m_file, error),
                        QStringLiteral("host_storage_not_written"),
                        {{QStringLiteral("path"), m_file}, {QStringLiteral("why"), error}});
}

} // namespace skein
