/*
 * Gives each tab its lazy building, active flag and translated text. Showing a view runs build()
 * once, and a language change calls retranslate(), built or not.
 */
#include "shell/view.h"

#include "locales/i18n.h"
#include "shell/accessibility.h"
#include "shell/theme.h"

namespace skein {

View::View(PageContext context, const QString &key, QWidget *parent) : QWidget(parent), m_context(context), m_key(key)
{
    setObjectName(key);
    connect(&m_context.i18n, &I18n::languageChanged, this, &View::retranslate);
}

void View::ensureBuilt()
{
    if (m_built)
        return;
    // Set before build() so that updates guarded by isBuilt() work inside it, and a nested
    // ensureBuilt() returns at once.
    m_built = true;
    build();
    restoreTabOrder(this);
}

void View::setVisible(bool visible)
{
    // Before the view itself turns visible: its new children are shown along with it.
    if (visible)
        ensureBuilt();
    QWidget::setVisible(visible);
}

void View::setActive(bool active)
{
    if (active == m_active)
        return;
    // Stored before the signal, so listeners already read the new value.
    m_active = active;
    Q_EMIT activeChanged(active);
}

QIcon View::tabIcon(const QColor &color, const QColor &selected, int size) const
{
    return glyphIcon(m_key, color, selected, size);
}

QString View::text(const QString &key, const QVariantMap &values) const
{
    return m_context.i18n.translate(key, values);
}

} // namespace skein
