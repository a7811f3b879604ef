/*
 * Runs a two-page dialog: the entry page takes a new admin password, the result page shows the
 * credentials that come back. Submitting hands the field's text to setAdminPassword through
 * runOperation, and the answer arrives in showResult, which turns the page. m_state and the index
 * of the page stack describe the same thing, so showResult and reset change them together.
 * Dismissing the dialog leads to reset, which puts it back on an empty entry page. Texts come from
 * retranslate and the eye icon from changeEvent, and the constructor calls both once to fill the
 * first view.
 */
#include "views/home/passworddialog.h"

#include "locales/i18n.h"
#include "server/serverstore.h"
#include "shell/busybutton.h"
#include "shell/copybox.h"
#include "shell/operation.h"
#include "shell/theme.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace skein {

// The pages and their layouts are built first, then the signals are connected, and last the icon
// and texts are set by the same methods that later refresh them.
AdminPasswordDialog::AdminPasswordDialog(PageContext context, QWidget *anchor)
    : Modal(anchor), m_context(context), m_pages(new QStackedWidget(card())), m_fieldLabel(new QLabel(card())),
      m_field(new QLineEdit(card())), m_reveal(new QToolButton(card())),
      m_submit(new BusyButton(QStringLiteral("primary"), card())), m_notice(new QLabel(card())),
      m_usernameLabel(new QLabel(card())), m_passwordLabel(new QLabel(card())),
      m_username(new CopyBox(context.host.desktop, card())), m_password(new CopyBox(context.host.desktop, card()))
{
    setObjectName(QStringLiteral("adminDialog"));

    auto *entry = new QWidget;
    auto *entryColumn = new QVBoxLayout(entry);
    entryColumn->setContentsMargins(0, 0, 0, 0);
    entryColumn->setSpacing(8);
    QFont labelFont = m_fieldLabel->font();
    labelFont.setWeight(QFont::DemiBold);
    m_fieldLabel->setFont(labelFont);
    m_fieldLabel->setBuddy(m_field);
    // Masked while typed, with a toggle to check it: the text is a password.
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setClearButtonEnabled(false);
    m_reveal->setCheckable(true);
    m_reveal->setAutoRaise(true);
    m_reveal->setCursor(Qt::PointingHandCursor);
    // The echo mode follows the toggle's state, so unchecking the button from code, as reset does,
    // masks the field again too.
    connect(m_reveal, &QToolButton::toggled, this,
            [this](bool shown) { m_field->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });
    auto *fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(4);
    fieldRow->addWidget(m_field, 1);
    fieldRow->addWidget(m_reveal);
    entryColumn->addWidget(m_fieldLabel);
    entryColumn->addLayout(fieldRow);
    entryColumn->addSpacing(6);
    entryColumn->addWidget(m_submit);

    auto *result = new QWidget;
    auto *resultColumn = new QVBoxLayout(result);
    resultColumn->setContentsMargins(0, 0, 0, 0);
    resultColumn->setSpacing(10);
    m_notice->setProperty("role", QStringLiteral("danger"));
    m_notice->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_notice->setWordWrap(true);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    grid->addWidget(m_usernameLabel, 0, 0);
    grid->addWidget(m_username, 0, 1);
    grid->addWidget(m_passwordLabel, 1, 0);
    grid->addWidget(m_password, 1, 1);
    // The second column takes the spare width: the copy boxes grow while the captions keep their
    // natural size.
    grid->setColumnStretch(1, 1);
    resultColumn->addWidget(m_notice);
    resultColumn->addLayout(grid);

    // The order of adding fixes the indexes: entry is page 0 and result is page 1, the numbers
    // that reset and showResult use.
    m_pages->addWidget(entry);
    m_pages->addWidget(result);
    body()->addWidget(m_pages);

    // textChanged also fires when code changes the text, so the button's wording follows a clear()
    // in reset or showResult as well as typing.
    connect(m_field, &QLineEdit::textChanged, this, &AdminPasswordDialog::updateSubmitText);
    connect(m_field, &QLineEdit::returnPressed, this, &AdminPasswordDialog::submit);
    connect(m_submit, &QPushButton::clicked, this, &AdminPasswordDialog::submit);
    // The field belongs to the entry page, so it takes the focus just when that page is the one
    // shown.
    connect(this, &Modal::opened, this, [this] {
        if (m_state == State::Entry)
            m_field->setFocus();
    });
    // A result is seen once: whichever way the dialog closes, it opens again empty.
    connect(this, &Modal::dismissed, this, &AdminPasswordDialog::reset);
    // changeEvent draws the eye icon on a palette change; this hand-made event gives the button
    // its first icon without a second copy of that code.
    QEvent paletteChange(QEvent::PaletteChange);
    changeEvent(&paletteChange);
    retranslate();
}

// The dialog keeps no busy flag of its own; the submit button's state is the answer, and submit
// checks the same one.
bool AdminPasswordDialog::isBusy() const
{
    return m_submit->isBusy();
}

// Enter in the field arrives here without passing through the button, so the method itself turns
// down a second submit while one is running, and a submit while the result page is up.
void AdminPasswordDialog::submit()
{
    if (m_submit->isBusy() || m_state != State::Entry)
        return;
    // An empty field is passed on as it is; it stands for a random password, as the button's text
    // says in that case.
    runOperation(this, m_submit, m_context.toasts, setAdminPassword(m_context.server, m_field->text()),
                 [this](AdminCredentials credentials) { showResult(credentials); });
}

// Fills the copy boxes before turning the page. A username or password absent from the answer
// leaves its box empty. The typed password is cleared, so it does not stay in the field behind the
// result.
void AdminPasswordDialog::showResult(const AdminCredentials &credentials)
{
    m_username->setValue(credentials.username.value_or(QString()));
    m_password->setValue(credentials.password.value_or(QString()));
    m_state = State::Result;
    m_pages->setCurrentIndex(1);
    m_field->clear();
}

// Returns to the entry page and drops what was typed or shown, so the credentials do not linger in
// a closed dialog. Unchecking the toggle masks the field through its toggled signal.
void AdminPasswordDialog::reset()
{
    m_state = State::Entry;
    m_pages->setCurrentIndex(0);
    m_field->clear();
    m_reveal->setChecked(false);
    m_username->setValue(QString());
    m_password->setValue(QString());
}

// The button says what a submit will do now: with an empty field it reads random_new_pwd, with
// "abc" typed it reads set_new_pwd. It depends on both the field and the language, so textChanged
// and retranslate both come here.
void AdminPasswordDialog::updateSubmitText()
{
    m_submit->setText(m_context.i18n.translate(m_field->text().isEmpty() ? QStringLiteral("random_new_pwd")
                                                                         : QStringLiteral("set_new_pwd")));
}

// The icon is made with colours read from the palette at that moment, so a new palette needs a new
// icon. Its size is the font's height, which keeps it in scale with the text beside it. The event
// still goes on to Modal.
void AdminPasswordDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange) {
        const int size = fontMetrics().height();
        m_reveal->setIconSize(QSize(size, size));
        m_reveal->setIcon(glyphIcon(QStringLiteral("eye"), palette().color(QPalette::PlaceholderText),
                                    palette().color(QPalette::Highlight), size));
    }
    Modal::changeEvent(event);
}

void AdminPasswordDialog::retranslate()
{
    const I18n &i18n = m_context.i18n;
    setTitle(i18n.translate(QStringLiteral("admin")));
    setCloseName(i18n.translate(QStringLiteral("close")));
    m_reveal->setAccessibleName(i18n.translate(QStringLiteral("show_password")));
    // Copies the accessible name set on the line before, so that one has to come first.
    m_reveal->setToolTip(m_reveal->accessibleName());
    for (CopyBox *box : {m_username, m_password})
        box->setCopyLabel(i18n.translate(QStringLiteral("copy_to_clipboard")));
    m_fieldLabel->setText(i18n.translate(QStringLiteral("new_pwd")));
    m_field->setPlaceholderText(i18n.translate(QStringLiteral("keep_empty_to_random")));
    m_notice->setText(i18n.translate(QStringLiteral("new_pwd_show_once")));
    m_usernameLabel->setText(i18n.translate(QStringLiteral("username")) + QLatin1Char(':'));
    m_passwordLabel->setText(i18n.translate(QStringLiteral("password")) + QLatin1Char(':'));
    updateSubmitText();
}

} // namespace skein
