#include "trayhostwatch.h"

namespace skein {

// The system's own tray is always there.
TrayHostWatch::TrayHostWatch(QObject *parent) : QObject(parent) {}

TrayHostWatch::~TrayHostWatch() = default;

bool TrayHostWatch::present() const
{
    return true;
}

} // namespace skein
