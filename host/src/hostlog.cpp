/*
 * Defines the category under which host code logs its warnings.
 */
#include "hostlog.h"

Q_LOGGING_CATEGORY(lcHost, "skein.host")
