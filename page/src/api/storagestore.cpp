/*
 * Loads the drivers and storages side by side, holds the form of the selected driver and sends it
 * as a new storage. A load parses both answers into local values first and replaces the shown data
 * only when both are good and no newer load has been applied. The form's values live in two JSON
 * objects, common and additional, which selectDriver() refills with defaults and addStorage()
 * checks and sends. Failures are rethrown to the caller after the loading or creating flag has
 * been put back.
 */
#include "api/storagestore.h"

#include "api/serverapi.h"
#include "core/pageerror.h"

#include <exception>

namespace skein {

using Json = nlohmann::ordered_json;

namespace {

// Carries a call's result or its exception as a plain value; a null failure means the call
// succeeded, even if data is empty.
struct Outcome {
    std::optional<Json> data;
    std::exception_ptr failure;
};

// Awaiting one call inside a task that never throws lets both calls run to their end before
// either failure is looked at.
QCoro::Task<Outcome> settle(QCoro::Task<std::optional<Json>> call)
{
    Outcome outcome;
    try {
        outcome.data = co_await call;
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

} // namespace

StorageStore::StorageStore(ServerStore &server, QObject *parent) : QObject(parent), m_server(server) {}

const DriverInfo *StorageStore::currentDriver() const
{
    return findDriver(m_drivers, m_selectedDriver);
}

// Counts the loads under way but signals only a change between none and some: going from 1 to 2 is
// silent.
void StorageStore::setLoading(int count)
{
    const bool was = loading();
    m_loading = count;
    if (was != loading())
        Q_EMIT loadingChanged(loading());
}

QCoro::Task<> StorageStore::loadStorageData()
{
    const quint64 load = ++m_loadsStarted;
    setLoading(m_loading + 1);
    // QCoro tasks start running when called, so both requests are under way before the first is
    // awaited.
    auto drivers = settle(listDrivers(m_server));
    auto storages = settle(listStorages(m_server));
    const Outcome driverResult = co_await drivers;
    const Outcome storageResult = co_await storages;

    DriverMap newDrivers;
    QList<StorageEntry> newStorages;
    // When both calls fail, the driver list's failure is the one reported.
    std::exception_ptr failure = driverResult.failure ? driverResult.failure : storageResult.failure;
    if (!failure) {
        try {
            newDrivers = parseDriverMap(driverResult.data);
            newStorages = parseStorageList(storageResult.data);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    setLoading(m_loading - 1);
    if (failure)
        std::rethrow_exception(failure);
    // Overlapping loads: an older answer arriving late must not replace a newer one.
    if (load < m_loadApplied)
        co_return;
    // Only a successful load gets here. If load 2 was applied, a late load 1 is dropped; if load 2
    // failed, load 1 may still be applied.
    m_loadApplied = load;

    const DriverInfo *before = currentDriver();
    // Has to be worked out before the move below, because the pointer refers into the old driver
    // list.
    const bool formKept =
        before && findDriver(newDrivers, m_selectedDriver) && *before == *findDriver(newDrivers, m_selectedDriver);
    m_drivers = std::move(newDrivers);
    m_storages = std::move(newStorages);
    Q_EMIT driversChanged();
    Q_EMIT storagesChanged();
    // Selects the first driver when the current one is unset or gone. selectDriver() signals
    // formChanged itself, hence the else.
    if (!m_drivers.empty() && !currentDriver())
        selectDriver(m_drivers.front().first);
    else if (!formKept)
        Q_EMIT formChanged();
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        Q_EMIT loadedOnceChanged(true);
    }
}

void StorageStore::selectDriver(const QString &name)
{
    m_selectedDriver = name;
    const DriverInfo *driver = currentDriver();
    // An unknown name is still stored, but leaves both sets of values as empty objects.
    m_commonValues = driver ? defaultValues(driver->common) : Json::object();
    m_additionalValues = driver ? defaultValues(driver->additional) : Json::object();
    Q_EMIT formChanged();
}

void StorageStore::setCommonValue(const QString &field, Json value)
{
    // Emits no signal, so an editing control is not rebuilt by its own input.
    m_commonValues[field.toStdString()] = std::move(value);
}

void StorageStore::setAdditionalValue(const QString &field, Json value)
{
    m_additionalValues[field.toStdString()] = std::move(value);
}

std::optional<DriverField> StorageStore::missingField() const
{
    const DriverInfo *driver = currentDriver();
    if (!driver)
        return std::nullopt;
    // Returns a copy, so the result stays valid when the drivers are reloaded.
    const auto find = [](const QList<DriverField> &fields, const QString &name) {
        for (const DriverField &field : fields) {
            if (field.name == name)
                return field;
        }
        return DriverField{name};
    };
    if (const auto name = firstMissingField(driver->common, m_commonValues))
        return find(driver->common, *name);
    if (const auto name = firstMissingField(driver->additional, m_additionalValues))
        return find(driver->additional, *name);
    return std::nullopt;
}

QCoro::Task<> StorageStore::addStorage()
{
    // Without a driver, or while a create is under way, the call ends quietly and sends nothing.
    if (!currentDriver() || m_creating)
        co_return;
    if (const auto missing = missingField())
        throw PageError(QStringLiteral("%1 is required").arg(missing->name), QStringLiteral("error_field_required"),
                        {{QStringLiteral("field"), missing->name}});
    // Set before the first wait, so a second call made meanwhile stops at the test above. A
    // missing field throws earlier and leaves the flag alone.
    m_creating = true;
    Q_EMIT creatingChanged(true);
    std::exception_ptr failure;
    try {
        co_await createStorage(m_server, buildStorageBody(m_commonValues, m_selectedDriver, m_additionalValues));
    } catch (...) {
        failure = std::current_exception();
    }
    m_creating = false;
    Q_EMIT creatingChanged(false);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace skein
