#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

namespace skein {

/*! \brief A failure the page raises itself; shown as "Error: " + message ("Error" when empty). */
class PageError : public std::runtime_error {
public:
    explicit PageError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

/*! \brief The one place a caught failure becomes the text the user sees. */
QString errorDisplayText(const std::exception &e);
QString errorDisplayText(std::exception_ptr e);

} // namespace skein
