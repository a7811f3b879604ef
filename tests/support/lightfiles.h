#pragma once

// The light double of the host's files: the data folder as it is, and local storage as one JSON
// object of string values in a file, written whole at every change. A value the page cannot read is
// copied beside that file as the real host does; a damaged storage file itself is the real host's
// business (its suites and the whole-program ones test it).

#include "files.h"
#include "hosterror.h"

#include <QMap>

namespace skein::test {

class LightFiles final : public Files {
    Q_OBJECT
public:
    LightFiles(QString dataDir, QString storageFile);

    QString readTextFile(const QString &path) override;
    void writeTextFile(const QString &path, const QString &contents) override;
    QString dataDir() override { return m_dataDir; }
    QString joinPath(const QString &a, const QString &b) override;
    std::optional<QString> storageGet(const QString &key) override;
    void storageSet(const QString &key, const QString &value) override;
    void storageRemove(const QString &key) override;
    QStringList storageKeys() override { return m_order; }
    QList<UnreadableValue> unreadableStorage() override { return m_unreadable; }
    UnreadableValue keepUnreadable(const QString &key, bool inPart, int kept) override;

private:
    void save(const QMap<QString, QString> &values, const QStringList &order);

    QString m_dataDir;
    QString m_storageFile;
    QMap<QString, QString> m_values;
    QStringList m_order;
    QList<UnreadableValue> m_unreadable;
};

} // namespace skein::test
