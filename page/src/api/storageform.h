#pragma once

// The storage records the server describes, and the pure rules of the creation form.

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace skein {

/*! \brief One field of a driver's form, as the server describes it. */
struct DriverField {
    QString name;
    QString type;
    std::optional<QString> defaultValue;
    std::optional<QString> options;
    bool required = false;
    bool readonly = false;
    std::optional<QString> help;
    bool operator==(const DriverField &) const = default;
};

/*! \brief One driver: its common and own fields and the warning shown above its form. */
struct DriverInfo {
    QList<DriverField> common;
    QList<DriverField> additional;
    QString alert;
    bool operator==(const DriverInfo &) const = default;
};

/*! \brief Driver name to description, in the order the server listed them. */
using DriverMap = std::vector<std::pair<QString, DriverInfo>>;

/*! \brief One row of the storage list. */
struct StorageEntry {
    QString id;
    QString mountPath;
    QString driver;
    QString status;
    QString remark;
    bool disabled = false;
    bool operator==(const StorageEntry &) const = default;
};

/*! \brief The `data` of the driver list; absent means no drivers. Throws PageError on a malformed map. */
DriverMap parseDriverMap(const std::optional<nlohmann::ordered_json> &data);
/*! \brief The `content` of the storage list; absent means none. Throws PageError on a malformed list. */
QList<StorageEntry> parseStorageList(const std::optional<nlohmann::ordered_json> &data);

const DriverInfo *findDriver(const DriverMap &drivers, const QString &name);

/*! \brief The leading integer of \a text ("12px" gives 12); 0 when there is none. */
qint64 leadingInteger(const QString &text);
/*! \brief The leading floating-point number of \a text; 0 when there is none. */
double leadingFloat(const QString &text);

/*! \brief A field's initial value, typed by the field's type. */
nlohmann::ordered_json fieldDefault(const DriverField &field);
/*! \brief The table text of "storage_field_<name>", or the name split at underscores in sentence case
    (its first letter a capital, the rest as the server wrote it). */
QString fieldLabel(const QString &name, const std::function<QString(const QString &)> &translate);
/*! \brief The choices of a select field, split at commas without trimming. */
QStringList fieldOptions(const DriverField &field);
/*! \brief How an empty choice is shown. */
QString optionText(const QString &option);
/*! \brief Name of the first required, non-bool field whose value is absent or empty. */
std::optional<QString> firstMissingField(const QList<DriverField> &fields, const nlohmann::ordered_json &values);
/*! \brief True for a one-line entry whose name marks a secret. */
bool isMaskedField(const DriverField &field);

/*! \brief Values keyed by field name, in field order, each the field's default. */
nlohmann::ordered_json defaultValues(const QList<DriverField> &fields);
/*! \brief The create request: the common values, then `driver`, then `addition` as a JSON text. */
nlohmann::ordered_json buildStorageBody(const nlohmann::ordered_json &commonValues, const QString &driver,
                                        const nlohmann::ordered_json &additionalValues);

/*! \brief A value as its control shows it: numbers without trailing noise, texts unchanged. */
QString valueText(const nlohmann::ordered_json &value);

} // namespace skein
