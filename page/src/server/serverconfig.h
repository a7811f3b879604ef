#pragma once

#include <QtGlobal>

#include <nlohmann/json.hpp>

namespace skein {

/*! \brief The one rule for the server's web port, `scheme.http_port` of its config.json: an integer
    from 1 to 65535, as a JSON number or as the same digits in a string. Anything else (a fraction,
    a word, a host or a path after the digits, a line break) fails with a PageError naming the
    value, so no text of the file can reach an address or a configuration line. */
quint16 serverPort(const nlohmann::ordered_json &config);

} // namespace skein
