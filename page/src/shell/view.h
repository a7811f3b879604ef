#pragma once

#include "shell/pagecontext.h"

#include <QIcon>
#include <QVariantMap>
#include <QWidget>

namespace skein {

/*! \brief One tab of the page. All views are created together once the page has started and live
    until it ends; switching tabs only moves the `active` flag. */
class View : public QWidget {
    Q_OBJECT
public:
    /*! \brief \a key is the tab key ("home", "mount", …): it names the title text and the glyph. */
    View(PageContext context, const QString &key, QWidget *parent = nullptr);

    QString key() const { return m_key; }
    bool isActive() const { return m_active; }
    /*! \brief True while this view's tab is the selected one. Overrides call the base first. */
    virtual void setActive(bool active);
    /*! \brief The tab's glyph: the built-in one named by the key, in \a color (\a selected when chosen). */
    virtual QIcon tabIcon(const QColor &color, const QColor &selected, int size) const;
    virtual QString tabTitleKey() const { return m_key; }
    /*! \brief Re-applies every text after a language change. Views call it once at the end of their
        constructor too. */
    virtual void retranslate() {}

Q_SIGNALS:
    void activeChanged(bool active);

protected:
    PageContext &context() { return m_context; }
    const PageContext &context() const { return m_context; }
    /*! \brief The text of \a key in the current language. */
    QString text(const QString &key, const QVariantMap &values = {}) const;

private:
    PageContext m_context;
    QString m_key;
    bool m_active = false;
};

/*! \brief The page shown for a tab whose view is not built in yet. */
class EmptyView : public View {
    Q_OBJECT
public:
    using View::View;
};

} // namespace skein
