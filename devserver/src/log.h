#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace skein::dev {

enum class Level { Info, Warn, Error };

// Log lines as a logrus-style console shows them: a coloured level word, then the time and the text.
// Console lines go to stdout (info) and stderr (warnings, errors) or all to stderr; file lines lack colours.
class Logger {
public:
    enum class Console { None, Split, Stderr };
    explicit Logger(Console console) : m_console(console) {}

    // Appends to `file` from now on; false when it cannot be opened.
    bool openFile(const std::filesystem::path &file);

    void log(Level level, const std::string &text);
    void info(const std::string &text) { log(Level::Info, text); }
    void warn(const std::string &text) { log(Level::Warn, text); }
    void error(const std::string &text) { log(Level::Error, text); }

private:
    std::mutex m_mutex;
    Console m_console;
    std::ofstream m_file;
};

// One rendered line, without the end of line; exposed for the commands that print a single line.
std::string formatLogLine(Level level, const std::string &text, bool colour);

} // namespace skein::dev
