/*
 * Draws one mount as a table row and turns clicks on it into signals that carry the mount; the row
 * starts no operation itself. It begins as an empty widget of fixed height; build() makes the
 * controls, connects them to the mount and fills them through retranslate(). From then on the
 * mount's signals lead to the show methods, which read the mount afresh each time. The column
 * widths are held by reference: their owner changes them and then calls applyColumns(). Until
 * build() has run the widget pointers are null, so the methods that may be called early test
 * m_built first. PathLabel splits a path once and paints its two parts.
 */
#include "views/mount/mountrow.h"

#include "locales/i18n.h"
#include "mounts/mount.h"
#include "mounts/mountstatus.h"
#include "shell/badge.h"
#include "shell/busybutton.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTextDocument>
#include <QVBoxLayout>

namespace skein {

namespace {
// Tooltips guess whether a text is markup; paths and rclone's words are shown as they are written.
QString plainTip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // Escaped, its spaces and line breaks kept, long lines still wrapped.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// The buttons that show a spinner while an operation on the mount runs (Log and Open folder stay usable).
bool showsBusy(const QString &name)
{
    // So Mount, Unmount, Edit and Remove take the spinner. The names are the object names given in
    // build().
    return name != QLatin1String("log") && name != QLatin1String("open_folder");
}
} // namespace

PathLabel::PathLabel(QWidget *parent) : QWidget(parent)
{
    // With Ignored the layout leaves the path's own width out of account, so a long path cannot
    // push the fixed columns aside; the stretch factors given in build() share out the room that
    // is left.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// Splits the path here, once, so that painting only has to elide the two parts. The path is kept
// as it was given for path(), while the texts shown use the platform's separators.
void PathLabel::setPath(const QString &path)
{
    if (path == m_path)
        return;
    m_path = path;
    const QString shown = QDir::toNativeSeparators(path);
    // Cleaning turns separators into "/" and drops a trailing one: "/a/b/" becomes "/a/b", whose
    // last part is "b" and not an empty name.
    const QString clean = QDir::cleanPath(path);
    const qsizetype slash = clean.lastIndexOf(u'/');
    // "/" and "" are names of their own; "/a/b" is "b" in "/a".
    if (slash < 0 || clean.size() <= 1) {
        m_name = shown;
        m_parent.clear();
    } else {
        m_name = clean.mid(slash + 1);
        // For "/a" the slash is at 0 and left(0) would be empty, so the root is named outright;
        // for "/a/b" the slash is at 2 and the parent is "/a".
        m_parent = QDir::toNativeSeparators(slash == 0 ? QStringLiteral("/") : clean.left(slash));
    }
    setToolTip(plainTip(shown));
    setAccessibleName(shown);
    update();
}

QSize PathLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_name + QStringLiteral("  ") + m_parent), fontMetrics().height()};
}

QSize PathLabel::minimumSizeHint() const
{
    return {fontMetrics().averageCharWidth() * 6, fontMetrics().height()};
}

// The name is served first and may take the whole width; the parent gets what remains. With 200
// pixels, a name of 80 and an average character of 7, the parent starts at 87 and is elided to
// 113.
void PathLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = rect();
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    const QFontMetrics boldMetrics(bold);
    const QString name = boldMetrics.elidedText(m_name, Qt::ElideMiddle, area.width());
    painter.setFont(bold);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft, name);
    const int used = boldMetrics.horizontalAdvance(name) + fontMetrics().averageCharWidth();
    // Without a parent, or with the name filling the area, there is nothing left to draw in: the
    // remaining rectangle would have no width.
    if (m_parent.isEmpty() || used >= area.width())
        return;
    // Derived from the text colour by transparency, so that it follows the palette, light or dark.
    QColor muted = palette().color(QPalette::WindowText);
    muted.setAlphaF(0.6);
    painter.setFont(font());
    painter.setPen(muted);
    const QRect rest = area.adjusted(used, 0, 0, 0);
    painter.drawText(rest, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(m_parent, Qt::ElideMiddle, rest.width()));
}

// The widths and the translations are kept as references and must outlive the row. The mount is
// held in a QPointer, which turns null when the mount is destroyed.
MountRow::MountRow(Mount *mount, const MountColumns &columns, Translate translate, const I18n &i18n, QWidget *parent)
    : QWidget(parent), m_mount(mount), m_columns(columns), m_translate(std::move(translate)), m_i18n(i18n)
{
    setObjectName(QStringLiteral("mountRow"));
    // Fixed before anything is built, so that an empty row takes its full place in the list and
    // building it later does not shift the others.
    setFixedHeight(rowHeight());
}

int MountRow::rowHeight()
{
    // MountTable divides the scroll position by this height to find the rows in view, so a row
    // must be exactly this tall.
    return 46;
}

// Makes the controls, then the connections, then the texts. A second call, or one after the mount
// is gone, does nothing.
void MountRow::build()
{
    if (m_built || !m_mount)
        return;
    // Set before the end on purpose: retranslate() and the methods it calls return at once while
    // this is false, and the new row would stay without texts.
    m_built = true;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 2, 8, 2);
    row->setSpacing(10);
    m_src = new PathLabel(this);
    m_src->setObjectName(QStringLiteral("src"));
    m_dst = new PathLabel(this);
    m_dst->setObjectName(QStringLiteral("dst"));
    row->addWidget(m_src, 2);
    row->addWidget(m_dst, 3);

    m_stateCell = new QWidget(this);
    auto *column = new QVBoxLayout(m_stateCell);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    column->addStretch();
    m_chip = new Badge(m_stateCell);
    m_chip->setObjectName(QStringLiteral("stateChip"));
    // Tall enough for the pill's radius: Qt drops a radius above half the height and draws a box.
    m_chip->setMinimumHeight(18);
    column->addWidget(m_chip, 0, Qt::AlignLeft);
    m_figures = new QLabel(m_stateCell);
    m_figures->setObjectName(QStringLiteral("figures"));
    m_figures->setProperty("role", QStringLiteral("figures"));
    m_figures->setTextFormat(Qt::PlainText);
    m_figures->hide();
    column->addWidget(m_figures, 0, Qt::AlignLeft);
    m_noStorage = new QLabel(m_stateCell);
    m_noStorage->setObjectName(QStringLiteral("noStorage"));
    m_noStorage->setProperty("role", QStringLiteral("figures"));
    m_noStorage->setTextFormat(Qt::RichText);
    m_noStorage->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_noStorage->setFocusPolicy(Qt::TabFocus);
    m_noStorage->hide();
    // The link's target is not opened; a click or the Enter key only reports the wish, with the
    // mount it concerns.
    connect(m_noStorage, &QLabel::linkActivated, this, [this] {
        if (m_mount)
            Q_EMIT storageRequested(m_mount);
    });
    column->addWidget(m_noStorage, 0, Qt::AlignLeft);
    column->addStretch();
    row->addWidget(m_stateCell);

    m_onStartCell = new QWidget(this);
    auto *onStart = new QHBoxLayout(m_onStartCell);
    onStart->setContentsMargins(0, 0, 0, 0);
    m_onStart = new Badge(m_onStartCell);
    m_onStart->setObjectName(QStringLiteral("mountOnStartBadge"));
    m_onStart->setMinimumHeight(18);
    onStart->addWidget(m_onStart, 0, Qt::AlignVCenter);
    onStart->addStretch();
    row->addWidget(m_onStartCell);

    m_actions = new QWidget(this);
    auto *actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(6);
    // Mount and Unmount take turns in the same place.
    addButton(QStringLiteral("mount"), QStringLiteral("primary"), &MountRow::mountRequested);
    addButton(QStringLiteral("unmount"), QStringLiteral("warning"), &MountRow::unmountRequested);
    addButton(QStringLiteral("open_folder"), QStringLiteral("outline-primary"), &MountRow::openRequested);
    addButton(QStringLiteral("edit"), QStringLiteral("secondary"), &MountRow::editRequested);
    addButton(QStringLiteral("log"), QStringLiteral("success"), &MountRow::logRequested);
    addButton(QStringLiteral("remove"), QStringLiteral("danger"), &MountRow::removeRequested);
    m_more = new BusyButton(QStringLiteral("outline-secondary"), m_actions);
    m_more->setObjectName(QStringLiteral("more"));
    m_more->setProperty("size", QStringLiteral("small"));
    m_more->setText(QStringLiteral("⋯"));
    m_moreMenu = new QMenu(m_more);
    // The entry has no text yet; retranslate() gives it one, as it does for the buttons.
    m_openAction = m_moreMenu->addAction(QString(), this, [this] {
        if (m_mount)
            Q_EMIT openRequested(m_mount);
    });
    m_openAction->setObjectName(QStringLiteral("open_folder"));
    m_removeAction = m_moreMenu->addAction(QString(), this, [this] {
        if (m_mount)
            Q_EMIT removeRequested(m_mount);
    });
    m_removeAction->setObjectName(QStringLiteral("remove"));
    m_more->setMenu(m_moreMenu);
    actions->addWidget(m_more);
    actions->addStretch();
    row->addWidget(m_actions);

    // Connected only now that the widgets exist, since showSettings() and showState() use them
    // without a check. A change of the mount before this point is not lost to the texts:
    // retranslate() below reads the current settings and state.
    connect(m_mount, &Mount::stateChanged, this, [this] {
        showState();
        showActions();
    });
    connect(m_mount, &Mount::busyChanged, this, &MountRow::showBusy);
    connect(m_mount, &Mount::figuresChanged, this, &MountRow::showFigures);
    connect(m_mount, &Mount::settingsChanged, this, &MountRow::showSettings);
    retranslate();
}

// Makes a small button at the end of the actions, so the order of the calls is the order on
// screen. A click emits the given signal through its member pointer, unless the mount is gone.
BusyButton *MountRow::addButton(const QString &name, const QString &variant, void (MountRow::*signal)(Mount *))
{
    auto *button = new BusyButton(variant, m_actions);
    // The name does several jobs: button() finds the button by it, retranslate() uses it as the
    // translation key and showsBusy() decides by it. Renaming one means changing them all.
    button->setObjectName(name);
    button->setProperty("size", QStringLiteral("small"));
    connect(button, &QPushButton::clicked, this, [this, signal] {
        if (m_mount)
            Q_EMIT(this->*signal)(m_mount);
    });
    m_actions->layout()->addWidget(button);
    m_buttons << button;
    return button;
}

// A row not yet built can skip this, as build() ends with the same call and takes the language of
// that moment.
void MountRow::retranslate()
{
    if (!m_built || !m_mount)
        return;
    for (BusyButton *button : std::as_const(m_buttons))
        button->setText(tr(button->objectName()));
    m_more->setToolTip(tr(QStringLiteral("more_actions")));
    m_more->setAccessibleName(tr(QStringLiteral("more_actions")));
    m_openAction->setText(tr(QStringLiteral("open_folder")));
    m_removeAction->setText(tr(QStringLiteral("remove")));
    showSettings();
    showState();
    // Last, because it elides the figures to the column and settles which actions show.
    applyColumns();
}

// Takes over the widths from the shared columns. The figures follow because their text is cut to
// the state column, and the actions because the compact layout moves two of them into the menu.
void MountRow::applyColumns()
{
    if (!m_built)
        return;
    m_stateCell->setFixedWidth(m_columns.state);
    m_onStartCell->setFixedWidth(m_columns.mountOnStart);
    m_actions->setFixedWidth(m_columns.actions);
    // Both get the same minimum, so the buttons after them keep their place when one replaces the
    // other.
    for (BusyButton *button : std::as_const(m_buttons))
        if (button->objectName() == QLatin1String("mount") || button->objectName() == QLatin1String("unmount"))
            button->setMinimumWidth(m_columns.toggle);
    showFigures();
    showActions();
}

void MountRow::showSettings()
{
    const MountSettings &settings = m_mount->settings();
    m_src->setPath(settings.src);
    m_dst->setPath(settings.dst);
    m_onStart->setRole(settings.mountOnStart ? QStringLiteral("primary") : QStringLiteral("secondary"));
    m_onStart->setText(tr(settings.mountOnStart ? QStringLiteral("yes") : QStringLiteral("no")));
    // The badge shows a bare yes or no, which means little when read aloud without its column
    // title, so the title is put in front.
    m_onStart->setAccessibleName(tr(QStringLiteral("mount_on_start")) + QStringLiteral(": ") + m_onStart->text());
    setAccessibleName(QDir::toNativeSeparators(settings.dst));
}

// Sets the chip and the storage link first and the figures last: showFigures() reads the chip's
// text and m_showsNoStorage, and would otherwise work with those of the previous state.
void MountRow::showState()
{
    const MountStatus status = mountStatus(*m_mount);
    m_chip->setRole(status.role);
    m_chip->setText(mountStatusText(m_i18n, status));
    const QString detail = mountStatusDetail(m_i18n, status);
    m_chip->setToolTip(detail.isEmpty() ? QString() : plainTip(detail));
    // Written files go nowhere because no storage is there: the row says so and leads to where one is added.
    m_showsNoStorage = status.noStorage;
    if (status.noStorage) {
        const QString tip =
            tr(QStringLiteral("mount_no_storage_tip"), {{QStringLiteral("src"), m_mount->settings().src}});
        // The label reads rich text, so the translated words are escaped before they go into the
        // link.
        m_noStorage->setText(
            QStringLiteral("<a href=\"storage\">%1</a>").arg(tr(QStringLiteral("mount_no_storage")).toHtmlEscaped()));
        m_noStorage->setToolTip(plainTip(tip));
        m_noStorage->setAccessibleName(tr(QStringLiteral("mount_no_storage")));
        m_noStorage->setAccessibleDescription(tip);
    }
    m_noStorage->setVisible(status.noStorage);
    showFigures();
}

void MountRow::showFigures()
{
    if (!m_built)
        return;
    // Without figures both texts stay empty, which hides the label and leaves the chip's spoken
    // name as the bare state.
    const std::optional<MountFigures> figures = m_mount->figures();
    const QString text = figures ? figuresShortText(m_i18n, *figures) : QString();
    const QString spoken = figures ? figuresSpokenText(m_i18n, *figures) : QString();
    // Elided to the column: the widths stay where they are while the figures change.
    m_figures->setText(m_figures->fontMetrics().elidedText(text, Qt::ElideRight, m_columns.state));
    m_figures->setToolTip(text);
    // The link takes precedence over the figures in the cell; the two are not shown together.
    m_figures->setHidden(text.isEmpty() || m_showsNoStorage);
    const QString state = m_chip->text();
    // A screen reader gets state and figures as one name on the chip, in the spoken wording and
    // not the shortened one.
    m_chip->setAccessibleName(spoken.isEmpty() ? state : state + QStringLiteral(", ") + spoken);
}

void MountRow::showBusy()
{
    if (!m_built)
        return;
    const bool busy = m_mount->isBusy();
    for (BusyButton *button : std::as_const(m_buttons))
        if (showsBusy(button->objectName()))
            button->setBusy(busy);
    // The menu's Remove entry has no spinner; showActions() disables it while the mount is busy.
    showActions();
}

// Decides from the mount's health and the layout which actions are there, and keeps the keyboard's
// focus in the row when its button disappears.
void MountRow::showActions()
{
    if (!m_built || !m_mount)
        return;
    const MountHealth health = m_mount->health();
    // Waiting for the server counts as running even without a process, so Unmount is offered then,
    // as the way to end the waiting.
    const bool running = m_mount->hasProcess() || health == MountHealth::WaitingForServer;
    const bool mounted = health == MountHealth::Mounted;
    const bool compact = m_columns.compact;
    // Noted before anything is hidden, because Qt moves the focus away from a widget as it hides
    // it.
    QWidget *focus = QApplication::focusWidget();
    QWidget *had = focus && m_actions->isAncestorOf(focus) ? focus : nullptr;
    const auto show = [this](const QString &name, bool visible) {
        for (BusyButton *button : std::as_const(m_buttons))
            if (button->objectName() == name)
                button->setVisible(visible);
    };
    show(QStringLiteral("mount"), !running);
    show(QStringLiteral("unmount"), running);
    show(QStringLiteral("open_folder"), mounted && !compact);
    show(QStringLiteral("remove"), !compact);
    m_more->setVisible(compact);
    // In the menu the entry stays in its place and is greyed, whereas the button of the wide
    // layout is hidden.
    m_openAction->setEnabled(mounted);
    m_removeAction->setEnabled(!m_mount->isBusy());
    // The button that had the focus keeps it; Mount and Unmount hand it to each other.
    if (had && had->isHidden()) {
        const QString focused = had->objectName();
        QString next = focused;
        // When Unmount had the focus and the mount has ended, running is false and Mount is next.
        // For another button the name stays the same; as it is hidden, button() gives null and the
        // choice below falls to whichever of Mount and Unmount shows.
        if (focused == QLatin1String("mount") || focused == QLatin1String("unmount"))
            next = running ? QStringLiteral("unmount") : QStringLiteral("mount");
        QWidget *target = button(next);
        if (!target)
            target = button(running ? QStringLiteral("unmount") : QStringLiteral("mount"));
        if (target)
            target->setFocus(Qt::OtherFocusReason);
    }
}

// Null in the wide layout, where button() finds these two actions instead. In the compact one an
// entry is returned even while it is disabled, so the caller has to check that.
QAction *MountRow::menuAction(const QString &name) const
{
    if (!m_built || !m_columns.compact)
        return nullptr;
    return name == QLatin1String("open_folder") ? m_openAction
           : name == QLatin1String("remove")    ? m_removeAction
                                                : nullptr;
}

BusyButton *MountRow::button(const QString &name) const
{
    // isHidden() asks about the button itself, so one that is meant to show is found even while
    // the page around it is not on screen.
    for (BusyButton *button : m_buttons)
        if (button->objectName() == name)
            return button->isHidden() ? nullptr : button;
    return nullptr;
}

} // namespace skein
