/*
 * Shows and edits the settings of one mount. setValues and values carry them between MountSettings
 * and the widgets; the form itself neither touches folders nor stores anything. What the user asks
 * for leaves as signals, and the owner answers through setServerFolders, showTargetProblem and
 * clearTargetProblem. Submitting by key goes through submitByKey, which applies the submit
 * button's own limits. The cache mode radios carry their index in cacheModes as id, which both
 * directions of the conversion depend on.
 */
#include "views/mount/mountform.h"

#include "shell/busybutton.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QVBoxLayout>

namespace skein {

// Creates the fields, lays them out from top to bottom, connects them and then sets the Tab order,
// which has to wait for the radios. Texts are looked up here once, through the function passed in.
MountForm::MountForm(std::function<QString(const QString &)> translate, QWidget *parent)
    : QWidget(parent), m_translate(std::move(translate)), m_src(new QLineEdit(this)), m_dst(new QLineEdit(this)),
      m_browse(new BusyButton(QStringLiteral("secondary"), this)),
      m_pickSource(new BusyButton(QStringLiteral("secondary"), this)), m_mountOnStart(new QCheckBox(this)),
      m_networkMode(new QCheckBox(this)), m_cacheMode(new QButtonGroup(this)), m_bwLimit(new QLineEdit(this)),
      m_customArgs(new QLineEdit(this)), m_submit(new BusyButton(QStringLiteral("primary"), this)),
      m_targetNotice(new QLabel(this)), m_makeFolder(new BusyButton(QStringLiteral("outline-primary"), this)),
      m_allowNonEmpty(new QCheckBox(this))
{
    // Within the constructor this local name hides QObject::tr, so the lookups go through the
    // function passed in.
    const auto tr = m_translate;
    // Makes a bold caption tied to its field, so a mnemonic in the caption leads to the field.
    const auto label = [this, &tr](const QString &key, QWidget *buddy) {
        auto *l = new QLabel(tr(key), this);
        QFont f = l->font();
        f.setWeight(QFont::DemiBold);
        l->setFont(f);
        l->setBuddy(buddy);
        return l;
    };
    m_src->setObjectName(QStringLiteral("src"));
    m_dst->setObjectName(QStringLiteral("dst"));
    m_browse->setObjectName(QStringLiteral("browseTarget"));
    m_pickSource->setObjectName(QStringLiteral("pickSource"));
    m_pickSource->setText(tr(QStringLiteral("mount_pick_source")));
    m_pickSource->setToolTip(tr(QStringLiteral("mount_pick_source_tip")));
    m_pickSource->setAccessibleName(tr(QStringLiteral("mount_pick_source_tip")));
    // The menu starts empty and its button hidden; setServerFolders fills the one and shows the
    // other.
    m_pickSource->setMenu(new QMenu(m_pickSource));
    m_pickSource->hide();
    // Tab goes from the source straight to the target; the keyboard opens the picker with Alt+Down
    // (or Down) in the source field, as a combo box's list opens.
    m_pickSource->setFocusPolicy(Qt::ClickFocus);
    // The filter sees the keys of the source field before the field does, which lets eventFilter
    // take Down for the menu.
    m_src->installEventFilter(this);
    m_browse->setText(tr(QStringLiteral("browse")));
    m_browse->setToolTip(tr(QStringLiteral("mount_choose_target")));
    m_browse->setAccessibleName(tr(QStringLiteral("mount_choose_target")));
    m_bwLimit->setObjectName(QStringLiteral("bwLimit"));
    m_customArgs->setObjectName(QStringLiteral("customArgs"));
    m_mountOnStart->setObjectName(QStringLiteral("mountOnStart"));
    m_networkMode->setObjectName(QStringLiteral("networkMode"));
    m_submit->setObjectName(QStringLiteral("submit"));
    m_src->setPlaceholderText(tr(QStringLiteral("src_path_tip")));
    m_dst->setPlaceholderText(tr(QStringLiteral("dst_path_tip")));
    m_bwLimit->setPlaceholderText(tr(QStringLiteral("bw_limit_tip")));
    m_customArgs->setPlaceholderText(tr(QStringLiteral("custom_args_tip")));
    m_mountOnStart->setText(tr(QStringLiteral("mount_on_start")));
    m_networkMode->setText(tr(QStringLiteral("network_mode")));
    m_submit->setText(tr(QStringLiteral("submit")));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(label(QStringLiteral("src_path"), m_src));
    auto *sourceRow = new QHBoxLayout;
    sourceRow->setSpacing(8);
    sourceRow->addWidget(m_src, 1);
    sourceRow->addWidget(m_pickSource);
    column->addLayout(sourceRow);
    column->addSpacing(6);
    column->addWidget(label(QStringLiteral("dst_path"), m_dst));
    auto *targetRow = new QHBoxLayout;
    targetRow->setSpacing(8);
    targetRow->addWidget(m_dst, 1);
    targetRow->addWidget(m_browse);
    column->addLayout(targetRow);
    m_targetNotice->setObjectName(QStringLiteral("targetNotice"));
    m_targetNotice->setProperty("role", QStringLiteral("danger"));
    m_targetNotice->setTextFormat(Qt::PlainText);
    m_targetNotice->setWordWrap(true);
    m_targetNotice->hide();
    m_makeFolder->setObjectName(QStringLiteral("makeFolder"));
    m_makeFolder->setProperty("size", QStringLiteral("small"));
    m_makeFolder->setText(tr(QStringLiteral("mount_dst_make")));
    m_makeFolder->hide();
    m_allowNonEmpty->setObjectName(QStringLiteral("allowNonEmpty"));
    m_allowNonEmpty->setText(tr(QStringLiteral("mount_allow_non_empty")));
    m_allowNonEmpty->hide();
    column->addWidget(m_targetNotice);
    column->addWidget(m_makeFolder, 0, Qt::AlignLeft);
    column->addWidget(m_allowNonEmpty);
    column->addSpacing(6);

    auto *switches = new QHBoxLayout;
    switches->addWidget(m_mountOnStart);
    switches->addStretch();
    switches->addWidget(m_networkMode);
    column->addLayout(switches);
    column->addSpacing(6);

    auto *modes = new QHBoxLayout;
    modes->setSpacing(14);
    // Each radio gets its index in cacheModes as id: the one made for cacheModes[2] has id 2, and
    // values() turns the id back into the name.
    for (int i = 0; i < cacheModes.size(); ++i) {
        auto *radio = new QRadioButton(tr(QStringLiteral("cache_mode_") + cacheModes[i]), this);
        radio->setObjectName(QStringLiteral("cache_") + cacheModes[i]);
        m_cacheMode->addButton(radio, i);
        modes->addWidget(radio);
    }
    modes->addStretch();
    // One radio is checked from the start, and the exclusive group then keeps one checked, so the
    // form has a cache mode even if nobody picks one.
    m_cacheMode->button(0)->setChecked(true);
    // Made after the radios because it needs the first as its buddy, yet added before their row so
    // that it stands above them.
    column->addWidget(label(QStringLiteral("cache_mode"), m_cacheMode->button(0)));
    column->addLayout(modes);
    column->addSpacing(6);

    column->addWidget(label(QStringLiteral("bw_limit"), m_bwLimit));
    column->addWidget(m_bwLimit);
    column->addSpacing(6);

    column->addWidget(label(QStringLiteral("custom_args"), m_customArgs));
    column->addWidget(m_customArgs);
    column->addSpacing(12);
    column->addWidget(m_submit);

    // A click on a disabled button does not happen, so it can go straight to the signal; the keys
    // need the checks in submitByKey.
    connect(m_submit, &QPushButton::clicked, this, &MountForm::submitted);
    // Enter in a field submits, as in every dialog of the system.
    for (QLineEdit *field : {m_src, m_dst, m_bwLimit, m_customArgs})
        connect(field, &QLineEdit::returnPressed, this, &MountForm::submitByKey);
    connect(m_makeFolder, &QPushButton::clicked, this, &MountForm::makeFolderRequested);
    connect(m_browse, &QPushButton::clicked, this, &MountForm::browseRequested);
    // What the notice said was about the folder as it was written then.
    connect(m_dst, &QLineEdit::textEdited, this, &MountForm::clearTargetProblem);
    // The radios are made last; Tab goes down the form as it reads.
    QWidget *previous = m_networkMode;
    for (QAbstractButton *radio : m_cacheMode->buttons()) {
        setTabOrder(previous, radio);
        previous = radio;
    }
    setTabOrder(previous, m_bwLimit);
    setTabOrder(m_bwLimit, m_customArgs);
    setTabOrder(m_customArgs, m_submit);
    // Chains the upper half of the form. Tab passes over hidden widgets, so the folder button and
    // the check box for non-empty folders take part just while shown. The step from m_mountOnStart
    // to m_networkMode comes from their order of creation.
    setTabOrder(m_src, m_dst);
    setTabOrder(m_dst, m_browse);
    setTabOrder(m_browse, m_makeFolder);
    setTabOrder(m_makeFolder, m_allowNonEmpty);
    setTabOrder(m_allowNonEmpty, m_mountOnStart);
}

// Rebuilds the menu from scratch, so it can be called again whenever the list changes. An entry
// puts its path into the source field.
void MountForm::setServerFolders(const QStringList &folders)
{
    QMenu *menu = m_pickSource->menu();
    menu->clear();
    for (const QString &folder : folders) {
        // The path as the server wrote it, never read as a mnemonic.
        QAction *action = menu->addAction(QString(folder).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // The lambda keeps the path as it came, without the doubled ampersand: for /R&D the menu
        // text holds /R&&D but the field receives /R&D.
        connect(action, &QAction::triggered, this, [this, folder] {
            m_src->setText(folder);
            m_src->setFocus(Qt::OtherFocusReason);
        });
    }
    // The entry for browsing comes after the folders, and without folders it is left out, as the
    // button is hidden then.
    if (!folders.isEmpty()) {
        menu->addSeparator();
        QAction *browse = menu->addAction(m_translate(QStringLiteral("mount_browse_source")));
        browse->setObjectName(QStringLiteral("browseSource"));
        connect(browse, &QAction::triggered, this, &MountForm::browseSourceRequested);
    }
    m_pickSource->setVisible(!folders.isEmpty());
}

// Opens the source menu from the keyboard. While the button is hidden, the key goes on to the
// field.
bool MountForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_src && event->type() == QEvent::KeyPress && m_pickSource->isVisible()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Alt and the keypad flag are masked out before the test, as macOS sets the latter for
        // arrow keys. Down and Alt+Down leave 0 and match; Shift+Down leaves Shift and goes on to
        // the field.
        if (key->key() == Qt::Key_Down && (key->modifiers() & ~Qt::AltModifier & ~Qt::KeypadModifier) == 0) {
            m_pickSource->showMenu();
            // True ends the event here, so the field does not handle the key as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// A key does not pass through the button, so its state is checked here: Enter does nothing while
// the button is disabled or a submit is running.
void MountForm::submitByKey()
{
    if (m_submit->isEnabled() && !m_submit->isBusy())
        Q_EMIT submitted();
}

void MountForm::keyPressEvent(QKeyEvent *event)
{
    // Check boxes and radios leave Enter to their form; a focused push button keeps its own.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Return is the main key and Enter the one on the keypad; both count. The event ends here and
    // does not travel on to the parent.
    if (enter && !qobject_cast<QPushButton *>(focusWidget())) {
        submitByKey();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Shows the text under the target, with the help that fits it. The height is measured from the
// text, so the text is set first. The check box is shown here but not hidden for other problems,
// because values() reads its tick and the user should still see it.
void MountForm::showTargetProblem(const QString &text, Offer offer)
{
    m_targetNotice->setText(text);
    // Wrapped to the form's width: text without spaces (Chinese) is measured for it, not for a guess.
    m_targetNotice->setMinimumHeight(m_targetNotice->heightForWidth(m_dst->width()));
    m_targetNotice->show();
    m_makeFolder->setVisible(offer == Offer::MakeFolder);
    if (offer == Offer::MountOverFiles)
        m_allowNonEmpty->show();
    // The focus goes to what solves the problem: the button, the check box or, with no offer, the
    // target field. The casts give the three widgets one common type.
    QWidget *help = offer == Offer::MakeFolder       ? static_cast<QWidget *>(m_makeFolder)
                    : offer == Offer::MountOverFiles ? static_cast<QWidget *>(m_allowNonEmpty)
                                                     : static_cast<QWidget *>(m_dst);
    help->setFocus(Qt::OtherFocusReason);
}

// Takes back the notice and the folder button, and leaves the check box, whose tick is a setting
// and not part of the message.
void MountForm::clearTargetProblem()
{
    m_targetNotice->hide();
    m_makeFolder->hide();
}

// Fills the fields from existing settings. Setting the target by code does not emit textEdited, so
// it does not count as typing.
void MountForm::setValues(const MountSettings &settings)
{
    m_src->setText(settings.src);
    m_dst->setText(settings.dst);
    m_mountOnStart->setChecked(settings.mountOnStart);
    m_networkMode->setChecked(settings.networkMode);
    // A cache mode not in the list gives -1 from indexOf, which max raises to 0, so the first
    // radio is checked instead of asking for a button that does not exist.
    const int mode = std::max(0, int(cacheModes.indexOf(settings.cacheMode)));
    m_cacheMode->button(mode)->setChecked(true);
    m_bwLimit->setText(settings.bwLimit);
    m_customArgs->setText(settings.customArgs);
    m_allowNonEmpty->setChecked(settings.allowNonEmpty);
    // Shown from the start when the mount already has it set, so the user can see it and untick
    // it.
    m_allowNonEmpty->setVisible(settings.allowNonEmpty);
}

// Reads the form as it stands, without checking the paths; the owner does that after submitted.
MountSettings MountForm::values() const
{
    MountSettings settings;
    settings.src = m_src->text();
    settings.dst = m_dst->text();
    settings.mountOnStart = m_mountOnStart->isChecked();
    settings.networkMode = m_networkMode->isChecked();
    // With an id outside the list, such as -1 for no checked radio, value() returns "off".
    settings.cacheMode = cacheModes.value(m_cacheMode->checkedId(), QStringLiteral("off"));
    // The limit loses spaces at its ends, so " 10M " becomes "10M"; the paths and the custom
    // arguments are passed on as typed.
    settings.bwLimit = m_bwLimit->text().trimmed();
    settings.customArgs = m_customArgs->text();
    settings.allowNonEmpty = m_allowNonEmpty->isChecked();
    return settings;
}

} // namespace skein
