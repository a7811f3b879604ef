#include "shell/modal.h"

#include "shell/accessibility.h"
#include "shell/theme.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace skein {

namespace {
// The dialog covers the page (which carries this property) or else the whole window; views are
// built before they are placed, so this is looked up when the dialog opens.
QWidget *coverFor(QWidget *anchor)
{
    for (QWidget *w = anchor; w; w = w->parentWidget()) {
        if (w->property("modalHost").toBool())
            return w;
    }
    return anchor->window();
}
} // namespace

Modal::Modal(QWidget *anchor)
    : QWidget(anchor), m_anchor(anchor), m_card(new QFrame(this)), m_title(new QLabel(m_card)),
      m_close(new QPushButton(m_card)), m_body(new QVBoxLayout)
{
    installAccessibleRoles();
    setObjectName(QStringLiteral("modal"));
    setFocusPolicy(Qt::StrongFocus);
    m_card->setObjectName(QStringLiteral("modalCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setMinimumWidth(360);
    m_card->setMaximumWidth(480);
    QFont bold = m_title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    m_title->setFont(bold);
    m_close->setProperty("variant", QStringLiteral("ghost"));
    setCloseName(QStringLiteral("Close"));
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setFocusPolicy(Qt::TabFocus);
    connect(m_close, &QPushButton::clicked, this, &Modal::dismiss);

    auto *head = new QHBoxLayout;
    head->addWidget(m_title, 1);
    head->addWidget(m_close, 0, Qt::AlignTop);
    auto *card = new QVBoxLayout(m_card);
    card->setContentsMargins(20, 16, 16, 20);
    card->setSpacing(14);
    card->addLayout(head);
    card->addLayout(m_body);
    m_body->setContentsMargins(0, 0, 4, 0);
    m_body->setSpacing(10);

    auto *centre = new QVBoxLayout(this);
    centre->addStretch(1);
    centre->addWidget(m_card, 0, Qt::AlignHCenter);
    centre->addStretch(2);
    hide();
}

void Modal::setTitle(const QString &title)
{
    m_title->setText(title);
    setAccessibleName(title);
}

void Modal::setCloseName(const QString &name)
{
    m_close->setAccessibleName(name);
    m_close->setToolTip(name);
}

QString Modal::title() const
{
    return m_title->text();
}

void Modal::open()
{
    QWidget *cover = coverFor(m_anchor);
    if (parentWidget() != cover) {
        parentWidget()->removeEventFilter(this);
        setParent(cover);
        cover->installEventFilter(this);
        // Owned by the cover now; it still goes with the view it belongs to.
        connect(m_anchor, &QObject::destroyed, this, &QObject::deleteLater, Qt::UniqueConnection);
    }
    fitWindow();
    if (!isVisible())
        m_returnFocus = QApplication::focusWidget();
    show();
    raise();
    // The keyboard starts inside the card; a dialog that wants another start moves it on opened().
    const QList<QWidget *> chain = focusChain();
    if (chain.isEmpty())
        setFocus();
    else
        chain.first()->setFocus(Qt::TabFocusReason);
    Q_EMIT opened();
}

void Modal::dismiss()
{
    if (!isVisible())
        return;
    const bool hadFocus = isAncestorOf(QApplication::focusWidget()) || hasFocus();
    hide();
    // Back where the user was before the dialog, if that is still there to take it.
    if (hadFocus && m_returnFocus && m_returnFocus->isVisible() && m_returnFocus->isEnabled())
        m_returnFocus->setFocus(Qt::OtherFocusReason);
    Q_EMIT dismissed();
}

QList<QWidget *> Modal::focusChain() const
{
    QList<QWidget *> chain;
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (m_card->isAncestorOf(w) && w->isVisibleTo(m_card) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            chain << w;
    }
    // The close button comes first in the chain; it belongs at the end, after the content.
    if (chain.size() > 1 && chain.first() == m_close)
        chain.append(chain.takeFirst());
    return chain;
}

bool Modal::focusNextPrevChild(bool next)
{
    // Tab and Shift+Tab go round the card, never to the page under the backdrop.
    const QList<QWidget *> chain = focusChain();
    if (chain.isEmpty())
        return true;
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    const qsizetype to = at < 0 ? (next ? 0 : chain.size() - 1) : (at + (next ? 1 : -1) + chain.size()) % chain.size();
    chain.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void Modal::fitWindow()
{
    setGeometry(parentWidget()->rect());
    const int size = fontMetrics().height();
    m_close->setIconSize(QSize(size, size));
    m_close->setIcon(
        glyphIcon(QStringLiteral("close"), QApplication::palette().color(QPalette::PlaceholderText), size));
}

void Modal::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 110));
}

void Modal::mousePressEvent(QMouseEvent *event)
{
    if (!m_card->geometry().contains(event->position().toPoint()))
        dismiss();
    event->accept();
}

void Modal::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool Modal::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void Modal::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        fitWindow();
    QWidget::changeEvent(event);
}

} // namespace skein
