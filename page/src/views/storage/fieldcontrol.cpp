/*
 * Turns one driver field into a captioned input. The constructor stacks caption, input and help
 * text, while buildInput() picks the widget by the field's type string and connects its edit
 * signal to m_onEdit, with the value converted to JSON on the way. Start values are set before the
 * signals are connected, so building a control does not report an edit. HeightGrip works on its
 * own and resizes a multi-line box by dragging.
 */
#include "views/storage/fieldcontrol.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace skein {

using Json = nlohmann::ordered_json;

// The label is escaped before the mark is added, so an ampersand or angle bracket in it shows as
// typed instead of being read as markup.
QString labelMarkup(const QString &label, bool required, bool dark)
{
    QString markup = label.toHtmlEscaped();
    if (required)
        markup += QStringLiteral("<span style=\"color:%1\"> *</span>").arg(dark ? "#f2545b" : "#dc2626");
    return markup;
}

namespace {

// Splits the range 0 to 255 in the middle: 127 is dark, 128 is not.
bool isDark(const QWidget *widget)
{
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

// The caption beside a checkbox toggles it, as a checkbox's own text would; QCheckBox cannot show
// the required mark in its colour.
class CheckCaption : public QLabel {
public:
    CheckCaption(const QString &text, QCheckBox *check, QWidget *parent) : QLabel(text, parent), m_check(check)
    {
        setTextFormat(Qt::RichText);
        setBuddy(check);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Acts on release and only inside the caption, so dragging away before letting go calls
        // the click off. click() takes the checkbox's normal path: toggled fires and the edit is
        // reported.
        if (event->button() == Qt::LeftButton && m_check->isEnabled() && rect().contains(event->position().toPoint()))
            m_check->click();
        QLabel::mouseReleaseEvent(event);
    }

private:
    QCheckBox *m_check;
};

} // namespace

// The mark's colour is fixed here, so a theme change needs a new control; CreateCard makes one by
// rebuilding its form.
FieldControl::FieldControl(const DriverField &field, const QString &label, const Json &value,
                           std::function<void(Json)> onEdit, QWidget *parent)
    : QWidget(parent), m_field(field), m_onEdit(std::move(onEdit))
{
    setObjectName(QStringLiteral("fieldControl_") + field.name);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // A bool field has its caption beside the box instead, added further down.
    if (field.type != QLatin1String("bool")) {
        auto *caption = new QLabel(labelMarkup(label, field.required, isDark(this)), this);
        caption->setObjectName(QStringLiteral("fieldLabel"));
        caption->setTextFormat(Qt::RichText);
        layout->addWidget(caption);
    }
    m_input = buildInput(label, value);
    m_input->setObjectName(QStringLiteral("field_") + field.name);
    m_input->setAccessibleName(label);
    if (field.type == QLatin1String("bool")) {
        auto *box = new QFrame(this);
        box->setObjectName(QStringLiteral("checkBox"));
        auto *boxLayout = new QHBoxLayout(box);
        boxLayout->setContentsMargins(10, 6, 10, 6);
        m_input->setParent(box);
        boxLayout->addWidget(m_input);
        // The cast holds because buildInput() returns a QCheckBox for the type bool.
        auto *caption =
            new CheckCaption(labelMarkup(label, field.required, isDark(this)), static_cast<QCheckBox *>(m_input), box);
        caption->setObjectName(QStringLiteral("fieldLabel"));
        boxLayout->addWidget(caption, 1);
        layout->addWidget(box);
    } else {
        layout->addWidget(m_input);
        // Only the multi-line box passes this cast and gets a grip.
        if (auto *text = qobject_cast<QPlainTextEdit *>(m_input))
            layout->addWidget(new HeightGrip(text, this));
    }
    if (field.help && !field.help->isEmpty()) {
        auto *help = new QLabel(*field.help, this);
        help->setObjectName(QStringLiteral("fieldHelp"));
        help->setTextFormat(Qt::PlainText); // the server's text: markup in it is not ours to render
        help->setProperty("role", QStringLiteral("muted"));
        help->setWordWrap(true);
        QFont small = help->font();
        // A 10 pt font becomes 8.8 pt.
        small.setPointSizeF(small.pointSizeF() * 0.88);
        help->setFont(small);
        layout->addWidget(help);
    }
}

// A type that is not named here ends up as a plain line entry. Readonly disables a checkbox, while
// text inputs stay enabled and merely refuse edits.
QWidget *FieldControl::buildInput(const QString &label, const Json &value)
{
    const QString type = m_field.type;
    if (type == QLatin1String("bool")) {
        auto *check = new QCheckBox(this);
        // Null, a number or a string leaves the box unchecked. The type is tested first because
        // get<bool>() throws on a value that is not a boolean.
        check->setChecked(value.is_boolean() && value.get<bool>());
        check->setEnabled(!m_field.readonly);
        check->setAccessibleName(label);
        connect(check, &QCheckBox::toggled, this, [this](bool on) { m_onEdit(on); });
        return check;
    }
    if (type == QLatin1String("select")) {
        // Readonly is not applied to a drop-down: the server expects it to stay choosable.
        auto *combo = new QComboBox(this);
        const QStringList options = fieldOptions(m_field);
        // The item shows the display text but carries the raw option as its data, and the raw
        // option is what an edit reports.
        for (const QString &option : options)
            combo->addItem(optionText(option), option);
        const QString current = valueText(value);
        const int at = options.indexOf(current);
        // A value outside the choices stays as it is until the user picks one.
        combo->setPlaceholderText(current);
        // With -1 nothing is selected and the placeholder shows. Without this call the combo box
        // would stay on its first item, which Qt selects when an empty box is filled.
        combo->setCurrentIndex(at);
        connect(combo, &QComboBox::activated, this,
                [this, combo](int index) { m_onEdit(combo->itemData(index).toString().toStdString()); });
        return combo;
    }
    if (type == QLatin1String("text")) {
        auto *text = new QPlainTextEdit(this);
        text->setPlainText(valueText(value));
        text->setReadOnly(m_field.readonly);
        // Tab moves on to the next field instead of typing a tab character.
        text->setTabChangesFocus(true);
        // Four lines and 14 pixels more: a line spacing of 17 gives 4 * 17 + 14 = 82.
        text->setFixedHeight(text->fontMetrics().lineSpacing() * 4 + 14);
        // textChanged also fires for changes made by code, which is why the text is set before
        // this connection.
        connect(text, &QPlainTextEdit::textChanged, this,
                [this, text] { m_onEdit(text->toPlainText().toStdString()); });
        return text;
    }
    auto *line = new QLineEdit(this);
    line->setText(valueText(value));
    line->setReadOnly(m_field.readonly);
    if (type == QLatin1String("number")) {
        // A lone sign or an empty line passes too, since both occur while typing; leadingInteger()
        // makes the value from whatever stands there.
        line->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[+-]?[0-9]*")), line));
        line->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        connect(line, &QLineEdit::textEdited, this, [this](const QString &t) { m_onEdit(leadingInteger(t)); });
    } else if (type == QLatin1String("float")) {
        // Lets through unfinished forms such as "1.", ".5" and "1e-" on the way to a full number.
        line->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[+-]?[0-9]*\\.?[0-9]*([eE][+-]?[0-9]*)?")), line));
        line->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        connect(line, &QLineEdit::textEdited, this, [this](const QString &t) { m_onEdit(leadingFloat(t)); });
    } else {
        // Only the display is masked; edits report the text as typed.
        if (isMaskedField(m_field))
            line->setEchoMode(QLineEdit::Password);
        connect(line, &QLineEdit::textEdited, this, [this](const QString &t) { m_onEdit(t.toStdString()); });
    }
    return line;
}

HeightGrip::HeightGrip(QPlainTextEdit *target, QWidget *parent) : QWidget(parent), m_target(target)
{
    setFixedHeight(6);
    setCursor(Qt::SizeVerCursor);
}

// Global coordinates are needed because the grip moves along as the box grows, which would shift
// local ones under the pointer.
void HeightGrip::mousePressEvent(QMouseEvent *event)
{
    m_pressY = int(event->globalPosition().y());
    m_startHeight = m_target->height();
}

void HeightGrip::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // The height is worked out from the start of the drag, not from the last move. From 82,
    // pressed at y 500 and now at 530, it becomes 112. The floor is one line plus 14, so 31 with a
    // line spacing of 17.
    const int minimum = m_target->fontMetrics().lineSpacing() + 14;
    m_target->setFixedHeight(qMax(minimum, m_startHeight + int(event->globalPosition().y()) - m_pressY));
}

// Two short strokes near the right edge: in a strip 200 wide they run from 186 and 189 to 196.
void HeightGrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    const int x = width() - 14;
    painter.drawLine(x, 1, x + 10, 1);
    painter.drawLine(x + 3, 4, x + 10, 4);
}

} // namespace skein
