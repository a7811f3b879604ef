/*
 * Lets the user walk the server's folders in a dialog and emits the one chosen. The
 * ServerFolderBrowser holds the state: openAt(), activate(), goUp() and retry() start a task on
 * it, and its changed signal brings render() to draw the folder, the list and the status from what
 * it now reports. m_shown remembers what the list was filled from, so that it is refilled just
 * when that differs, and clearing it forces a refill. m_cameFrom remembers the folder left by
 * going up, so that its row can be highlighted.
 */
#include "views/mount/serverfolderpicker.h"

#include "api/davlisting.h"
#include "api/serverfolderbrowser.h"
#include "core/pageerror.h"
#include "locales/i18n.h"
#include "shell/busybutton.h"
#include "shell/operation.h"
#include "shell/spinner.h"
#include "shell/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace skein {

namespace {
constexpr int pickerWidth = 480;
constexpr int listHeight = 260;
constexpr int iconSize = 18;
// Rows name a folder below the one shown, or the way up.
constexpr int nameRole = Qt::UserRole;
// Set on the Up row alone. On a folder's row the role has no data, which reads as false.
constexpr int upRole = Qt::UserRole + 1;

// In the text colour, and in the highlighted text's on the highlighted row.
QIcon rowIcon(const QString &glyph, const QPalette &palette)
{
    QIcon icon = glyphIcon(glyph, palette.color(QPalette::Text), iconSize);
    // A second pixmap for the selected state, since one in the text colour could be hard to see on
    // the highlight.
    icon.addPixmap(glyphIcon(glyph, palette.color(QPalette::HighlightedText), iconSize).pixmap(iconSize),
                   QIcon::Selected);
    return icon;
}
} // namespace

// The browser and the widgets are made in the initialiser list because retranslate(), called at
// the end, sets their texts and then runs render(), which reads the browser.
ServerFolderPicker::ServerFolderPicker(PageContext context, QWidget *anchor)
    : Modal(anchor), m_context(context), m_browser(new ServerFolderBrowser(context.server, this)),
      m_folder(new QLabel(card())), m_list(new QListWidget(card())), m_spinner(new Spinner(16, card())),
      m_status(new QLabel(card())), m_retry(new BusyButton(QStringLiteral("outline-primary"), card())),
      m_cancel(new BusyButton(QStringLiteral("secondary"), card())),
      m_use(new BusyButton(QStringLiteral("primary"), card()))
{
    setObjectName(QStringLiteral("serverFolderPicker"));
    card()->setMinimumWidth(pickerWidth);
    card()->setMaximumWidth(pickerWidth);
    m_folder->setObjectName(QStringLiteral("serverFolder"));
    m_folder->setTextFormat(Qt::PlainText); // the server's folder names, as written
    m_folder->setWordWrap(true);
    m_list->setObjectName(QStringLiteral("serverFolderList"));
    m_list->setProperty("box", QStringLiteral("list"));
    m_list->setFixedHeight(listHeight);
    m_list->setIconSize(QSize(iconSize, iconSize));
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The list has the focus while the user browses, so its keys are caught in eventFilter()
    // before the list handles them.
    m_list->installEventFilter(this);
    m_status->setObjectName(QStringLiteral("serverFolderStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_spinner->hide();
    m_retry->setObjectName(QStringLiteral("retryListing"));
    m_retry->setProperty("size", QStringLiteral("small"));
    m_retry->hide();
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_use->setObjectName(QStringLiteral("useFolder"));

    auto *status = new QHBoxLayout;
    status->setSpacing(8);
    status->addWidget(m_spinner, 0, Qt::AlignTop);
    status->addWidget(m_status, 1);
    status->addWidget(m_retry, 0, Qt::AlignTop);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_use);
    body()->addWidget(m_folder);
    body()->addWidget(m_list);
    body()->addLayout(status);
    body()->addLayout(buttons);
    setTabOrder(m_list, m_retry);
    setTabOrder(m_retry, m_cancel);
    setTabOrder(m_cancel, m_use);

    connect(m_browser, &ServerFolderBrowser::changed, this, &ServerFolderPicker::render);
    // This covers the mouse; Enter reaches activate() through eventFilter().
    connect(m_list, &QListWidget::itemDoubleClicked, this, &ServerFolderPicker::activate);
    connect(m_retry, &QPushButton::clicked, this, &ServerFolderPicker::retry);
    connect(m_cancel, &QPushButton::clicked, this, &Modal::dismiss);
    connect(m_use, &QPushButton::clicked, this, [this] {
        // The folder is read before the picker closes, and chosen is emitted after, so whoever
        // receives it acts with the picker already dismissed.
        const QString folder = m_browser->folder();
        dismiss();
        Q_EMIT chosen(folder);
    });
    retranslate();
}

// Both memories are cleared first: a folder left in an earlier use must not decide the highlight,
// and the list is to be filled again even for the same folder. Focus goes to the list so that the
// keys work at once.
void ServerFolderPicker::openAt(const QString &folder)
{
    m_cameFrom.clear();
    m_shown.clear();
    open();
    runOperation(this, nullptr, m_context.toasts, m_browser->start(folder.trimmed()));
    m_list->setFocus(Qt::OtherFocusReason);
}

void ServerFolderPicker::retranslate()
{
    const I18n &i18n = m_context.i18n;
    setTitle(i18n.translate(QStringLiteral("folder_picker_title")));
    setCloseName(i18n.translate(QStringLiteral("close")));
    m_list->setAccessibleName(i18n.translate(QStringLiteral("folder_picker_list")));
    m_retry->setText(i18n.translate(QStringLiteral("folder_picker_retry")));
    m_cancel->setText(i18n.translate(QStringLiteral("cancel")));
    m_use->setText(i18n.translate(QStringLiteral("folder_picker_use")));
    // Room kept for the status line, so the card stays put as loading, listed and failed follow each other.
    m_status->setMinimumHeight(m_retry->sizeHint().height());
    m_shown.clear(); // the Up entry names its way in the language shown
    render();
}

void ServerFolderPicker::render()
{
    const I18n &i18n = m_context.i18n;
    const QString folder = m_browser->folder();
    m_folder->setText(i18n.translate(QStringLiteral("folder_picker_current"), {{QStringLiteral("path"), folder}}));

    // Filled again only for another folder or listing, so the highlight stays while one loads.
    const QString shown = folder + QChar(0) + m_browser->folders().join(QChar(0));
    if (shown != m_shown) {
        m_shown = shown;
        // Noted before the list is emptied and used after it is filled, so that the keyboard user
        // stays in the list.
        const bool hadFocus = m_list->hasFocus();
        m_list->clear();
        QListWidgetItem *current = nullptr;
        if (folder != QLatin1String("/")) {
            auto *up = new QListWidgetItem(rowIcon(QStringLiteral("up"), palette()),
                                           i18n.translate(QStringLiteral("folder_picker_up"),
                                                          {{QStringLiteral("path"), parentServerPath(folder)}}),
                                           m_list);
            up->setData(upRole, true);
        }
        for (const QString &name : m_browser->folders()) {
            auto *item = new QListWidgetItem(rowIcon(QStringLiteral("folder"), palette()), name, m_list);
            item->setData(nameRole, name);
            // After going up from /docs/2024 the row 2024 of /docs is highlighted, so the user
            // goes on from where they were.
            if (!current && childServerPath(folder, name) == m_cameFrom)
                current = item;
        }
        // Otherwise the first folder is taken: with the rows Up, a and b that is row 1. An empty
        // subfolder has just Up, so row 0 is taken, as it is at the root, which has no Up. An
        // empty root gives a null item and no highlight. The count is tested first, so item(0) is
        // not dereferenced in an empty list.
        if (!current)
            current = m_list->item(m_list->count() > 1 && m_list->item(0)->data(upRole).toBool() ? 1 : 0);
        if (current)
            m_list->setCurrentItem(current);
        if (hadFocus || isAncestorOf(focusWidget()))
            m_list->setFocus(Qt::OtherFocusReason);
    }

    // Loading goes before failure: while a new attempt runs, an earlier error shows neither its
    // text nor the Retry button. The folder can be used just when nothing is loading and the
    // browser reports it as listed.
    const bool loading = m_browser->loading();
    const std::exception_ptr failure = m_browser->failure();
    m_spinner->setVisible(loading);
    m_retry->setVisible(!loading && failure);
    m_use->setEnabled(!loading && m_browser->listed());
    QString status;
    QString role = QStringLiteral("muted");
    if (loading) {
        status =
            i18n.translate(QStringLiteral("folder_picker_loading"), {{QStringLiteral("path"), m_browser->pending()}});
    } else if (failure) {
        const I18n *lookup = &i18n;
        status = errorDisplayText(failure, [lookup](const QString &key, const QVariantMap &values) {
            return lookup->translate(key, values);
        });
        role = QStringLiteral("danger");
    } else if (m_browser->listed() && m_browser->folders().isEmpty()) {
        status = i18n.translate(QStringLiteral("folder_picker_empty"), {{QStringLiteral("path"), folder}});
    }
    m_status->setText(status);
    m_status->setAccessibleName(status);
    // Style sheet rules that depend on a property are not applied again when it changes, hence the
    // unpolish and polish. They run just when the role differs, which includes the first call,
    // when none is set.
    if (m_status->property("role").toString() != role) {
        m_status->setProperty("role", role);
        m_status->style()->unpolish(m_status);
        m_status->style()->polish(m_status);
    }
}

void ServerFolderPicker::activate(QListWidgetItem *item)
{
    // Enter in an empty list passes the current item, which is null.
    if (!item)
        return;
    if (item->data(upRole).toBool()) {
        goUp();
        return;
    }
    // Going down starts at the first folder, so the one left earlier is forgotten. The name is
    // copied out of the item before the browser is called, because a refill in render() deletes
    // the items.
    m_cameFrom.clear();
    runOperation(this, nullptr, m_context.toasts, m_browser->openChild(item->data(nameRole).toString()));
}

void ServerFolderPicker::goUp()
{
    if (m_browser->folder() == QLatin1String("/"))
        return;
    // Taken before up() is called, as folder() names the parent once the move is done.
    m_cameFrom = m_browser->folder();
    runOperation(this, nullptr, m_context.toasts, m_browser->up());
}

// m_cameFrom is left as it is, so when a failed way up succeeds on a second try, the folder left
// is still highlighted.
void ServerFolderPicker::retry()
{
    runOperation(this, nullptr, m_context.toasts, m_browser->retry());
}

bool ServerFolderPicker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Enter on the numeric keypad carries the keypad modifier, which would fail the comparison
        // with no modifier. Shift, Ctrl and the like stay in, so those combinations go on to the
        // list.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
            activate(m_list->currentItem());
            return true;
        }
        // The list would keep Escape to itself; it closes the picker, as everywhere in a dialog.
        if (key->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
            dismiss();
            return true;
        }
        if ((key->key() == Qt::Key_Backspace && mods == Qt::NoModifier) ||
            (key->key() == Qt::Key_Up && mods == Qt::AltModifier)) {
            // At the root goUp() does nothing, but the key is still consumed.
            goUp();
            return true;
        }
    }
    return Modal::eventFilter(watched, event);
}

void ServerFolderPicker::changeEvent(QEvent *event)
{
    // The glyphs take the text colour of the theme shown.
    if (event->type() == QEvent::PaletteChange) {
        // The folder and its names are unchanged, so without this render() would keep the rows and
        // their old icons.
        m_shown.clear();
        render();
    }
    Modal::changeEvent(event);
}

} // namespace skein
