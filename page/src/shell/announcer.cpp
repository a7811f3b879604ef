#include "shell/announcer.h"

#include "shell/accessibility.h"

#include <QAccessible>

namespace skein {

Announcer::Announcer(QWidget *parent) : QLabel(parent)
{
    installAccessibleRoles();
    setObjectName(QStringLiteral("announcer"));
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Present (a screen reader ignores what does not show) but out of the way.
    setGeometry(0, 0, 1, 1);
    hide();
}

void Announcer::announce(const QString &text)
{
    // Shown anew each time: assistive technology speaks a notification when it appears.
    hide();
    setText(text);
    raise();
    show();
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    QAccessibleEvent alert(this, QAccessible::Alert); // a sound on Windows
    QAccessible::updateAccessibility(&alert);
}

void Announcer::paintEvent(QPaintEvent *) {}

} // namespace skein
