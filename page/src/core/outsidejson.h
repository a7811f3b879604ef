#pragma once

// JSON that comes from outside the program (the server's answers, config.json, rclone's remote
// control, stored values): bounded in size and nesting before it is parsed, so a hostile or broken
// document costs a clear error, never the stack or all the memory.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace skein {

/*! \brief Deepest nesting of arrays and objects accepted. */
constexpr int maxJsonDepth = 128;
/*! \brief Largest document accepted, in bytes. */
constexpr qsizetype maxJsonBytes = 16 * 1024 * 1024;

/*! \brief Why \a text cannot be taken as JSON at all (larger or deeper than the bounds, or not
    JSON, with the parser's reason), in plain English; empty when it is JSON. */
QString outsideJsonProblem(std::string_view text);

/*! \brief \a text parsed; nothing when outsideJsonProblem() names a problem. Never throws. */
std::optional<nlohmann::ordered_json> parseOutsideJson(std::string_view text, QString *problem = nullptr);

} // namespace skein
