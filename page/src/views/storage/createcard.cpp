#include "views/storage/createcard.h"

#include "api/storagestore.h"
#include "shell/accessibility.h"
#include "shell/busybutton.h"
#include "views/storage/fieldcontrol.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace skein {

namespace {

// A plain frame one pixel high. Its colour comes from the cardRule selector of the style sheet
// around it.
QFrame *rule(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setObjectName(QStringLiteral("cardRule"));
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    return line;
}

// Lightness runs from 0 to 255: a window colour of #202020 gives 32 and counts as dark, #f0f0f0
// gives 240 and does not.
bool isDark(const QWidget *widget)
{
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

} // namespace

CreateCard::CreateCard(StorageStore &store, std::function<QString(const QString &)> translate, QWidget *parent)
    : QFrame(parent), m_store(store), m_translate(std::move(translate))
{
    setObjectName(QStringLiteral("storageCard"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);

    // Title and driver on one line, so the fields keep the height.
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("cardTitle"));
    header->addWidget(m_title, 1);
    m_driverLabel = new QLabel(this);
    m_driverLabel->setTextFormat(Qt::RichText);
    header->addWidget(m_driverLabel);
    m_driver = new QComboBox(this);
    m_driver->setObjectName(QStringLiteral("driverChooser"));
    m_driver->setMinimumContentsLength(14);
    m_driverLabel->setBuddy(m_driver);
    header->addWidget(m_driver);
    layout->addLayout(header);

    // The driver's warning and its fields scroll inside the card; Add stays in sight below them.
    m_fields = new QScrollArea(this);
    m_fields->setObjectName(QStringLiteral("storageFields"));
    m_fields->setFrameShape(QFrame::NoFrame);
    m_fields->setWidgetResizable(true);
    m_fields->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_fields->setFocusPolicy(Qt::NoFocus);
    m_fields->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_fields->setMinimumHeight(fontMetrics().height() * 9);
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("scrollBody"));
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(8);
    m_alert = new QLabel(body);
    m_alert->setObjectName(QStringLiteral("driverAlert"));
    m_alert->setWordWrap(true);
    m_alert->setTextFormat(Qt::PlainText);
    bodyLayout->addWidget(m_alert);
    m_form = new QWidget(body);
    m_formLayout = new QVBoxLayout(m_form);
    m_formLayout->setContentsMargins(0, 0, 0, 0);
    m_formLayout->setSpacing(12);
    bodyLayout->addWidget(m_form);
    bodyLayout->addStretch(1);
    m_fields->setWidget(body);
    layout->addWidget(m_fields, 1);
    // The focus coming to a field out of sight brings the whole field in, not only its text cursor.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (!now || !m_fields->widget()->isAncestorOf(now))
            return;
        const QPoint centre = now->mapTo(m_fields->widget(), now->rect().center());
        m_fields->ensureVisible(centre.x(), centre.y(), 0, now->height() / 2 + 8);
    });

    layout->addWidget(rule(this));
    auto *footer = new QHBoxLayout;
    m_stoppedNote = new QLabel(this);
    m_stoppedNote->setObjectName(QStringLiteral("createStopped"));
    m_stoppedNote->setProperty("role", QStringLiteral("muted"));
    m_stoppedNote->setTextFormat(Qt::PlainText);
    m_stoppedNote->setWordWrap(true);
    m_stoppedNote->hide();
    m_start = new BusyButton(QStringLiteral("outline-primary"), this);
    m_start->setObjectName(QStringLiteral("createStartServer"));
    m_start->hide();
    // Start beside the Add it would make work; Add at the right end either way.
    footer->addWidget(m_stoppedNote, 1);
    footer->addWidget(m_start);
    footer->addStretch(0);
    m_add = new BusyButton(QStringLiteral("primary"), this);
    m_add->setObjectName(QStringLiteral("addStorage"));
    footer->addWidget(m_add);
    layout->addLayout(footer);

    connect(m_driver, &QComboBox::activated, this, [this](int index) {
        const QString name = m_driver->itemText(index);
        if (name != m_store.selectedDriver())
            m_store.selectDriver(name);
    });
    connect(m_add, &QPushButton::clicked, this, &CreateCard::addPressed);
    connect(m_start, &QPushButton::clicked, this, &CreateCard::startPressed);
    connect(&m_store, &StorageStore::driversChanged, this, &CreateCard::refillDrivers);
    connect(&m_store, &StorageStore::formChanged, this, &CreateCard::rebuildForm);
    connect(&m_store, &StorageStore::creatingChanged, m_add, &BusyButton::setBusy);

    refillDrivers();
    retranslate();
}

void CreateCard::setServerStopped(bool stopped)
{
    m_stopped = stopped;
    m_driver->setEnabled(!stopped);
    m_form->setEnabled(!stopped);
    m_add->setEnabled(!stopped);
    m_add->setToolTip(stopped ? m_translate(QStringLiteral("storage_create_stopped")) : QString());
    m_stoppedNote->setVisible(stopped);
    m_start->setVisible(stopped);
}

// The pointers hold only until the next rebuildForm(), which deletes these controls.
QList<FieldControl *> CreateCard::controls() const
{
    return m_form->findChildren<FieldControl *>();
}

void CreateCard::retranslate()
{
    m_title->setText(m_translate(QStringLiteral("create_storage")));
    m_add->setText(m_translate(QStringLiteral("create_storage")));
    m_stoppedNote->setText(m_translate(QStringLiteral("storage_create_stopped")));
    m_start->setText(m_translate(QStringLiteral("start")));
    m_driverLabel->setText(labelMarkup(m_translate(QStringLiteral("driver")), true, isDark(this)));
    m_driver->setAccessibleName(m_translate(QStringLiteral("driver"))); // the label is markup
    rebuildForm();
}

void CreateCard::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // The required marks carry the theme's danger colour: redraw them when the theme turns.
    if (event->type() == QEvent::PaletteChange && !m_rebuildPending) {
        // Several palette events may come in a row; the flag folds them into one rebuild. The zero
        // timer puts it off until the event loop runs again, so no control is deleted while the
        // change is still being delivered.
        m_rebuildPending = true;
        QTimer::singleShot(0, this, [this] {
            m_rebuildPending = false;
            m_driverLabel->setText(labelMarkup(m_translate(QStringLiteral("driver")), true, isDark(this)));
            rebuildForm();
        });
    }
}

// The blocker silences the index changes that clearing and filling would announce. If the selected
// driver is not in the list, findText() gives -1 and nothing is selected.
void CreateCard::refillDrivers()
{
    const QSignalBlocker blocker(m_driver);
    m_driver->clear();
    for (const auto &[name, info] : m_store.drivers())
        m_driver->addItem(name);
    m_driver->setCurrentIndex(m_driver->findText(m_store.selectedDriver(), Qt::MatchExactly));
}

void CreateCard::rebuildForm()
{
    {
        const QSignalBlocker blocker(m_driver);
        m_driver->setCurrentIndex(m_driver->findText(m_store.selectedDriver(), Qt::MatchExactly));
    }
    // takeAt() hands the item to the caller, and the item does not own its widget. Deleting the
    // section widget takes its controls along.
    while (QLayoutItem *item = m_formLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const DriverInfo *driver = m_store.currentDriver();
    m_alert->setText(driver ? driver->alert : QString());
    m_alert->setVisible(driver && !driver->alert.isEmpty());
    m_alert->setStyleSheet(QStringLiteral("color: %1;").arg(isDark(this) ? "#e0a43a" : "#b45309"));
    if (!driver)
        return;
    addSection(QStringLiteral("basic_fields"), driver->common, true);
    addSection(QStringLiteral("additional_fields"), driver->additional, false);
    // Qt puts new widgets at the end of the window's focus chain, so after each rebuild the fields
    // would otherwise come behind the add button.
    restoreTabOrder(this);
}

// An empty list gets no heading either. The common flag decides which of the store's two value
// sets this section reads and writes.
void CreateCard::addSection(const QString &titleKey, const QList<DriverField> &fields, bool common)
{
    if (fields.isEmpty())
        return;
    auto *section = new QWidget(m_form);
    section->setObjectName(titleKey);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    auto *title = new QLabel(m_translate(titleKey), section);
    title->setObjectName(QStringLiteral("sectionTitle"));
    header->addWidget(title);
    auto *line = rule(section);
    header->addWidget(line, 1, Qt::AlignVCenter);
    layout->addLayout(header);

    const nlohmann::ordered_json &values = common ? m_store.commonValues() : m_store.additionalValues();
    for (const DriverField &field : fields) {
        const auto it = values.find(field.name.toStdString());
        // A field without a stored value is passed on as JSON null; a checkbox, for one, then
        // starts unchecked.
        const nlohmann::ordered_json value = it != values.end() ? *it : nlohmann::ordered_json();
        // Copied for the callback, which lives as long as the control, while the field reference
        // ends with the loop step.
        const QString name = field.name;
        auto onEdit = [this, common, name](nlohmann::ordered_json edited) {
            if (common)
                m_store.setCommonValue(name, std::move(edited));
            else
                m_store.setAdditionalValue(name, std::move(edited));
        };
        layout->addWidget(new FieldControl(field, fieldLabel(field.name, m_translate), value, onEdit, section));
    }
    m_formLayout->addWidget(section);
}

} // namespace skein
