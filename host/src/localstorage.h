#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace skein {

/*! \brief The page's local storage: string values by key in one owner-only JSON file, written
    through at every change so a crash right after a write loses nothing. */
class LocalStorage {
public:
    explicit LocalStorage(QString file);

    std::optional<QString> get(const QString &key) const;
    /*! \brief Throws HostError when the file cannot be written (the value is not kept then). */
    void set(const QString &key, const QString &value);
    void remove(const QString &key);
    /*! \brief The keys, in the order they were first stored. */
    QStringList keys() const { return m_order; }

private:
    void load();
    void save(const QMap<QString, QString> &values);

    QString m_file;
    QStringList m_order; // keys in the order they were first stored, so the file reads stably
    QMap<QString, QString> m_values;
};

} // namespace skein
