#pragma once

#include "host.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace skein {

/*! \brief The page's local storage: string values by key in one owner-only JSON file, written
    through at every change so a crash right after a write loses nothing.

    A file that cannot be read whole is copied beside itself first (see keepUnreadable()), and what
    could be read of it is used: the members before the first fault of a cut or damaged file. */
class LocalStorage {
public:
    explicit LocalStorage(QString file);

    std::optional<QString> get(const QString &key) const;
    /*! \brief Throws HostError when the file cannot be written (the value is not kept then). */
    void set(const QString &key, const QString &value);
    void remove(const QString &key);
    /*! \brief The keys, in the order they were first stored. */
    QStringList keys() const { return m_order; }

    /*! \brief What could not be read: the file (key empty) as found at load, then each value reported. */
    QList<UnreadableValue> unreadable() const { return m_unreadable; }
    /*! \brief Copies the value of \a key beside the file and lists it; once per key and run. */
    UnreadableValue keepUnreadable(const QString &key, bool inPart, int kept);

private:
    void load();
    void save(const QMap<QString, QString> &values);
    // Copies \a bytes beside the file under a name made of \a tag and the time; reuses a copy of the
    // same bytes. Sets copy or copyError of \a entry.
    void keepCopy(const QByteArray &bytes, const QString &tag, UnreadableValue &entry) const;

    QString m_file;
    QStringList m_order; // keys in the order they were first stored, so the file reads stably
    QMap<QString, QString> m_values;
    QList<UnreadableValue> m_unreadable;
};

} // namespace skein
