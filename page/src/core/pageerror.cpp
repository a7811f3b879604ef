#include "core/pageerror.h"

#include "host.h"

#include <optional>

namespace skein {

PageError::PageError(const QString &message, QString key, QVariantMap values)
    : std::runtime_error(message.toStdString()), m_key(std::move(key)), m_values(std::move(values))
{}

namespace {

const QString kKey = QStringLiteral("key");
const QString kValues = QStringLiteral("values");
const QString kText = QStringLiteral("text");

bool isFailureValue(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantMap && value.toMap().contains(kText);
}

// The key's text, or nothing when the table lacks it. A system error number in the values stands
// for the system's own words where the table knows it, as does a table text named by "why_key";
// a failure among the values is said in the table's words too.
std::optional<QString> tableText(const Translate &translate, const QString &key, QVariantMap values)
{
    if (!translate || key.isEmpty())
        return std::nullopt;
    const auto reasonFrom = [&](const QString &reasonKey) {
        const QString reason = translate(reasonKey, {});
        if (reason != reasonKey)
            values.insert(QStringLiteral("why"), reason);
    };
    if (const auto error = values.constFind(QStringLiteral("errno")); error != values.cend())
        reasonFrom(QStringLiteral("os_error_") + error->toString());
    if (const auto reason = values.constFind(QStringLiteral("why_key")); reason != values.cend())
        reasonFrom(reason->toString());
    for (QVariant &value : values)
        if (isFailureValue(value))
            value = failureValueText(value.toMap(), translate);
    const QString text = translate(key, values);
    if (text == key)
        return std::nullopt;
    return text;
}

} // namespace

QString failureText(const std::exception &e, const Translate &translate)
{
    if (auto *host = dynamic_cast<const HostError *>(&e))
        return tableText(translate, host->key(), host->values()).value_or(host->text());
    if (auto *page = dynamic_cast<const PageError *>(&e))
        return tableText(translate, page->key(), page->values()).value_or(page->message());
    return QString::fromUtf8(e.what());
}

QVariantMap failureValue(const std::exception &e)
{
    if (auto *host = dynamic_cast<const HostError *>(&e))
        return host->asValue();
    if (auto *page = dynamic_cast<const PageError *>(&e))
        return {{kKey, page->key()}, {kValues, page->values()}, {kText, page->message()}};
    return {{kText, QString::fromUtf8(e.what())}};
}

QString failureValueText(const QVariantMap &failure, const Translate &translate)
{
    const QString english = failure.value(kText).toString();
    return tableText(translate, failure.value(kKey).toString(), failure.value(kValues).toMap()).value_or(english);
}

QString errorDisplayText(const std::exception &e, const Translate &translate)
{
    if (auto *host = dynamic_cast<const HostError *>(&e))
        return failureText(*host, translate);
    const QString message = failureText(e, translate);
    if (translate)
        return message.isEmpty() ? translate(QStringLiteral("error_plain"), {})
                                 : translate(QStringLiteral("error_with"), {{QStringLiteral("message"), message}});
    return message.isEmpty() ? QStringLiteral("Error") : QStringLiteral("Error: ") + message;
}

QString errorDisplayText(std::exception_ptr e, const Translate &translate)
{
    try {
        if (e)
            std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return errorDisplayText(ex, translate);
    } catch (...) {
    }
    return translate ? translate(QStringLiteral("error_plain"), {}) : QStringLiteral("Error");
}

} // namespace skein
