#include "core/pagelog.h"

Q_LOGGING_CATEGORY(lcPage, "skein.page")
