#include "shell/confirmdialog.h"

#include "shell/busybutton.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>

namespace skein {

ConfirmDialog::ConfirmDialog(QWidget *anchor)
    : Modal(anchor), m_text(new QLabel(card())), m_confirm(new BusyButton(QStringLiteral("danger"), card())),
      m_cancel(new BusyButton(QStringLiteral("secondary"), card()))
{
    setObjectName(QStringLiteral("confirmDialog"));
    m_text->setObjectName(QStringLiteral("confirmText"));
    m_text->setTextFormat(Qt::PlainText); // it names the user's own paths
    m_text->setWordWrap(true);
    m_confirm->setObjectName(QStringLiteral("confirm"));
    m_cancel->setObjectName(QStringLiteral("cancel"));
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    body()->addWidget(m_text);
    body()->addLayout(buttons);
    setTabOrder(m_cancel, m_confirm);
    connect(m_cancel, &QPushButton::clicked, this, &Modal::dismiss);
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        dismiss();
        Q_EMIT confirmed();
    });
}

void ConfirmDialog::keyPressEvent(QKeyEvent *event)
{
    // Enter answers with the button that has the focus, Cancel at first.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    auto *button = qobject_cast<QPushButton *>(focusWidget());
    if (enter && button && card()->isAncestorOf(button)) {
        button->click();
        event->accept();
        return;
    }
    Modal::keyPressEvent(event);
}

void ConfirmDialog::ask(const QString &title, const QString &text, const QString &confirmText,
                        const QString &cancelText)
{
    setTitle(title);
    m_text->setText(text);
    m_text->setAccessibleName(text);
    m_confirm->setText(confirmText);
    m_cancel->setText(cancelText);
    open();
    // Wrapped to the card's width: text without spaces (Chinese) is measured for it, not for a guess.
    card()->setFixedWidth(card()->maximumWidth());
    card()->layout()->activate();
    m_text->setMinimumHeight(m_text->heightForWidth(m_text->width()));
    m_cancel->setFocus(Qt::OtherFocusReason);
}

} // namespace skein
