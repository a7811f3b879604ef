#pragma once

#include "shell/view.h"

#include <QCoroTask>
#include <QSet>

class QAbstractButton;

namespace skein {

class BusyButton;
class MountFormDialog;
class MountLogDialog;
class MountTable;
class PrerequisitesPanel;

/*! \brief The Mount tab: the records with their row actions, the create, edit and log dialogs and
    the prerequisites of this system. Mounts every record marked for start once it is built. */
class MountView : public View {
    Q_OBJECT
public:
    MountView(PageContext context, QWidget *parent = nullptr);
    /*! \brief Unmounts every record without waiting: the page is going away. */
    ~MountView() override;

    void retranslate() override;

    BusyButton *newButton() const { return m_new; }
    QAbstractButton *prerequisitesSwitch() const { return m_switch; }
    PrerequisitesPanel *prerequisitesPanel() const { return m_panel; }
    MountTable *table() const { return m_table; }
    MountFormDialog *createDialog() const { return m_createDialog; }
    MountFormDialog *editDialog() const { return m_editDialog; }
    MountLogDialog *logDialog() const { return m_logDialog; }
    const QSet<QString> &busyIds() const { return m_busy; }

private:
    /*! \brief Marks the row busy while \a task runs; a failure becomes a toast. */
    void runRow(const QString &id, QCoro::Task<> task);
    void setBusy(const QString &id, bool busy);
    void redraw();

    BusyButton *m_new;
    QAbstractButton *m_switch;
    PrerequisitesPanel *m_panel;
    MountTable *m_table;
    MountFormDialog *m_createDialog;
    MountFormDialog *m_editDialog;
    MountLogDialog *m_logDialog;
    QSet<QString> m_busy;
};

} // namespace skein
