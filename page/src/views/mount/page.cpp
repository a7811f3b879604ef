/*
 * Puts the mounts of the store on screen and turns what the user does with them into operations.
 * The constructor only wires the mounts' messages to toasts; build() makes the widgets and
 * connects them. From then on the table draws itself from the store's list model, and its signals
 * come back here with a Mount, to be run as a task through runRow() or handed to a dialog. Removal
 * takes two steps, with the mount held in m_removing between the question and the answer. Showing
 * and hiding the view switches the store's watching on and off.
 */
#include "views/mount/page.h"

#include "host.h"
#include "locales/i18n.h"
#include "mounts/mountprocess.h"
#include "mounts/mountstore.h"
#include "settings/preferences.h"
#include "shell/busybutton.h"
#include "shell/confirmdialog.h"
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
    // Connected here rather than in build(), so both messages reach the user even when the tab's
    // widgets have not been made. The handlers use just context() and text() for that reason, and
    // they fetch the context anew, as the ctx parameter is gone by the time a signal arrives.
    ctx.mounts->forEachMount(this, [this](Mount *mount) {
        connect(mount, &Mount::busyDetached, this, [this](const QString &dst, const QList<FolderHolder> &holders) {
            if (!context().toasts)
                return;
            // With no holders found there is nothing to list, so another text is chosen that names
            // the path alone.
            context().toasts->error(
                holders.isEmpty()
                    ? text(QStringLiteral("mount_busy_detached_unknown"), {{QStringLiteral("path"), dst}})
                    : text(QStringLiteral("mount_busy_detached"),
                           {{QStringLiteral("path"), dst}, {QStringLiteral("holders"), holdersText(holders)}}),
                10000);
        });
        connect(mount, &Mount::uploadsLeftBehind, this, [this](const QStringList &files) {
            if (!context().toasts)
                return;
            context().toasts->error(text(QStringLiteral("mount_uploads_left"),
                                         {{QStringLiteral("count"), files.size()},
                                          {QStringLiteral("files"), files.join(QStringLiteral(", "))}}),
                                    10000);
        });
    });
}

MountView::~MountView()
{
    // A view can be destroyed while it is still on screen. By the time the base class hides it,
    // the override of hideEvent() is no longer reached, so the store is told here.
    setWatching(false);
}

void MountView::showEvent(QShowEvent *event)
{
    View::showEvent(event);
    setWatching(true);
}

void MountView::hideEvent(QHideEvent *event)
{
    View::hideEvent(event);
    setWatching(false);
}

// A set m_watched means that the store has been told watch(true). The first check drops a repeated
// call, so two show events in a row give one watch(true), and a hide followed by the destructor
// gives one watch(false). If the store is destroyed first, the QPointer turns null and nothing is
// called on it.
void MountView::setWatching(bool watching)
{
    if (watching == !m_watched.isNull())
        return;
    if (watching) {
        m_watched = context().mounts;
        if (m_watched)
            m_watched->watch(true);
    } else {
        if (m_watched)
            m_watched->watch(false);
        m_watched = nullptr;
    }
}

void MountView::build()
{
    const PageContext ctx = context();
    m_new = new BusyButton(QStringLiteral("primary"), this);
    m_switch = new ToggleSwitch(true, this);
    m_panel = new PrerequisitesPanel(
        ctx.host, [this](const QString &key, const QVariantMap &values) { return text(key, values); }, this);
    m_table = new MountTable([this](const QString &key, const QVariantMap &values) { return text(key, values); },
                             ctx.i18n, this);
    m_createDialog = new MountFormDialog(ctx, MountFormDialog::Mode::Create, this);
    m_editDialog = new MountFormDialog(ctx, MountFormDialog::Mode::Edit, this);
    m_logDialog = new MountLogDialog(ctx, this);
    m_removeDialog = new ConfirmDialog(this);
    m_removeDialog->setObjectName(QStringLiteral("removeDialog"));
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
    column->addWidget(m_table, 1);

    Preferences &prefs = ctx.prefs();
    // The switch takes the stored choice before toggled is connected, so setting it up does not
    // write the preference back. The panel and the switch must exist by now, since
    // refreshPrerequisites() uses both; with the facts still unknown it hides them.
    m_switch->setChecked(prefs.showPrerequisites());
    refreshPrerequisites();
    // Switch and preference follow each other: a click writes the preference, whose change sets
    // the switch again. The loop ends there, because setChecked() with the value it already has
    // emits no toggled.
    connect(m_switch, &QAbstractButton::toggled, &prefs, &Preferences::setShowPrerequisites);
    connect(&prefs, &Preferences::showPrerequisitesChanged, this, [this](bool show) {
        m_switch->setChecked(show);
        refreshPrerequisites();
    });
    // Asked once: whether this system has what mounting needs decides if the panel has anything to say.
    runOperation(this, nullptr, nullptr, ctx.host.system.systemFacts(), [this](const SystemFacts &facts) {
        // The flag and the list are both set before the refresh, which reads them together.
        m_factsKnown = true;
        m_panel->setMissing(missingPrerequisites(m_panel->osType(), facts));
        refreshPrerequisites();
    });
    connect(m_new, &QPushButton::clicked, this, [this] { m_createDialog->openFor(); });
    // The table follows the store's list: a mount that changes redraws its own row.
    m_table->follow(store->listModel());
    connect(m_table, &MountTable::mountRequested, this, [this](Mount *mount) { runRow(mount->mount()); });
    connect(m_table, &MountTable::unmountRequested, this, [this](Mount *mount) { runRow(mount->unmount()); });
    connect(m_table, &MountTable::openRequested, this, [this](Mount *mount) {
        // The target path is copied into the closure, which therefore does not touch the mount
        // when it runs.
        runAction(context().toasts,
                  [this, dst = mount->settings().dst] { context().host.desktop.openWithSystem(dst); });
    });
    connect(m_table, &MountTable::removeRequested, this, &MountView::askRemove);
    connect(m_removeDialog, &ConfirmDialog::confirmed, this, [this] {
        if (Mount *mount = m_removing) // gone meanwhile: nothing left to remove
            runRow(context().mounts->rm(mount));
    });
    connect(m_table, &MountTable::editRequested, this, [this](Mount *mount) { m_editDialog->openFor(mount); });
    connect(m_table, &MountTable::logRequested, this, [this](Mount *mount) { m_logDialog->openFor(mount); });
    connect(m_table, &MountTable::storageRequested, this, [this] { Q_EMIT tabRequested(QStringLiteral("storage")); });

    retranslate();
}

BusyButton *MountView::newButton()
{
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

ConfirmDialog *MountView::removeDialog()
{
    ensureBuilt();
    return m_removeDialog;
}

// Remembers the mount and asks; the removal itself waits for the dialog's confirmed signal.
// m_removing is a QPointer, so a mount deleted while the question is open reads as null there.
// Cancelling does not clear it, and the next question overwrites it.
void MountView::askRemove(Mount *mount)
{
    m_removing = mount;
    const MountSettings settings = mount->settings();
    m_removeDialog->ask(text(QStringLiteral("mount_remove_title")),
                        text(QStringLiteral("mount_remove_confirm"),
                             {{QStringLiteral("src"), settings.src}, {QStringLiteral("dst"), settings.dst}}),
                        text(QStringLiteral("remove")), text(QStringLiteral("cancel")));
}

MountLogDialog *MountView::logDialog()
{
    ensureBuilt();
    return m_logDialog;
}

void MountView::retranslate()
{
    // Before build() the widget pointers below are null, and build() ends with a call of its own
    // to set the first texts.
    if (!isBuilt())
        return;
    m_new->setText(text(QStringLiteral("create")));
    m_switch->setText(text(QStringLiteral("prerequisites")));
    m_panel->retranslate();
    m_createDialog->retranslate();
    m_editDialog->retranslate();
    m_logDialog->retranslate();
    m_removeDialog->setCloseName(text(QStringLiteral("close")));
    // An open question is asked again to put its words in the new language. isOpen() has to be
    // checked too, as m_removing can still name the mount of a question already answered.
    if (m_removeDialog->isOpen() && m_removing)
        askRemove(m_removing);
    redraw();
}

void MountView::refreshPrerequisites()
{
    // Nothing missing: neither the panel nor its switch. Not known on this system: as the user chose.
    const std::optional<QStringList> missing = m_panel->missing();
    // An absent list and an empty one differ here. On Windows the list is absent, so once the
    // facts are in the switch shows and the panel follows the preference. On Linux with the device
    // and an unmount command present the list is empty, and both stay hidden whatever the
    // preference says.
    const bool needed = m_factsKnown && (!missing || !missing->isEmpty());
    m_switch->setVisible(needed);
    m_panel->setVisible(needed && context().prefs().showPrerequisites());
}

// A task can be moved but not copied, so it is handed on with std::move and the caller's is spent.
void MountView::runRow(QCoro::Task<> task)
{
    runOperation(this, nullptr, context().toasts, std::move(task));
}

QSet<QString> MountView::busyIds() const
{
    return context().mounts->busyIds();
}

void MountView::redraw()
{
    if (m_table)
        m_table->redraw();
}

} // namespace skein
