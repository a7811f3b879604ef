/*
 * Implements two modals that work on mount records held by the store. The form dialog builds a new
 * form at each opening, sends its values to the store as an add or an edit, and closes when that
 * succeeds. The log dialog keeps its own line model for one record: openFor loads it, then store
 * signals append lines or trigger a reload. Both remember the record by id and look it up when
 * needed, so a record that has gone is handled as a missing row or value.
 */
#include "views/mount/mountdialogs.h"

#include "locales/i18n.h"
#include "logs/logmodel.h"
#include "mounts/mountlistmodel.h"
#include "mounts/mountstore.h"
#include "shell/logview.h"
#include "shell/operation.h"
#include "views/mount/mountform.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace skein {

namespace {
constexpr int mediumWidth = 480;
}

MountFormDialog::MountFormDialog(PageContext context, Mode mode, QWidget *anchor)
    : Modal(anchor), m_context(context), m_mode(mode)
{
    setObjectName(mode == Mode::Create ? QStringLiteral("createDialog") : QStringLiteral("editDialog"));
    card()->setMinimumWidth(mediumWidth);
    card()->setMaximumWidth(mediumWidth);
    retranslate();
}

// Only the frame is translated here; the form takes its texts when it is built, so a form already
// open keeps its language until the next opening.
void MountFormDialog::retranslate()
{
    setTitle(m_context.i18n.translate(m_mode == Mode::Create ? QStringLiteral("create") : QStringLiteral("edit")));
    setCloseName(m_context.i18n.translate(QStringLiteral("close")));
}

void MountFormDialog::openFor(const QString &id)
{
    m_id = id;
    // Deleting the old form turns every QPointer to it null, including the copy held by a submit
    // still under way. On the first opening m_form is null and the delete does nothing.
    delete m_form;
    I18n *i18n = &m_context.i18n;
    m_form = new MountForm([i18n](const QString &key) { return i18n->translate(key); }, card());
    body()->addWidget(m_form);
    if (m_mode == Mode::Edit) {
        // If the id is no longer in the store, the form opens with its defaults.
        if (const auto record = m_context.mounts->find(id))
            m_form->setValues(record->settings);
    }
    // Connected at each opening, because the connection to the previous form went away with it.
    connect(m_form, &MountForm::submitted, this, &MountFormDialog::submit);
    open();
    m_form->srcField()->setFocus();
}

void MountFormDialog::submit()
{
    MountStore *store = m_context.mounts;
    const MountSettings values = m_form->values();
    // Closed and opened again meanwhile, the dialog holds a new form the user may be typing in.
    const auto close = [this, form = m_form](auto &&...) {
        // Suppose form A is submitted, then the dialog is closed and reopened with form B: the
        // captured pointer is null by then, the test fails and B stays open.
        if (form && form == m_form)
            dismiss();
    };
    if (m_mode == Mode::Create)
        runOperation(this, m_form->submitButton(), m_context.toasts, store->add(values), close);
    else
        runOperation(this, m_form->submitButton(), m_context.toasts, store->edit(m_id, values), close);
}

// m_model is declared before m_view and so is initialised first, which matters because the view is
// handed the model here.
MountLogDialog::MountLogDialog(PageContext context, QWidget *anchor)
    : Modal(anchor), m_context(context), m_model(new LogModel(mountLogLimit, this)), m_figures(new QLabel(card())),
      m_dropped(new QLabel(card())), m_view(new LogView(m_model, context, card()))
{
    setObjectName(QStringLiteral("logDialog"));
    m_figures->setObjectName(QStringLiteral("mountFigures"));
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
    addActions(m_view->findActions());

    MountStore *store = m_context.mounts;
    connect(store, &MountStore::logAppended, this, [this](const QString &id, const QString &line) {
        if (id != m_id)
            return;
        m_model->append(line);
        // An append can push an old line out of a full record, so the count is read again after
        // each one.
        showDropped();
    });
    connect(store, &MountStore::recordChanged, this, [this](const QString &id) {
        if (id == m_id)
            refill();
    });
    connect(store, &MountStore::mountsChanged, this, &MountLogDialog::refill);
    connect(store, &MountStore::figuresChanged, this, [this](const QString &id) {
        if (id == m_id)
            showFigures();
    });
    retranslate();
}

void MountLogDialog::retranslate()
{
    setTitle(m_context.i18n.translate(QStringLiteral("log")));
    setCloseName(m_context.i18n.translate(QStringLiteral("close")));
    showDropped();
    showFigures();
}

void MountLogDialog::showFigures()
{
    // A missing record is replaced by a default one, which spares a separate branch for it.
    const std::optional<MountFigures> figures = m_context.mounts->find(m_id).value_or(MountRecord{}).runtime.figures;
    m_figures->setVisible(figures.has_value());
    m_figures->setText(figures ? figuresFullText(m_context.i18n, *figures) : QString());
}

void MountLogDialog::showDropped()
{
    // The model keeps as many lines as the record; older ones are only counted.
    const MountListModel *list = m_context.mounts->listModel();
    const int row = list->rowOf(m_id);
    const qint64 dropped = row < 0 ? 0 : list->record(row).runtime.droppedLines;
    m_dropped->setVisible(dropped > 0);
    if (dropped > 0)
        m_dropped->setText(
            m_context.i18n.translate(QStringLiteral("log_lines_dropped"), {{QStringLiteral("count"), dropped}}));
}

void MountLogDialog::openFor(const QString &id)
{
    m_id = id;
    m_model->clear();
    // Forces refill to load the log even when the record and its process are the same as at the
    // last opening, since the model has just been emptied.
    m_filled = false;
    refill();
    // 1.75 times the medium width, but never wider than the window it covers.
    const QWidget *top = window();
    // The medium width gives 840. A window 1000 wide allows 952, so the card gets 840; one 800
    // wide allows 752, and the card gets that.
    const int width = std::min(int(mediumWidth * 1.75), top->width() - 48);
    card()->setMinimumWidth(width);
    card()->setMaximumWidth(width);
    m_view->setFixedHeight(qRound(top->height() * 0.6));
    open();
}

void MountLogDialog::refill()
{
    // The record is read where the store keeps it, not copied for every change of its state.
    const MountListModel *list = m_context.mounts->listModel();
    const int row = list->rowOf(m_id);
    showDropped();
    showFigures();
    // The record was removed, perhaps while the dialog is open: the box is emptied and marked
    // unfilled, so a record with this id that turns up later is loaded in full.
    if (row < 0) {
        m_model->clear();
        m_filled = false;
        return;
    }
    const MountRuntime &runtime = list->record(row).runtime;
    // Plain appends arrive through logAppended; only a new process brings a whole new log.
    if (m_filled && runtime.logOwner == m_logOwner)
        return;
    m_logOwner = runtime.logOwner;
    m_filled = true;
    m_model->clear();
    for (const QString &line : runtime.logs)
        m_model->append(line);
}

} // namespace skein
