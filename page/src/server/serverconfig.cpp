#include "serverconfig.h"

#include "core/pageerror.h"

#include <QRegularExpression>
#include <QString>

namespace skein {

quint16 serverPort(const nlohmann::ordered_json &config)
{
    nlohmann::ordered_json value;
    if (config.is_object()) {
        const auto scheme = config.find("scheme");
        if (scheme != config.end() && scheme->is_object())
            value = scheme->value("http_port", nlohmann::ordered_json());
    }
    qint64 port = 0;
    if (value.is_number_integer()) {
        port = value.get<qint64>();
    } else if (value.is_string()) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
        const QString text = QString::fromStdString(value.get<std::string>());
        if (digits.match(text).hasMatch())
            port = text.toLongLong();
    }
    if (port < 1 || port > 65535)
        throw PageError(
            QStringLiteral("config.json has no valid scheme.http_port: %1").arg(QString::fromStdString(value.dump())),
            QStringLiteral("error_config_port"), {{QStringLiteral("value"), QString::fromStdString(value.dump())}});
    return quint16(port);
}

} // namespace skein
