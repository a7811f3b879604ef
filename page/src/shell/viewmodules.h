#pragma once

#include "shell/pagecontext.h"

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace skein {

class View;

/*! \brief One tab: its key and how its view is made. */
struct ViewModule {
    QString key;
    std::function<View *(PageContext context, QWidget *parent)> create;
};

} // namespace skein
