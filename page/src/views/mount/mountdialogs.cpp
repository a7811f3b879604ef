/*
 * Holds the two dialogs around a mount: one edits its settings, the other shows its log. The form
 * dialog builds a new MountForm at each opening and answers its signals; a submit runs a coroutine
 * that checks the target folder and then adds to the store or edits the mount, while a problem
 * goes back to the form with an offer of help. The log dialog listens to the mount it was opened
 * for and refreshes the figures and the dropped-line count. Both hold the mount in a QPointer, so
 * one deleted meanwhile reads as null. Work that can outlast a form holds the form the same way.
 */
#include "views/mount/mountdialogs.h"

#include "api/storagestore.h"
#include "core/pageerror.h"
#include "locales/i18n.h"
#include "logs/logmodel.h"
#include "mounts/mount.h"
#include "mounts/mountstore.h"
#include "mounts/mounttarget.h"
#include "server/serverstore.h"
#include "shell/logview.h"
#include "shell/operation.h"
#include "views/mount/mountform.h"
#include "views/mount/serverfolderpicker.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace skein {

namespace {
// The fixed width of the form's card, in pixels; the log dialog derives its own width from it.
constexpr int mediumWidth = 480;

// Linux leaves the switch and shares the last return, which also answers for a value outside the
// three cases.
QString targetTipKey(OsType os)
{
    switch (os) {
    case OsType::Windows:
        return QStringLiteral("dst_path_tip");
    case OsType::MacOS:
        return QStringLiteral("dst_path_tip_macos");
    case OsType::Linux:
        break;
    }
    return QStringLiteral("dst_path_tip_linux");
}
} // namespace

// Sets up the frame without a form: openFor makes that, so the slots that can run earlier have to
// allow for a null m_form.
MountFormDialog::MountFormDialog(PageContext context, Mode mode, QWidget *anchor)
    : Modal(anchor), m_context(context), m_mode(mode)
{
    // The server's folders come with its storage list; one not loaded yet is asked for on opening.
    if (StorageStore *storage = context.storage) {
        // A list that arrives while the dialog is open refreshes the form's menu at once.
        connect(storage, &StorageStore::storagesChanged, this, &MountFormDialog::showServerFolders);
        connect(this, &Modal::opened, this, [this, storage] {
            // Asks just when nothing was loaded yet, no load is under way and the server has a pid
            // other than -1. No button and no toasts are passed, since the user did not start this
            // load.
            if (!storage->loadedOnce() && !storage->loading() && m_context.server.pid() != -1)
                runOperation(this, nullptr, nullptr, storage->loadStorageData());
        });
    }
    setObjectName(mode == Mode::Create ? QStringLiteral("createDialog") : QStringLiteral("editDialog"));
    card()->setMinimumWidth(mediumWidth);
    card()->setMaximumWidth(mediumWidth);
    retranslate();
}

// The title depends on m_mount, so openFor calls this again after setting it. An edit dialog
// without a mount, not opened yet or its mount gone, falls back to the plain edit title.
void MountFormDialog::retranslate()
{
    // Named after what it makes or changes: the edit dialog names the mount's folder.
    if (m_mode == Mode::Edit && m_mount)
        setTitle(m_context.i18n.translate(QStringLiteral("mount_edit_title"),
                                          {{QStringLiteral("dst"), m_mount->settings().dst}}));
    else
        setTitle(m_context.i18n.translate(m_mode == Mode::Create ? QStringLiteral("mount_create_title")
                                                                 : QStringLiteral("edit")));
    setCloseName(m_context.i18n.translate(QStringLiteral("close")));
    if (m_sourceBrowser)
        m_sourceBrowser->retranslate();
}

// Sets the mount first, because the title and the form's values are read from it, then replaces
// the form and connects the new one.
void MountFormDialog::openFor(Mount *mount)
{
    m_mount = mount;
    retranslate();
    // Deleting the old form nulls the QPointers that pending callbacks hold to it, so a late
    // answer cannot write into the new form. On the first opening the pointer is null and the
    // delete does nothing.
    delete m_form;
    I18n *i18n = &m_context.i18n;
    m_form = new MountForm([i18n](const QString &key) { return i18n->translate(key); }, card());
    body()->addWidget(m_form);
    if (m_mode == Mode::Edit && mount)
        m_form->setValues(mount->settings());
    // Replaces the general hint the form set for itself with the one for the host's system.
    m_form->dstField()->setPlaceholderText(i18n->translate(targetTipKey(m_context.host.system.osType())));
    connect(m_form, &MountForm::submitted, this, &MountFormDialog::submit);
    connect(m_form, &MountForm::browseRequested, this, &MountFormDialog::browse);
    connect(m_form, &MountForm::browseSourceRequested, this, &MountFormDialog::browseSource);
    // The storage list may have been loaded before this form existed, so its menu is filled here
    // and not left to the next storagesChanged.
    showServerFolders();
    connect(m_form, &MountForm::makeFolderRequested, this, &MountFormDialog::makeFolder);
    open();
    m_form->srcField()->setFocus();
}

// Runs for the form's own submit and again from makeFolder once the folder is there.
void MountFormDialog::submit()
{
    if (m_mode == Mode::Edit && !m_mount) {
        dismiss(); // removed while the form was open
        return;
    }
    // Closed and opened again meanwhile, the dialog holds a new form the user may be typing in.
    const auto close = [this, form = m_form](bool done) {
        // done is false when the form shows a problem, and then the dialog stays open. The
        // captured QPointer is null once its form was deleted, which the comparison alone would
        // not catch if m_form were null too.
        if (done && form && form == m_form)
            dismiss();
    };
    // The values are read now, before the coroutine first waits, so typing during the check does
    // not change what is submitted.
    runOperation(this, m_form->submitButton(), m_context.toasts, submitChecked(m_form->values()), close);
}

// A coroutine that may resume after the dialog was closed or deleted. The settings come by value
// and so live in its own frame, not in the form.
QCoro::Task<bool> MountFormDialog::submitChecked(MountSettings values)
{
    // Taken before the first co_await: from there on the code works with these locals and not with
    // members, since this may be gone.
    const QPointer<MountFormDialog> self(this);
    const QPointer<MountForm> form = m_form;
    const QPointer<Mount> mount = m_mount;
    const bool create = m_mode == Mode::Create;
    MountStore *store = m_context.mounts; // outlives the views
    const I18n &i18n = m_context.i18n;
    const TargetCheck check = co_await checkTarget(m_context.host, store->mounts(), values, mount);
    // Closed meanwhile, what was asked is still done when nothing stands in its way.
    if (check.kind != TargetCheck::Kind::Fine && (!self || !form))
        co_return false;
    const QVariantMap path{{QStringLiteral("path"), check.path}, {QStringLiteral("src"), check.other}};
    switch (check.kind) {
    case TargetCheck::Kind::Taken:
        form->showTargetProblem(i18n.translate(QStringLiteral("mount_dst_taken"), path), MountForm::Offer::Nothing);
        co_return false;
    // The offered button leads to makeFolder, which creates the folder and submits again.
    case TargetCheck::Kind::Missing:
        form->showTargetProblem(i18n.translate(QStringLiteral("mount_dst_missing"), path),
                                MountForm::Offer::MakeFolder);
        co_return false;
    // The offer is a check box: once ticked, it reaches the next submit as allowNonEmpty in the
    // form's values.
    case TargetCheck::Kind::NotEmpty:
        form->showTargetProblem(i18n.translate(QStringLiteral("mount_dst_not_empty"), path),
                                MountForm::Offer::MountOverFiles);
        co_return false;
    case TargetCheck::Kind::NotAFolder:
        form->showTargetProblem(i18n.translate(QStringLiteral("mount_dst_not_folder"), path),
                                MountForm::Offer::Nothing);
        co_return false;
    case TargetCheck::Kind::Fine:
        break;
    }
    // With a fine target the form may already be gone, unlike in the cases above, which the
    // earlier check covers.
    if (form)
        form->clearTargetProblem();
    if (create)
        co_await store->add(values);
    else if (mount)
        co_await mount->edit(values);
    co_return true;
}

// Offers the mount paths of enabled storages, each once, sorted without regard to case. Entries
// /b, /A, /b and a disabled /c give /A, /b. The duplicate test does regard case, so /a and /A
// would both stay.
void MountFormDialog::showServerFolders()
{
    StorageStore *storage = m_context.storage;
    if (!m_form || !storage)
        return;
    QStringList folders;
    for (const StorageEntry &entry : storage->storages()) {
        if (!entry.disabled && !entry.mountPath.isEmpty() && !folders.contains(entry.mountPath))
            folders << entry.mountPath;
    }
    folders.sort(Qt::CaseInsensitive);
    m_form->setServerFolders(folders);
}

// Opens the system's folder chooser at the path now in the target field. An empty answer leaves
// the field as it was.
void MountFormDialog::browse()
{
    if (!m_form)
        return;
    const QPointer<MountForm> form = m_form;
    runOperation(this, m_form->browseButton(), m_context.toasts,
                 m_context.host.desktop.chooseFolder(m_context.i18n.translate(QStringLiteral("mount_choose_target")),
                                                     m_form->dstField()->text()),
                 [form](const std::optional<QString> &folder) {
                     if (folder && form) {
                         // setText does not emit textEdited, the signal that clears the notice
                         // when the user types, so the notice about the former folder is cleared
                         // by hand.
                         form->dstField()->setText(*folder);
                         form->clearTargetProblem();
                         form->dstField()->setFocus(Qt::OtherFocusReason);
                     }
                 });
}

// The picker is made once and outlives the single forms, so its handler looks up m_form at the
// moment of the pick instead of capturing one.
void MountFormDialog::browseSource()
{
    if (!m_form)
        return;
    if (!m_sourceBrowser) {
        m_sourceBrowser = new ServerFolderPicker(m_context, this);
        // Closed with this dialog: what it picks is for the form shown.
        connect(this, &Modal::dismissed, m_sourceBrowser, &Modal::dismiss);
        connect(m_sourceBrowser, &ServerFolderPicker::chosen, this, [this](const QString &folder) {
            if (!m_form)
                return;
            m_form->srcField()->setText(folder);
            m_form->srcField()->setFocus(Qt::OtherFocusReason);
        });
    }
    m_sourceBrowser->openAt(m_form->srcField()->text());
}

// Creates the folder now written in the target field. A failure arrives as an exception and takes
// the place of the notice, without the button that just failed.
void MountFormDialog::makeFolder()
{
    if (!m_form)
        return;
    const QString dst = m_form->dstField()->text();
    try {
        m_context.host.system.makeFolder(dst);
    } catch (const std::exception &e) {
        const I18n *i18n = &m_context.i18n;
        const Translate translate = [i18n](const QString &key, const QVariantMap &values) {
            return i18n->translate(key, values);
        };
        m_form->showTargetProblem(errorDisplayText(e, translate), MountForm::Offer::Nothing);
        return;
    }
    // Made as asked: the submit it stood in the way of goes on.
    m_form->clearTargetProblem();
    // Goes through the whole target check again, so the new folder is looked at like one that
    // existed before.
    submit();
}

// The log view starts without a model; openFor gives it the mount's. The figures stay hidden until
// there are some.
MountLogDialog::MountLogDialog(PageContext context, QWidget *anchor)
    : Modal(anchor), m_context(context), m_figures(new QLabel(card())), m_dropped(new QLabel(card())),
      m_view(new LogView(nullptr, context, card()))
{
    setObjectName(QStringLiteral("logDialog"));
    m_figures->setObjectName(QStringLiteral("mountFigures"));
    // Plain text keeps characters such as < from being read as markup.
    m_figures->setTextFormat(Qt::PlainText);
    m_figures->setWordWrap(true);
    m_figures->hide();
    m_dropped->setObjectName(QStringLiteral("droppedLines"));
    m_dropped->setProperty("role", QStringLiteral("muted"));
    body()->addWidget(m_figures);
    body()->addWidget(m_dropped);
    body()->addWidget(m_view);
    // Unlike the server log, this box stays where the reader left it.
    m_view->setFollowNewest(false);
    m_view->setSaveName(QStringLiteral("skein-mount-log.txt"));
    // The find actions are added to the dialog as well, so their shortcuts are not tied to the log
    // box.
    addActions(m_view->findActions());

    retranslate();
}

// The figures and the dropped-line count are translated sentences, so they are rebuilt here along
// with the titles. openFor relies on this to fill them for a new mount.
void MountLogDialog::retranslate()
{
    // Named after the mount it shows, which the title of every open says.
    setTitle(m_mount ? m_context.i18n.translate(QStringLiteral("mount_log_title"),
                                                {{QStringLiteral("dst"), m_mount->settings().dst}})
                     : m_context.i18n.translate(QStringLiteral("log")));
    setCloseName(m_context.i18n.translate(QStringLiteral("close")));
    showDropped();
    showFigures();
}

// Null before the first opening and also once the mount was deleted.
LogModel *MountLogDialog::model() const
{
    return m_mount ? m_mount->log() : nullptr;
}

// Without a mount or without figures the line is hidden and emptied, so no old numbers remain in
// it.
void MountLogDialog::showFigures()
{
    const std::optional<MountFigures> figures = m_mount ? m_mount->figures() : std::nullopt;
    m_figures->setVisible(figures.has_value());
    m_figures->setText(figures ? figuresFullText(m_context.i18n, *figures) : QString());
}

void MountLogDialog::showDropped()
{
    // The model keeps as many lines as the mount; older ones are only counted.
    const qint64 dropped = m_mount ? m_mount->droppedLines() : 0;
    m_dropped->setVisible(dropped > 0);
    if (dropped > 0)
        m_dropped->setText(
            m_context.i18n.translate(QStringLiteral("log_lines_dropped"), {{QStringLiteral("count"), dropped}}));
}

// Can switch from one mount to another: the old connections go, the new model and connections
// come, and retranslate then brings the texts up to date.
void MountLogDialog::openFor(Mount *mount)
{
    // Otherwise the former mount would go on triggering refreshes, and opening the same mount
    // twice would connect it twice.
    if (m_mount)
        disconnect(m_mount, nullptr, this, nullptr);
    m_mount = mount;
    m_view->setLogModel(mount ? mount->log() : nullptr);
    if (mount) {
        connect(mount, &Mount::figuresChanged, this, &MountLogDialog::showFigures);
        connect(mount, &Mount::logAppended, this, &MountLogDialog::showDropped);
        connect(mount, &Mount::logRestarted, this, &MountLogDialog::showDropped);
    }
    retranslate();
    // 1.75 times the medium width, but never wider than the window it covers.
    const QWidget *top = window();
    // 480 * 1.75 is 840. A window 1200 wide gives 840, one 800 wide gives 752, which leaves 48
    // pixels beside the card.
    const int width = std::min(int(mediumWidth * 1.75), top->width() - 48);
    card()->setMinimumWidth(width);
    card()->setMaximumWidth(width);
    // Worked out at each opening from the window's height then: 600 gives a log box of 360.
    m_view->setFixedHeight(qRound(top->height() * 0.6));
    open();
}

} // namespace skein
