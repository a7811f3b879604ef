#pragma once

#include "shell/pagecontext.h"

#include <QIcon>
#include <QVariantMap>
#include <QWidget>

namespace skein {

/*! \brief One tab of the page. All views are created together once the page has started and live
    until it ends; switching tabs only moves the `active` flag. A view's own state and its start
    steps run in its constructor; its widgets may wait in `build()` until the view is first shown
    (or one of them is asked for), so a tab nobody opens costs nothing at start. */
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
    /*! \brief A view that lists what may grow long takes all the height the window gives it and
        scrolls inside; the others take the height they need. */
    virtual bool fillsHeight() const { return false; }
    /*! \brief Re-applies every text after a language change. Views call it once at the end of their
        constructor too. */
    virtual void retranslate() {}

    /*! \brief Makes the view's widgets now unless they are made (see `build()`). */
    void ensureBuilt();
    bool isBuilt() const { return m_built; }
    /*! \brief Showing the view makes its widgets first. */
    void setVisible(bool visible) override;

Q_SIGNALS:
    void activeChanged(bool active);
    /*! \brief The view leads the user to another tab (\a key: "storage"…). */
    void tabRequested(const QString &key);

protected:
    PageContext &context() { return m_context; }
    const PageContext &context() const { return m_context; }
    /*! \brief The text of \a key in the current language. */
    QString text(const QString &key, const QVariantMap &values = {}) const;
    /*! \brief Makes the widgets, once, and ends by bringing them up to date. Views that make their
        widgets in the constructor leave it empty; views that wait guard `retranslate()` and every
        update from a store with `isBuilt()`. */
    virtual void build() {}

private:
    PageContext m_context;
    QString m_key;
    bool m_active = false;
    bool m_built = false;
};

} // namespace skein
