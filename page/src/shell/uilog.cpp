/*
 * Defines the logging category that the UI's messages go through.
 */
#include "shell/uilog.h"

Q_LOGGING_CATEGORY(lcUi, "skein.ui")
