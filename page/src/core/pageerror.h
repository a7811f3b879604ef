#pragma once

#include <QString>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <stdexcept>

namespace skein {

/*! \brief A failure the page raises itself; shown as "Error: " + message ("Error" when empty). */
class PageError : public std::runtime_error {
public:
    /*! \brief \a message in English; \a key, when given, the same message in the language tables,
        with \a values for its placeholders. */
    explicit PageError(const QString &message, QString key = {}, QVariantMap values = {});
    QString message() const { return QString::fromUtf8(what()); }
    QString key() const { return m_key; }
    QVariantMap values() const { return m_values; }

private:
    QString m_key;
    QVariantMap m_values;
};

/*! \brief The text of a table key with its values; gives back the key itself when the table has none. */
using Translate = std::function<QString(const QString &key, const QVariantMap &values)>;

/*! \brief The one place a caught failure becomes the text the user sees: in English (logs and
    diagnostics), or, with \a translate, in the user's language wherever the failure has a key. */
QString errorDisplayText(const std::exception &e, const Translate &translate = {});
QString errorDisplayText(std::exception_ptr e, const Translate &translate = {});

/*! \brief What the failure says, without the "Error: " of a failure of the page: for a text that
    goes on to say it in a sentence of its own (a mount's health, a notice). */
QString failureText(const std::exception &e, const Translate &translate = {});

/*! \brief \a e as the value of another failure's placeholder (see HostError::asValue()), so that the
    wrapping failure says it in the user's language too. */
QVariantMap failureValue(const std::exception &e);

/*! \brief The text of a failure value made by failureValue(): in English without \a translate. */
QString failureValueText(const QVariantMap &failure, const Translate &translate = {});

} // namespace skein
