#pragma once

// The page's own files: its data folder and its local storage of settings.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace skein {

/*! \brief A stored value that could not be read, or only in part, and the copy kept of it. Nothing
    ever writes the copy again. */
struct UnreadableValue {
    QString key;         // empty: the storage file as a whole
    bool inPart = false; // what could be read is used; only the rest falls back to defaults
    int kept = 0;        // read in part: how many of its entries (settings, mounts) were read
    QString copy;        // the copy, beside the storage file; empty when none could be made
    QString copyError;   // why no copy could be made
};

/*! \brief The page's data folder and its local storage: string values by key, persisted at once. */
class Files : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Files in dataDir(). Writes replace the file atomically and owner-only.
    /*! \brief The text of the regular file \a path in dataDir(); at most its last maxTextFileBytes.
        Opened without waiting: a FIFO or a device there fails at once with HostError, as does a
        file that cannot be read. */
    virtual QString readTextFile(const QString &path) = 0;
    static constexpr qint64 maxTextFileBytes = 16 * 1024 * 1024;
    virtual void writeTextFile(const QString &path, const QString &contents) = 0;
    virtual QString dataDir() = 0;
    virtual QString joinPath(const QString &a, const QString &b) = 0;

    // Page local storage: string values by key, persisted at once.
    virtual std::optional<QString> storageGet(const QString &key) = 0;
    virtual void storageSet(const QString &key, const QString &value) = 0;
    virtual void storageRemove(const QString &key) = 0;
    /*! \brief Every key that holds a value, in the order they were first stored. */
    virtual QStringList storageKeys() = 0;
    /*! \brief What of the storage could not be read in this run, in the order found: the file as a
        whole (found when the host started), then the values the page reported. */
    virtual QList<UnreadableValue> unreadableStorage() = 0;
    /*! \brief The page could not read the value of \a key, or only in part (\a kept of its entries):
        the value is copied beside the storage file, owner-only, under a name with the time in it, and
        listed in unreadableStorage(). A copy of the same bytes made before is named again instead of
        made anew. Never throws: when no copy can be made, copyError says why. */
    virtual UnreadableValue keepUnreadable(const QString &key, bool inPart, int kept) = 0;
};

} // namespace skein
