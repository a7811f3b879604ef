/*
 * Turns the Qt text into the std::runtime_error message as UTF-8.
 */
#include "host.h"

namespace skein {

HostError::HostError(const QString &text) : std::runtime_error(text.toStdString()) {}

} // namespace skein
