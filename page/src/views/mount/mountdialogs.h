#pragma once

#include "shell/modal.h"
#include "shell/pagecontext.h"

#include <QPointer>
#include <QString>

class QLabel;

namespace skein {

class LogModel;
class LogView;
class MountForm;

/*! \brief The create and edit dialogs: a fresh form at every opening; closes once its submit succeeded. */
class MountFormDialog : public Modal {
    Q_OBJECT
public:
    enum class Mode { Create, Edit };
    MountFormDialog(PageContext context, Mode mode, QWidget *anchor);

    /*! \brief Opens with the defaults (create) or the record \a id as it is now (edit). */
    void openFor(const QString &id = {});
    MountForm *form() const { return m_form; }
    void retranslate();

private:
    void submit();

    PageContext m_context;
    Mode m_mode;
    QString m_id;
    QPointer<MountForm> m_form;
};

/*! \brief The log of one record, rendered with its terminal colours; it grows while open and does
    not jump to the end by itself. Above it, the record's figures while it has them. */
class MountLogDialog : public Modal {
    Q_OBJECT
public:
    MountLogDialog(PageContext context, QWidget *anchor);

    void openFor(const QString &id);
    QString recordId() const { return m_id; }
    LogModel *model() const { return m_model; }
    LogView *logView() const { return m_view; }
    /*! \brief The line of figures above the log, shown while the record's rclone tells them. */
    QLabel *figuresLine() const { return m_figures; }
    void retranslate();

private:
    void refill();
    void showDropped();
    void showFigures();

    PageContext m_context;
    QString m_id;
    quint64 m_logOwner = 0; // the process whose output the box holds
    bool m_filled = false;
    LogModel *m_model;
    QLabel *m_figures;
    QLabel *m_dropped;
    LogView *m_view;
};

} // namespace skein
