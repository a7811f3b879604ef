#pragma once

#include "diagnostics/diagnostics.h"
#include "shell/modal.h"
#include "shell/pagecontext.h"

#include <QPushButton>

class QLabel;
class QTreeWidget;

namespace skein {

class BusyButton;

/*! \brief "Save diagnostics": gathers the diagnostics archive's files, shows them with their sizes,
    and on Save asks the system where to save the archive. Made anew each time it opens, gone once
    closed. */
class DiagnosticsDialog : public Modal {
    Q_OBJECT
public:
    DiagnosticsDialog(PageContext context, QWidget *anchor);

    /*! \brief Opens a new dialog over \a anchor's page and starts gathering. */
    static DiagnosticsDialog *openOver(PageContext context, QWidget *anchor);

    /*! \brief The files shown, once gathered (empty before). */
    const QList<ArchiveFile> &files() const { return m_files; }
    QTreeWidget *fileList() const { return m_list; }
    BusyButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    /*! \brief The archive's file name: the top folder's name with ".tar.gz". */
    QString archiveName() const;

    void retranslate();

Q_SIGNALS:
    /*! \brief The files are gathered and shown. */
    void gathered();
    /*! \brief The archive was written to \a path. */
    void saved(const QString &path);

private:
    void present(DiagnosticsInput input);
    void save();

    PageContext m_context;
    QDateTime m_time;
    QList<ArchiveFile> m_files;
    QLabel *m_intro;
    QTreeWidget *m_list;
    QLabel *m_total;
    QPushButton *m_cancel;
    BusyButton *m_save;
};

/*! \brief The button that opens the diagnostics dialog; it keeps its text in the active language. */
class DiagnosticsButton : public QPushButton {
    Q_OBJECT
public:
    DiagnosticsButton(PageContext context, QWidget *parent);

private:
    void retranslate();

    PageContext m_context;
};

} // namespace skein
