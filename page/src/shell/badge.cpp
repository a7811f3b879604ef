/*
 * Shows a label coloured by its "badge" property, re-polished on a new role so that style sheet
 * selectors match again.
 */
#include "shell/badge.h"

#include <QStyle>

namespace skein {

Badge::Badge(QWidget *parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    setRole(QStringLiteral("secondary"));
}

void Badge::setRole(const QString &role)
{
    if (property("badge").toString() == role)
        return;
    setProperty("badge", role);
    style()->unpolish(this);
    style()->polish(this);
}

} // namespace skein
