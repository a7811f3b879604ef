#pragma once

#include <QLoggingCategory>

// The diagnostics of the page's logic: stores, supervisors, the API client, the language tables.
Q_DECLARE_LOGGING_CATEGORY(lcPage)
