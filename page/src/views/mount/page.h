#pragma once

#include "shell/view.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>

class QAbstractButton;

namespace skein {

class BusyButton;
class ConfirmDialog;
class Mount;
class MountFormDialog;
class MountLogDialog;
class MountStore;
class MountTable;
class PrerequisitesPanel;

/*! \brief The Mount tab: the records with their row actions, the create, edit and log dialogs and
    the prerequisites of this system. Mounts every record marked for start once it is created; its
    widgets are made when the tab is first shown. */
class MountView : public View {
    Q_OBJECT
public:
    MountView(PageContext context, QWidget *parent = nullptr);
    ~MountView() override;

    void retranslate() override;
    bool fillsHeight() const override { return true; }

    // Each of these makes the widgets first.
    BusyButton *newButton();
    QAbstractButton *prerequisitesSwitch();
    PrerequisitesPanel *prerequisitesPanel();
    MountTable *table();
    MountFormDialog *createDialog();
    MountFormDialog *editDialog();
    MountLogDialog *logDialog();
    /*! \brief Asks before a record is removed, naming its source and target. */
    ConfirmDialog *removeDialog();
    /*! \brief Rows with an operation under way, whoever started it. */
    QSet<QString> busyIds() const;

protected:
    void build() override;
    // On screen, the mounts' health and figures are kept up to date; off it (another tab, the window
    // hidden or minimised), they are not asked for.
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    /*! \brief Runs a row's operation (the store marks the row busy); a failure becomes a toast. */
    void runRow(QCoro::Task<> task);
    void redraw();
    void setWatching(bool watching);
    void askRemove(Mount *mount);
    void refreshPrerequisites();

    BusyButton *m_new = nullptr;
    QAbstractButton *m_switch = nullptr;
    PrerequisitesPanel *m_panel = nullptr;
    MountTable *m_table = nullptr;
    MountFormDialog *m_createDialog = nullptr;
    MountFormDialog *m_editDialog = nullptr;
    MountLogDialog *m_logDialog = nullptr;
    QPointer<MountStore> m_watched; // the store told that this view shows its mounts
    ConfirmDialog *m_removeDialog = nullptr;
    QPointer<Mount> m_removing;
    bool m_factsKnown = false;
};

} // namespace skein
