#pragma once

#include "api/storageform.h"

#include <QObject>

#include <QCoroTask>

namespace skein {

class ServerStore;

/*! \brief What the Storage tab shows and edits: the server's drivers and storages, the chosen
    driver and the values of its form. Kept in memory only. */
class StorageStore : public QObject {
    Q_OBJECT
public:
    explicit StorageStore(ServerStore &server, QObject *parent = nullptr);

    const DriverMap &drivers() const { return m_drivers; }
    QString selectedDriver() const { return m_selectedDriver; }
    /*! \brief The description of the selected driver; null while the drivers lack it. */
    const DriverInfo *currentDriver() const;
    const nlohmann::ordered_json &commonValues() const { return m_commonValues; }
    const nlohmann::ordered_json &additionalValues() const { return m_additionalValues; }
    const QList<StorageEntry> &storages() const { return m_storages; }
    bool loading() const { return m_loading > 0; }
    bool creating() const { return m_creating; }
    bool loadedOnce() const { return m_loadedOnce; }

    /*! \brief Fetches drivers and storages together and applies both, or nothing when either fails. */
    QCoro::Task<> loadStorageData();
    /*! \brief Shows \a name's form with its defaults; values typed before are dropped. */
    void selectDriver(const QString &name);
    void setCommonValue(const QString &field, nlohmann::ordered_json value);
    void setAdditionalValue(const QString &field, nlohmann::ordered_json value);
    /*! \brief The first required field left empty, common fields first; nothing when the form is complete. */
    std::optional<DriverField> missingField() const;
    /*! \brief Sends the form as a new storage for the selected driver. */
    QCoro::Task<> addStorage();

Q_SIGNALS:
    /*! \brief The form's fields or their values were replaced (another driver, or its description changed). */
    void formChanged();
    void driversChanged();
    void storagesChanged();
    void loadingChanged(bool loading);
    void creatingChanged(bool creating);
    void loadedOnceChanged(bool loadedOnce);

private:
    void setLoading(int count);

    ServerStore &m_server;
    DriverMap m_drivers;
    QString m_selectedDriver;
    nlohmann::ordered_json m_commonValues = nlohmann::ordered_json::object();
    nlohmann::ordered_json m_additionalValues = nlohmann::ordered_json::object();
    QList<StorageEntry> m_storages;
    int m_loading = 0;
    quint64 m_loadsStarted = 0;
    quint64 m_loadApplied = 0;
    bool m_creating = false;
    bool m_loadedOnce = false;
};

} // namespace skein
