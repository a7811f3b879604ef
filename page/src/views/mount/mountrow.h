#pragma once

#include "mounts/mount.h"

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class QAction;
class QLabel;
class QMenu;

namespace skein {

class Badge;
class BusyButton;
class I18n;

/*! \brief The widths of the table's fixed columns, the same for every row and the header. */
struct MountColumns {
    int state = 120;
    int mountOnStart = 80;
    int actions = 320;
    int toggle = 80;      // Mount and Unmount, which take turns in one place, are this wide both
    bool compact = false; // Open folder and Remove live in the row's "more" menu
};

/*! \brief A folder path as a reader looks for it: the folder's own name first, then where it is,
    elided in the middle; the whole path in the tooltip. */
class PathLabel : public QWidget {
    Q_OBJECT
public:
    explicit PathLabel(QWidget *parent = nullptr);
    void setPath(const QString &path);
    QString path() const { return m_path; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_path;
    QString m_name;
    QString m_parent;
};

/*! \brief One mount's row of the Mount tab, bound to its Mount: source, target, the state chip with
    its figures, the mount-on-start label and the actions. It is made empty and cheap; its widgets are
    made the first time it is shown (build()), and from then on each change of its mount redraws
    this row alone, leaving the focus where it is. */
class MountRow : public QWidget {
    Q_OBJECT
public:
    using Translate = std::function<QString(const QString &, const QVariantMap &)>;
    MountRow(Mount *mount, const MountColumns &columns, Translate translate, const I18n &i18n,
             QWidget *parent = nullptr);

    Mount *mount() const { return m_mount; }
    bool isBuilt() const { return m_built; }
    /*! \brief Makes the row's widgets (once). */
    void build();
    /*! \brief Redraws every text (a change of language) and the column widths. */
    void retranslate();
    void applyColumns();

    /*! \brief The button \a name ("mount", "unmount", "open_folder", "edit", "log", "remove") if shown. */
    BusyButton *button(const QString &name) const;
    /*! \brief The row's "more" menu button, shown in the compact layout. */
    BusyButton *moreButton() const { return m_more; }
    /*! \brief The entry \a name ("open_folder", "remove") of the "more" menu while it is shown. */
    QAction *menuAction(const QString &name) const;
    Badge *stateChip() const { return m_chip; }
    QLabel *figuresLabel() const { return m_figures; }
    /*! \brief The link to the Storage tab, shown while uploads fail for want of a storage. */
    QLabel *noStorageLink() const { return m_noStorage; }
    Badge *mountOnStartBadge() const { return m_onStart; }
    /*! \brief The row's height, the same for every row. */
    static int rowHeight();

Q_SIGNALS:
    void mountRequested(skein::Mount *mount);
    void unmountRequested(skein::Mount *mount);
    void openRequested(skein::Mount *mount);
    void editRequested(skein::Mount *mount);
    void logRequested(skein::Mount *mount);
    void removeRequested(skein::Mount *mount);
    /*! \brief The user asked for the Storage tab: the server holds no storage for this mount. */
    void storageRequested(skein::Mount *mount);

private:
    void showSettings();
    void showState();
    void showBusy();
    void showFigures();
    void showActions();
    BusyButton *addButton(const QString &name, const QString &variant, void (MountRow::*signal)(Mount *));
    QString tr(const QString &key, const QVariantMap &values = {}) const { return m_translate(key, values); }

    QPointer<Mount> m_mount;
    const MountColumns &m_columns;
    Translate m_translate;
    const I18n &m_i18n;
    bool m_built = false;
    PathLabel *m_src = nullptr;
    PathLabel *m_dst = nullptr;
    QWidget *m_stateCell = nullptr;
    Badge *m_chip = nullptr;
    QLabel *m_figures = nullptr;
    QLabel *m_noStorage = nullptr;
    bool m_showsNoStorage = false;
    QWidget *m_onStartCell = nullptr;
    Badge *m_onStart = nullptr;
    QWidget *m_actions = nullptr;
    QList<BusyButton *> m_buttons;
    BusyButton *m_more = nullptr;
    QMenu *m_moreMenu = nullptr;
    QAction *m_openAction = nullptr;
    QAction *m_removeAction = nullptr;
};

} // namespace skein
