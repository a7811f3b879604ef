#include "childterminal.h"

namespace skein {

// Windows has no parent-death signal, so a child never writes into a pipe nobody reads.
std::unique_ptr<ChildTerminal> ChildTerminal::open()
{
    return nullptr;
}

ChildTerminal::~ChildTerminal() = default;

void ChildTerminal::closeChildEnd() {}

QByteArray ChildTerminal::readAvailable(bool *closed)
{
    *closed = true;
    return {};
}

} // namespace skein
