/*
 * Provides the row of controls for searching a log and shows how many matches there are. It
 * doesn't search by itself: typing, Enter, Escape and the buttons become signals for the owner to
 * act on. The LogSearch it is given is only read, and its changed signal refreshes the count. The
 * glyph button helpers are free functions, because the log view builds its own tool buttons with
 * them.
 */
#include "shell/logfindbar.h"

#include "locales/i18n.h"
#include "logs/logsearch.h"
#include "shell/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace skein {

QPushButton *makeGlyphButton(const QString &glyph, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setProperty("variant", QStringLiteral("ghost"));
    // The glyph's name stays on the button, so refreshGlyphButton() can redraw it later without
    // being told which one it is.
    button->setProperty("glyph", glyph);
    button->setCursor(Qt::PointingHandCursor);
    // A click doesn't take the keyboard focus, so the user can step through matches and go on
    // typing in the field.
    button->setFocusPolicy(Qt::TabFocus);
    button->setFixedSize(26, 26);
    refreshGlyphButton(button);
    return button;
}

void refreshGlyphButton(QPushButton *button)
{
    const int size = 16;
    button->setIconSize(QSize(size, size));
    // The colour is drawn into the icon, so the button has to come through here again whenever its
    // palette changes.
    button->setIcon(glyphIcon(button->property("glyph").toString(), themeColors(button->palette()).muted, size));
}

LogFindBar::LogFindBar(LogSearch *search, I18n &i18n, QWidget *parent)
    : QWidget(parent), m_search(search), m_i18n(i18n), m_field(new QLineEdit(this)), m_count(new QLabel(this)),
      m_previous(makeGlyphButton(QStringLiteral("up"), this)), m_next(makeGlyphButton(QStringLiteral("down"), this)),
      m_close(makeGlyphButton(QStringLiteral("close"), this))
{
    setObjectName(QStringLiteral("logFindBar"));
    m_field->setObjectName(QStringLiteral("logFindField"));
    m_field->setMinimumWidth(180);
    m_field->setMaximumWidth(280);
    // Lets eventFilter() see Enter and Escape before the field does.
    m_field->installEventFilter(this);
    m_count->setObjectName(QStringLiteral("logFindCount"));
    m_count->setProperty("role", QStringLiteral("muted"));
    m_count->setMinimumWidth(90);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(m_field, 1);
    row->addWidget(m_count);
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addWidget(m_close);

    connect(m_field, &QLineEdit::textChanged, this, &LogFindBar::termEdited);
    connect(m_previous, &QPushButton::clicked, this, &LogFindBar::previousRequested);
    connect(m_next, &QPushButton::clicked, this, &LogFindBar::nextRequested);
    connect(m_close, &QPushButton::clicked, this, &LogFindBar::closeRequested);
    connect(m_search, &LogSearch::changed, this, &LogFindBar::refreshCount);
    retranslate();
}

void LogFindBar::retranslate()
{
    m_field->setPlaceholderText(m_i18n.translate(QStringLiteral("find_in_log")));
    m_field->setAccessibleName(m_field->placeholderText());
    m_previous->setToolTip(m_i18n.translate(QStringLiteral("find_previous")));
    m_next->setToolTip(m_i18n.translate(QStringLiteral("find_next")));
    m_close->setToolTip(m_i18n.translate(QStringLiteral("close")));
    // The buttons show only an icon, so the tooltip also serves as the name for screen readers.
    m_previous->setAccessibleName(m_previous->toolTip());
    m_next->setAccessibleName(m_next->toolTip());
    m_close->setAccessibleName(m_close->toolTip());
    // The count is a translated text too.
    refreshCount();
}

void LogFindBar::refreshCount()
{
    // No term shows nothing at all, while a term without matches gets its own text, so the user
    // can tell the two apart.
    if (m_search->term().isEmpty()) {
        m_count->clear();
        return;
    }
    if (m_search->total() == 0) {
        m_count->setText(m_i18n.translate(QStringLiteral("find_none")));
        return;
    }
    m_count->setText(
        m_i18n.translate(QStringLiteral("find_count"), {{QStringLiteral("current"), m_search->currentOrdinal()},
                                                        {QStringLiteral("total"), m_search->total()}}));
}

void LogFindBar::setVisible(bool visible)
{
    // The clear button's icon costs a style look-up and two images: made when the row first opens,
    // not for every log at start.
    if (visible && !m_field->isClearButtonEnabled())
        m_field->setClearButtonEnabled(true);
    QWidget::setVisible(visible);
}

bool LogFindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Qt::Key_Enter is the one on the keypad. Returning true ends the key press here, so
        // neither the field nor a surrounding dialog's default button reacts to it.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                Q_EMIT previousRequested();
            else
                Q_EMIT nextRequested();
            return true;
        }
        if (key->key() == Qt::Key_Escape) { // closes the find row, not the dialog around it
            Q_EMIT closeRequested();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LogFindBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The icons hold the old muted colour until they are drawn again.
    if (event->type() == QEvent::PaletteChange)
        refreshIcons();
}

void LogFindBar::refreshIcons()
{
    for (QPushButton *button : {m_previous, m_next, m_close})
        refreshGlyphButton(button);
}

} // namespace skein
