/*
 * Turns the server's JSON answers into typed drivers and storages, and holds the rules by which a
 * driver's fields become default values, labels, choices and finally a create request. Parsing is
 * strict about structure: a wrong type throws a PageError that names the place, while absent or
 * null members mostly count as empty. The form functions keep no state; they work on field lists
 * and on JSON objects keyed by field name. Values thus start in defaultValues(), are checked by
 * firstMissingField() and are packed by buildStorageBody().
 */
#include "api/storageform.h"

#include "core/pageerror.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace skein {

using Json = nlohmann::ordered_json;

namespace {

// The value must already be known to be a string; for another type the library's get() throws its
// own exception instead of a PageError.
QString fromJson(const Json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

// Also serves as a marker: malformed() compares against it to choose between the driver and the
// storage failure text.
const QString kDriverList = QStringLiteral("driver list");

// What is wrong where in an answer, in English and in the tables' words.
PageError fault(const QString &english, const char *key, const QVariantMap &values = {})
{
    return PageError(english, QString::fromLatin1(key), values);
}

// A place in an answer: a name from the answer, or an entry counted in the list.
struct Place {
    // Left implicit so that callers can pass a plain QString, such as a driver's name or a field's
    // path, where a Place is expected.
    Place(const QString &name) : english(name), shown(name) {} // NOLINT(google-explicit-constructor)
    explicit Place(int row)
        : english(QStringLiteral("entry %1").arg(row)),
          shown(failureValue(fault(english, "answer_entry", {{QStringLiteral("row"), row}})))
    {}
    // Must stay declared before shown: members are initialised in declaration order, and the
    // counting constructor builds shown from english.
    QString english;
    QVariant shown;
};

// For the third storage with a numeric-list mount_path, the English text reads "entry 3:
// mount_path is not text"; the place and the member also travel as separate values for the
// translated text.
PageError memberFault(const Place &where, const char *member, const char *key, const char *english)
{
    return fault(where.english + QStringLiteral(": %1 ").arg(QLatin1String(member)) + QLatin1String(english), key,
                 {{QStringLiteral("at"), where.shown}, {QStringLiteral("field"), QLatin1String(member)}});
}

PageError placeFault(const Place &where, const char *key, const char *english)
{
    return fault(where.english + QLatin1Char(' ') + QLatin1String(english), key, {{QStringLiteral("at"), where.shown}});
}

// Wraps the detailed fault as a value of the outer one, so both levels can be translated. Being
// noreturn, it lets optionalText() end in a call to it without a return value.
[[noreturn]] void malformed(const QString &what, const PageError &where)
{
    throw PageError(QStringLiteral("the server sent an invalid %1: %2").arg(what, where.message()),
                    what == kDriverList ? QStringLiteral("error_invalid_drivers")
                                        : QStringLiteral("error_invalid_storages"),
                    {{QStringLiteral("where"), failureValue(where)}});
}

// An optional text member: absent or null gives nothing; numbers and bools are taken as their
// JSON text, since some drivers write defaults such as 0 or false unquoted.
std::optional<QString> optionalText(const Json &object, const char *key, const QString &what, const Place &where)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return fromJson(*it);
    if (it->is_number() || it->is_boolean())
        return QString::fromStdString(it->dump());
    malformed(what, memberFault(where, key, "answer_not_text", "is not text"));
}

// Absent, null and empty text all become an empty string here; callers that must tell them apart
// use optionalText().
QString text(const Json &object, const char *key, const QString &what, const Place &where)
{
    return optionalText(object, key, what, where).value_or(QString());
}

// Stricter than optionalText(): a quoted "true" or the number 1 is refused, and only absent or
// null reads as false.
bool flag(const Json &object, const char *key, const QString &what, const Place &where)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return false;
    if (!it->is_boolean())
        malformed(what, memberFault(where, key, "answer_not_flag", "is not true or false"));
    return it->get<bool>();
}

// An absent or null list gives no fields, but one bad entry fails the whole driver list. Places
// are built as a dotted path, so the field "port" in the common list of driver "X" is reported as
// "X.common.port".
QList<DriverField> parseFields(const Json &info, const char *key, const QString &where)
{
    const QString &what = kDriverList;
    QList<DriverField> fields;
    const auto it = info.find(key);
    if (it == info.end() || it->is_null())
        return fields;
    if (!it->is_array())
        malformed(what, memberFault(where, key, "answer_not_list", "is not a list"));
    for (const Json &item : *it) {
        const QString at = where + QLatin1Char('.') + QLatin1String(key);
        // The order of the tests matters: the const operator[] may only be used once the key is
        // known to exist in an object.
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string())
            malformed(what, fault(at + QStringLiteral(": a field has no name"), "answer_field_no_name",
                                  {{QStringLiteral("at"), at}}));
        DriverField field;
        field.name = fromJson(item["name"]);
        const QString fieldAt = at + QLatin1Char('.') + field.name;
        field.type = text(item, "type", what, fieldAt);
        field.defaultValue = optionalText(item, "default", what, fieldAt);
        field.options = optionalText(item, "options", what, fieldAt);
        field.required = flag(item, "required", what, fieldAt);
        field.readonly = flag(item, "readonly", what, fieldAt);
        field.help = optionalText(item, "help", what, fieldAt);
        fields.append(field);
    }
    return fields;
}

} // namespace

DriverMap parseDriverMap(const std::optional<Json> &data)
{
    DriverMap drivers;
    if (!data || data->is_null())
        return drivers;
    if (!data->is_object())
        malformed(kDriverList, fault(QStringLiteral("not an object"), "answer_not_object"));
    // The ordered JSON type yields the members as the server sent them, and appending to a vector
    // keeps that order for the picker.
    for (const auto &[name, info] : data->items()) {
        const QString driver = QString::fromStdString(name);
        if (!info.is_object())
            malformed(kDriverList, placeFault(driver, "answer_place_not_object", "is not an object"));
        DriverInfo parsed;
        parsed.common = parseFields(info, "common", driver);
        parsed.additional = parseFields(info, "additional", driver);
        // Only the warning is read from the settings; anything odd there just means no warning.
        const auto config = info.find("config");
        if (config != info.end() && config->is_object()) {
            const auto alert = config->find("alert");
            if (alert != config->end() && alert->is_string())
                parsed.alert = fromJson(*alert);
        }
        drivers.emplace_back(driver, std::move(parsed));
    }
    return drivers;
}

QList<StorageEntry> parseStorageList(const std::optional<Json> &data)
{
    const QString what = QStringLiteral("storage list");
    QList<StorageEntry> storages;
    if (!data || data->is_null())
        return storages;
    if (!data->is_object())
        malformed(what, fault(QStringLiteral("not an object"), "answer_not_object"));
    const auto content = data->find("content");
    if (content == data->end() || content->is_null())
        return storages;
    if (!content->is_array())
        malformed(what, fault(QStringLiteral("content is not a list"), "answer_content_not_list"));
    int row = 0;
    for (const Json &item : *content) {
        // Counted up before use, so the first entry is reported as "entry 1".
        const Place where(++row);
        if (!item.is_object())
            malformed(what, placeFault(where, "answer_place_not_object", "is not an object"));
        const auto id = item.find("id");
        // The id is the one member that must be present; the texts and the flag below fall back to
        // empty and false.
        if (id == item.end() || !(id->is_number() || id->is_string()))
            malformed(what, placeFault(where, "answer_no_id", "has no id"));
        StorageEntry entry;
        // Both forms end up as text: the number 7 and the string "7" give the same id. dump() on a
        // string would add quotation marks, hence the separate case.
        entry.id = id->is_string() ? fromJson(*id) : QString::fromStdString(id->dump());
        entry.mountPath = text(item, "mount_path", what, where);
        entry.driver = text(item, "driver", what, where);
        entry.status = text(item, "status", what, where);
        entry.remark = text(item, "remark", what, where);
        entry.disabled = flag(item, "disabled", what, where);
        storages.append(entry);
    }
    return storages;
}

// The result points into the given map, so it holds only until that map is changed, replaced or
// destroyed. Names are compared exactly, case included.
const DriverInfo *findDriver(const DriverMap &drivers, const QString &name)
{
    for (const auto &[driver, info] : drivers) {
        if (driver == name)
            return &info;
    }
    return nullptr;
}

qint64 leadingInteger(const QString &text)
{
    // Leading zeros are skipped outside the captured digits, yet at least one digit is left to
    // capture: " -007px" gives "-" and "7", hence -7, and "000" gives "0".
    static const QRegularExpression pattern(QStringLiteral("^\\s*([+-]?)0*([0-9]+)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    // The digits are converted without their sign, so the smallest qint64 overflows here as a
    // magnitude; the clamp below then returns exactly that value for a negative sign.
    const qint64 magnitude = match.captured(2).toLongLong(&ok);
    const bool negative = match.captured(1) == QLatin1String("-");
    // Beyond the range of an integer, the nearest one is the honest answer.
    if (!ok)
        return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return negative ? -magnitude : magnitude;
}

double leadingFloat(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return 0;
    // The match may include leading blanks, hence the trim. " 1.5e3x" gives 1500, while "1e999"
    // exceeds a double's range and ends as 0.
    const double value = match.captured(0).trimmed().toDouble();
    // JSON has no infinity; a number too large to hold is no usable value.
    return std::isfinite(value) ? value : 0;
}

// The JSON type of the result follows the field's type, and an absent default acts as empty text:
// false, 0 or "". Only the exact text "true" switches a bool on. Types not named here, such as
// "select", keep their default as text.
Json fieldDefault(const DriverField &field)
{
    const QString value = field.defaultValue.value_or(QString());
    if (field.type == QLatin1String("bool"))
        return value == QLatin1String("true");
    if (field.type == QLatin1String("number"))
        return leadingInteger(value);
    if (field.type == QLatin1String("float"))
        return leadingFloat(value);
    return value.toStdString();
}

QString fieldLabel(const QString &name, const std::function<QString(const QString &)> &translate)
{
    // The translator is expected to hand back the key itself when it has no entry, which is how a
    // missing text is recognised.
    const QString key = QStringLiteral("storage_field_") + name;
    QString found = translate(key);
    if (found != key)
        return found;
    // Sentence case, as the table's own labels: only the first word starts with a capital.
    QString label = name;
    // "root_folder_path" becomes "Root folder path". The emptiness test below guards the access to
    // the first character.
    label.replace(QLatin1Char('_'), QLatin1Char(' '));
    if (!label.isEmpty())
        label[0] = label[0].toUpper();
    return label;
}

// An absent or empty list gives no choices at all, whereas splitting empty text would give one
// empty choice. Inside a list, empties are kept: "a,,b" gives three choices, the middle one shown
// as "-" by optionText().
QStringList fieldOptions(const DriverField &field)
{
    if (!field.options || field.options->isEmpty())
        return {};
    return field.options->split(QLatin1Char(','));
}

QString optionText(const QString &option)
{
    return option.isEmpty() ? QStringLiteral("-") : option;
}

std::optional<QString> firstMissingField(const QList<DriverField> &fields, const Json &values)
{
    for (const DriverField &field : fields) {
        if (!field.required || field.type == QLatin1String("bool"))
            continue;
        // Values that are not an object hold no members, so the first required field that is not a
        // bool is then reported.
        const auto it = values.is_object() ? values.find(field.name.toStdString()) : values.end();
        // Only null and empty text count as unfilled; the number 0 is a valid entry, and so is
        // text made of blanks.
        if (it == values.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string &>().empty()))
            return field.name;
    }
    return std::nullopt;
}

// The type decides first: a field of a listed type stays readable whatever its name, so a "text"
// field named "token" is not masked, while a "string" field named "access_token" is. The name test
// is case-sensitive.
bool isMaskedField(const DriverField &field)
{
    static const QStringList plain = {QStringLiteral("bool"), QStringLiteral("select"), QStringLiteral("text"),
                                      QStringLiteral("number"), QStringLiteral("float")};
    if (plain.contains(field.type))
        return false;
    return field.name.contains(QLatin1String("password")) || field.name.contains(QLatin1String("secret")) ||
           field.name.contains(QLatin1String("token"));
}

Json defaultValues(const QList<DriverField> &fields)
{
    Json values = Json::object();
    // If a name occurs twice, the value keeps the place of its first occurrence and takes the
    // default of the last.
    for (const DriverField &field : fields)
        values[field.name.toStdString()] = fieldDefault(field);
    return values;
}

Json buildStorageBody(const Json &commonValues, const QString &driver, const Json &additionalValues)
{
    Json body = commonValues.is_object() ? commonValues : Json::object();
    // driver and addition come last, whatever common field shares their name.
    body.erase("driver");
    // Erasing first is what moves the two keys to the end, since assigning to an existing key
    // would leave it in its old place.
    body.erase("addition");
    body["driver"] = driver.toStdString();
    // Sent as a string holding JSON, not as a nested object: {"root":"/"} travels as
    // "{\"root\":\"/\"}". Without usable values the text is "{}".
    body["addition"] = (additionalValues.is_object() ? additionalValues : Json::object()).dump();
    return body;
}

QString valueText(const Json &value)
{
    if (value.is_string())
        return fromJson(value);
    // Must precede the general number test, which is true for floats as well and would cut 1.5
    // down to 1. The shortest exact form prints 0.1 as "0.1".
    if (value.is_number_float())
        return QString::number(value.get<double>(), 'g', QLocale::FloatingPointShortest);
    if (value.is_number())
        return QString::number(value.get<qint64>());
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    // Null, lists and objects have no text form and show as empty.
    return {};
}

} // namespace skein
