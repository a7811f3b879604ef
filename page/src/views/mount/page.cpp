/*
 * Builds the mount tab and wires its table, dialogs and prerequisites panel to the mount store of
 * the page context. The table sends a record id with each request, and the handlers turn it into a
 * store operation, a folder to open or a dialog. Results come back through the store's signals and
 * its list model: rows are redrawn first, then their figures are filled in. The constructor
 * connects store signals before any widget exists, so showFigures() has to test for the table
 * first.
 */
#include "views/mount/page.h"

#include "host.h"
#include "locales/i18n.h"
#include "mounts/mountlistmodel.h"
#include "mounts/mountprocess.h"
#include "mounts/mountstore.h"
#include "shell/busybutton.h"
#include "shell/operation.h"
#include "shell/theme.h"
#include "shell/toggleswitch.h"
#include "shell/uilog.h"
#include "views/mount/mountdialogs.h"
#include "views/mount/mountform.h"
#include "views/mount/mounttable.h"
#include "views/mount/prerequisites.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace skein {

MountView::MountView(PageContext ctx, QWidget *parent) : View(ctx, QStringLiteral("mount"), parent)
{
    // These are connected here rather than in build(), so a detached mount or leftover uploads are
    // reported even if the tab was never opened.
    MountStore *store = ctx.mounts;
    connect(store, &MountStore::figuresChanged, this, &MountView::showFigures);
    connect(store, &MountStore::busyDetached, this,
            [this](const QString &, const QString &dst, const QList<FolderHolder> &holders) {
                if (!context().toasts)
                    return;
                // With no holders known there is nothing to list, so a text that takes the path
                // alone is used.
                context().toasts->error(
                    holders.isEmpty()
                        ? text(QStringLiteral("mount_busy_detached_unknown"), {{QStringLiteral("path"), dst}})
                        : text(QStringLiteral("mount_busy_detached"),
                               {{QStringLiteral("path"), dst}, {QStringLiteral("holders"), holdersText(holders)}}),
                    10000);
            });
    connect(store, &MountStore::uploadsLeftBehind, this, [this](const QString &, const QStringList &files) {
        if (!context().toasts)
            return;
        // Files "a.txt" and "b.txt" give a count of 2 and the list "a.txt, b.txt".
        context().toasts->error(
            text(QStringLiteral("mount_uploads_left"), {{QStringLiteral("count"), files.size()},
                                                        {QStringLiteral("files"), files.join(QStringLiteral(", "))}}),
            10000);
    });
}

void MountView::build()
{
    const PageContext ctx = context();
    m_new = new BusyButton(QStringLiteral("primary"), this);
    m_switch = new ToggleSwitch(true, this);
    // The panel and the table are given a function instead of finished words: drawing them again
    // after a change of language asks text() anew.
    m_panel = new PrerequisitesPanel(
        ctx.host, [this](const QString &key, const QVariantMap &values) { return text(key, values); }, this);
    m_table = new MountTable([this](const QString &key, const QVariantMap &values) { return text(key, values); }, this);
    m_createDialog = new MountFormDialog(ctx, MountFormDialog::Mode::Create, this);
    m_editDialog = new MountFormDialog(ctx, MountFormDialog::Mode::Edit, this);
    m_logDialog = new MountLogDialog(ctx, this);
    m_new->setObjectName(QStringLiteral("newMount"));
    m_switch->setObjectName(QStringLiteral("prerequisitesSwitch"));
    MountStore *store = ctx.mounts;

    auto *toolbar = new QHBoxLayout;
    toolbar->setSpacing(14);
    toolbar->addWidget(m_new);
    toolbar->addWidget(m_switch);
    toolbar->addStretch();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(12);
    column->addLayout(toolbar);
    column->addWidget(m_panel);
    // Only the table has a stretch factor, so it takes the height left over, including the panel's
    // while that is hidden.
    column->addWidget(m_table, 1);

    // The stored choice is shown before toggled is connected, so building the tab does not write
    // it back to the store.
    m_switch->setChecked(store->showPrerequisites());
    m_panel->setVisible(store->showPrerequisites());
    connect(m_switch, &QAbstractButton::toggled, store, &MountStore::setShowPrerequisites);
    // The switch and the store set each other without a loop, because setChecked() with the state
    // already shown emits no toggled.
    connect(store, &MountStore::showPrerequisitesChanged, this, [this](bool show) {
        m_switch->setChecked(show);
        m_panel->setVisible(show);
    });
    connect(m_new, &QPushButton::clicked, this, [this] { m_createDialog->openFor(); });
    // The table follows the store's list: a record that changes redraws its own row.
    m_table->follow(store->listModel());
    // A redrawn row starts without figures: they are put back from the record.
    const MountListModel *list = store->listModel();
    // Qt runs directly connected slots in the order they were connected, so follow() has to stay
    // above this: the row is drawn first and gets its figures second. The test against rowCount()
    // keeps record() within the list.
    connect(list, &QAbstractItemModel::dataChanged, this, [this, list](const QModelIndex &from, const QModelIndex &to) {
        for (int row = from.row(); row <= to.row() && row < list->rowCount(); ++row)
            showFigures(list->record(row).id);
    });
    // Inserting, removing and resetting can redraw more than the rows reported, so the figures of
    // every record are put back.
    const auto all = [this] {
        for (const MountRecord &record : context().mounts->mounts())
            showFigures(record.id);
    };
    connect(list, &QAbstractItemModel::rowsInserted, this, all);
    connect(list, &QAbstractItemModel::rowsRemoved, this, all);
    connect(list, &QAbstractItemModel::modelReset, this, all);

    connect(m_table, &MountTable::mountRequested, this,
            [this](const QString &id) { runRow(context().mounts->mount(id)); });
    connect(m_table, &MountTable::unmountRequested, this,
            [this](const QString &id) { runRow(context().mounts->unmount(id)); });
    connect(m_table, &MountTable::openRequested, this, [this](const QString &id) {
        // An id whose record is gone is ignored. The lambda holds its own copy of the destination
        // and does not depend on the record found here.
        if (const auto record = context().mounts->find(id))
            runAction(context().toasts, [this, dst = record->settings.dst] { context().host.openWithSystem(dst); });
    });
    connect(m_table, &MountTable::removeRequested, this,
            [this](const QString &id) { runRow(context().mounts->rm(id)); });
    connect(m_table, &MountTable::editRequested, this, [this](const QString &id) { m_editDialog->openFor(id); });
    connect(m_table, &MountTable::logRequested, this, [this](const QString &id) { m_logDialog->openFor(id); });

    // The button and the switch were made without words. Setting them here lets the first show and
    // a later change of language share one path.
    retranslate();
}

BusyButton *MountView::newButton()
{
    // The member is null until build() has run, so this getter and those below build first and
    // then read it.
    ensureBuilt();
    return m_new;
}

QAbstractButton *MountView::prerequisitesSwitch()
{
    ensureBuilt();
    return m_switch;
}

PrerequisitesPanel *MountView::prerequisitesPanel()
{
    ensureBuilt();
    return m_panel;
}

MountTable *MountView::table()
{
    ensureBuilt();
    return m_table;
}

MountFormDialog *MountView::createDialog()
{
    ensureBuilt();
    return m_createDialog;
}

MountFormDialog *MountView::editDialog()
{
    ensureBuilt();
    return m_editDialog;
}

MountLogDialog *MountView::logDialog()
{
    ensureBuilt();
    return m_logDialog;
}

void MountView::retranslate()
{
    // Before the build there is nothing to translate. As build() ends by calling this method,
    // isBuilt() must already be true by then, or the first texts would be missing.
    if (!isBuilt())
        return;
    m_new->setText(text(QStringLiteral("create")));
    m_switch->setText(text(QStringLiteral("prerequisites")));
    m_panel->retranslate();
    m_createDialog->retranslate();
    m_editDialog->retranslate();
    m_logDialog->retranslate();
    redraw();
}

void MountView::runRow(QCoro::Task<> task)
{
    // No button is passed to show the progress, since the row may be redrawn meanwhile. The task
    // is moved because a QCoro task cannot be copied.
    runOperation(this, nullptr, context().toasts, std::move(task));
}

QSet<QString> MountView::busyIds() const
{
    return context().mounts->busyIds();
}

void MountView::redraw()
{
    if (!m_table)
        return;
    // Redrawing makes the rows without figures, so the loop must come after it.
    m_table->redraw();
    for (const MountRecord &record : context().mounts->mounts())
        showFigures(record.id);
}

void MountView::showFigures(const QString &id)
{
    if (!m_table)
        return;
    const auto record = context().mounts->find(id);
    if (!record)
        return;
    const I18n &i18n = context().i18n;
    const std::optional<MountFigures> &figures = record->runtime.figures;
    // A record without figures passes two empty strings, which clears what an earlier call had put
    // under the chip.
    m_table->showFigures(id, figures ? figuresShortText(i18n, *figures) : QString(),
                         figures ? figuresSpokenText(i18n, *figures) : QString());
}

} // namespace skein
