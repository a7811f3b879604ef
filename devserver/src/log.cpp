/*
 * Renders log lines and writes them to the console, a file or both. Logger::log takes the mutex,
 * picks the stream from the console mode and level, and renders through formatLogLine once per
 * destination, with colour for the console and without for the file. formatLogLine uses no shared
 * state of the logger, so it also works without one.
 */
#include "log.h"

#include <ctime>
#include <iostream>

namespace skein::dev {

namespace {

std::string timestamp()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct; localtime would share one buffer between threads.
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Every word has four letters, hence "ERRO", so the brackets after them line up.
const char *levelWord(Level level)
{
    switch (level) {
    case Level::Info:
        return "INFO";
    case Level::Warn:
        return "WARN";
    case Level::Error:
        return "ERRO";
    }
    return "INFO";
}

const char *levelColour(Level level)
{
    switch (level) {
    case Level::Info:
        return "\x1b[36m";
    case Level::Warn:
        return "\x1b[33m";
    case Level::Error:
        return "\x1b[31m";
    }
    return "";
}

} // namespace

std::string formatLogLine(Level level, const std::string &text, bool colour)
{
    std::string line;
    if (colour)
        line += levelColour(level);
    line += levelWord(level);
    // The reset comes before the bracket, so only the level word is coloured.
    if (colour)
        line += "\x1b[0m";
    line += "[" + timestamp() + "] " + text;
    return line;
}

bool Logger::openFile(const std::filesystem::path &file)
{
    std::lock_guard lock(m_mutex);
    m_file.open(file, std::ios::app);
    return m_file.is_open();
}

void Logger::log(Level level, const std::string &text)
{
    // Held over both writes, so lines from different threads neither mix nor change order between
    // console and file.
    std::lock_guard lock(m_mutex);
    if (m_console != Console::None) {
        std::ostream &out = (m_console == Console::Split && level == Level::Info) ? std::cout : std::cerr;
        out << formatLogLine(level, text, true) << std::endl;
    }
    // std::endl flushes each line, so it reaches the file before log returns.
    if (m_file.is_open())
        m_file << formatLogLine(level, text, false) << std::endl;
}

} // namespace skein::dev
