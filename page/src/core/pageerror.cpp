#include "core/pageerror.h"

#include "host.h"

#include <optional>

namespace skein {

PageError::PageError(const QString &message, QString key, QVariantMap values)
    : std::runtime_error(message.toStdString()), m_key(std::move(key)), m_values(std::move(values))
{}

namespace {

// The key's text, or nothing when the table lacks it. A system error number in the values stands
// for the system's own words where the table knows it.
std::optional<QString> tableText(const Translate &translate, const QString &key, QVariantMap values)
{
    if (!translate || key.isEmpty())
        return std::nullopt;
    if (const auto error = values.constFind(QStringLiteral("errno")); error != values.cend()) {
        const QString reasonKey = QStringLiteral("os_error_") + error->toString();
        const QString reason = translate(reasonKey, {});
        if (reason != reasonKey)
            values.insert(QStringLiteral("why"), reason);
    }
    const QString text = translate(key, values);
    if (text == key)
        return std::nullopt;
    return text;
}

} // namespace

QString errorDisplayText(const std::exception &e, const Translate &translate)
{
    if (auto *host = dynamic_cast<const HostError *>(&e))
        return tableText(translate, host->key(), host->values()).value_or(host->text());
    QString message = QString::fromUtf8(e.what());
    if (auto *page = dynamic_cast<const PageError *>(&e))
        message = tableText(translate, page->key(), page->values()).value_or(message);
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
