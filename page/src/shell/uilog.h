#pragma once

#include <QLoggingCategory>

// The diagnostics of the page's UI: the frame, the error boundary, the views.
Q_DECLARE_LOGGING_CATEGORY(lcUi)
