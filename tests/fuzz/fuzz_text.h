#pragma once

// The input of a fuzz run as text, as the program receives text from elsewhere (UTF-8, perhaps broken).

#include <QString>

#include <cstddef>
#include <cstdint>

inline QString fuzzText(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}
