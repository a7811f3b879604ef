#include "shell/copybox.h"

#include "host.h"
#include "shell/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace skein {

CopyBox::CopyBox(Desktop &desktop, QWidget *parent)
    : QFrame(parent), m_desktop(desktop), m_prompt(new QLabel(this)), m_text(new QLabel(this)),
      m_copy(new QPushButton(this))
{
    setProperty("box", QStringLiteral("copy"));
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_prompt->setFont(mono);
    m_prompt->setProperty("role", QStringLiteral("muted"));
    m_prompt->hide();
    m_text->setFont(mono);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setProperty("selectable", true); // a click gives it the focus: the sheet rings it
    m_text->setTextFormat(Qt::PlainText);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_text->setWordWrap(true);
    m_text->setMinimumHeight(m_text->fontMetrics().height());
    m_copy->setProperty("variant", QStringLiteral("ghost"));
    m_copy->setCursor(Qt::PointingHandCursor);
    setCopyLabel(QStringLiteral("Copy to clipboard"));
    m_copy->setFocusPolicy(Qt::TabFocus);
    refreshIcon(false);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 4, 4);
    row->setSpacing(8);
    row->addWidget(m_prompt);
    row->addWidget(m_text, 1);
    row->addWidget(m_copy, 0, Qt::AlignTop);
    connect(m_copy, &QPushButton::clicked, this, &CopyBox::copy);
}

void CopyBox::setValue(const QString &value)
{
    m_value = value;
    m_text->setText(value);
}

void CopyBox::setCopyLabel(const QString &label)
{
    m_copy->setToolTip(label);
    m_copy->setAccessibleName(label);
}

void CopyBox::setPrompt(const QString &prompt)
{
    m_prompt->setText(prompt);
    // A hidden label takes no room in the row, so a box without a prompt starts at its text.
    m_prompt->setVisible(!prompt.isEmpty());
}

void CopyBox::copy()
{
    m_desktop.writeClipboard(m_value);
    refreshIcon(true);
    // A brief tick tells the user the copy happened.
    QTimer::singleShot(1500, this, [this] { refreshIcon(false); });
    Q_EMIT copied(m_value);
}

void CopyBox::refreshIcon(bool done)
{
    const int size = fontMetrics().height();
    m_copy->setIconSize(QSize(size, size));
    m_copy->setIcon(glyphIcon(done ? QStringLiteral("check") : QStringLiteral("copy"),
                              QApplication::palette().color(QPalette::PlaceholderText), size));
}

void CopyBox::changeEvent(QEvent *event)
{
    // The icon is drawn in a palette colour and does not follow a theme change by itself.
    // Redrawing also ends a tick still showing.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshIcon(false);
    QFrame::changeEvent(event);
}

CommandBox::CommandBox(Desktop &desktop, QWidget *parent) : CopyBox(desktop, parent)
{
    setPrompt(QStringLiteral("$"));
}

} // namespace skein
