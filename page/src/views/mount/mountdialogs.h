#pragma once

#include "shell/modal.h"
#include "shell/pagecontext.h"

#include "mounts/mount.h"

#include <QPointer>

#include <QCoroTask>
#include <QString>

class QLabel;

namespace skein {

class LogModel;
class LogView;
class MountForm;
class ServerFolderPicker;

/*! \brief The create and edit dialogs: a fresh form at every opening; closes once its submit succeeded. */
class MountFormDialog : public Modal {
    Q_OBJECT
public:
    enum class Mode { Create, Edit };
    MountFormDialog(PageContext context, Mode mode, QWidget *anchor);

    /*! \brief Opens with the defaults (create) or \a mount's settings as they are now (edit). */
    void openFor(Mount *mount = nullptr);
    MountForm *form() const { return m_form; }
    /*! \brief The picker of the server's folders for the source; made on first use. */
    ServerFolderPicker *sourceBrowser() const { return m_sourceBrowser; }
    void retranslate();

private:
    void submit();
    void makeFolder();
    void browse();
    void showServerFolders();
    void browseSource();
    // Looks at the target first; resolves true once the mount was added or changed, false when the
    // form shows what stands in the way.
    QCoro::Task<bool> submitChecked(MountSettings values);

    PageContext m_context;
    Mode m_mode;
    QPointer<Mount> m_mount;
    QPointer<MountForm> m_form;
    ServerFolderPicker *m_sourceBrowser = nullptr;
};

/*! \brief The log of one mount, rendered with its terminal colours: the mount's own log model, shown
    through a proxy that follows whichever mount the dialog was opened for. It grows while open and
    does not jump to the end by itself. Above it, the mount's figures while it has them. */
class MountLogDialog : public Modal {
    Q_OBJECT
public:
    MountLogDialog(PageContext context, QWidget *anchor);

    void openFor(Mount *mount);
    Mount *mount() const { return m_mount; }
    /*! \brief The log shown: the mount's own model; none before the dialog was opened. */
    LogModel *model() const;
    LogView *logView() const { return m_view; }
    /*! \brief The line of figures above the log, shown while the record's rclone tells them. */
    QLabel *figuresLine() const { return m_figures; }
    void retranslate();

private:
    void showDropped();
    void showFigures();

    PageContext m_context;
    QPointer<Mount> m_mount;
    QLabel *m_figures;
    QLabel *m_dropped;
    LogView *m_view;
};

} // namespace skein
