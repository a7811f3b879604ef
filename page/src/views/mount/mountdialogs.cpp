#include "views/mount/mountdialogs.h"

#include "locales/i18n.h"
#include "logs/logmodel.h"
#include "mounts/mount.h"
#include "mounts/mountstore.h"
#include "shell/logview.h"
#include "shell/operation.h"
#include "views/mount/mountform.h"

#include <QIdentityProxyModel>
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

void MountFormDialog::retranslate()
{
    setTitle(m_context.i18n.translate(m_mode == Mode::Create ? QStringLiteral("create") : QStringLiteral("edit")));
    setCloseName(m_context.i18n.translate(QStringLiteral("close")));
}

void MountFormDialog::openFor(Mount *mount)
{
    m_mount = mount;
    delete m_form;
    I18n *i18n = &m_context.i18n;
    m_form = new MountForm([i18n](const QString &key) { return i18n->translate(key); }, card());
    body()->addWidget(m_form);
    if (m_mode == Mode::Edit && mount)
        m_form->setValues(mount->settings());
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
        if (form && form == m_form)
            dismiss();
    };
    if (m_mode == Mode::Create)
        runOperation(this, m_form->submitButton(), m_context.toasts, store->add(values), close);
    else if (m_mount)
        runOperation(this, m_form->submitButton(), m_context.toasts, m_mount->edit(values), close);
    else
        dismiss(); // removed while the form was open
}

MountLogDialog::MountLogDialog(PageContext context, QWidget *anchor)
    : Modal(anchor), m_context(context), m_shown(new QIdentityProxyModel(this)), m_figures(new QLabel(card())),
      m_dropped(new QLabel(card())), m_view(new LogView(m_shown, context, card()))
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

    retranslate();
}

void MountLogDialog::retranslate()
{
    setTitle(m_context.i18n.translate(QStringLiteral("log")));
    setCloseName(m_context.i18n.translate(QStringLiteral("close")));
    showDropped();
    showFigures();
}

LogModel *MountLogDialog::model() const
{
    return m_mount ? m_mount->log() : nullptr;
}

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

void MountLogDialog::openFor(Mount *mount)
{
    if (m_mount)
        disconnect(m_mount, nullptr, this, nullptr);
    m_mount = mount;
    m_shown->setSourceModel(mount ? mount->log() : nullptr);
    if (mount) {
        connect(mount, &Mount::figuresChanged, this, &MountLogDialog::showFigures);
        connect(mount, &Mount::logAppended, this, &MountLogDialog::showDropped);
        connect(mount, &Mount::logRestarted, this, &MountLogDialog::showDropped);
    }
    showDropped();
    showFigures();
    // 1.75 times the medium width, but never wider than the window it covers.
    const QWidget *top = window();
    const int width = std::min(int(mediumWidth * 1.75), top->width() - 48);
    card()->setMinimumWidth(width);
    card()->setMaximumWidth(width);
    m_view->setFixedHeight(qRound(top->height() * 0.6));
    open();
}

} // namespace skein
