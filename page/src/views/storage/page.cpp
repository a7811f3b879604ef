#include "views/storage/page.h"

#include "api/storagestore.h"
#include "locales/i18n.h"
#include "server/serverstore.h"
#include "shell/busybutton.h"
#include "shell/operation.h"
#include "shell/spinner.h"
#include "views/storage/createcard.h"
#include "views/storage/storagetable.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace skein {

namespace {

// Cards follow the palette, so the theme switch needs no restyling here.
const char *const cardStyle = R"(
QFrame#storageCard { border: 1px solid palette(mid); border-radius: 8px; background: palette(base); }
QFrame#cardRule { background: palette(mid); border: none; }
QLabel#cardTitle { font-size: 15px; font-weight: 600; }
QLabel#sectionTitle { font-weight: 600; }
QLabel#emptyStorages { border: 1px dashed palette(mid); border-radius: 6px; padding: 28px; }
QFrame#checkBox { border: 1px solid palette(mid); border-radius: 6px; }
QTableView { border: 1px solid transparent; border-radius: 4px; background: transparent; }
QTableView:focus { border-color: palette(window-text); }
QHeaderView::section { background: transparent; border: none; border-bottom: 1px solid palette(mid);
    padding: 6px 4px; font-weight: 600; }
QPlainTextEdit { border: 1px solid palette(dark); border-radius: 6px; padding: 2px 4px; background: palette(base); }
QComboBox { border: 1px solid palette(dark); border-radius: 6px; padding: 5px 8px; background: palette(base); }
)";

QLabel *mutedLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setProperty("role", QStringLiteral("muted"));
    return label;
}

} // namespace

StorageView::StorageView(PageContext context, QWidget *parent)
    : View(context, QStringLiteral("storage"), parent),
      m_store(context.storage ? context.storage : new StorageStore(context.server, this))
{}

void StorageView::build()
{
    setStyleSheet(QLatin1String(cardStyle));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_cards = new QWidget(this);
    outer->addWidget(m_cards);
    auto *cards = new QVBoxLayout(m_cards);
    m_cardsLayout = cards;
    cards->setContentsMargins(16, 4, 16, 0);
    cards->setSpacing(12);

    auto *list = new QFrame(m_cards);
    m_list = list;
    list->setObjectName(QStringLiteral("storageCard"));
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(16, 14, 16, 14);
    listLayout->setSpacing(10);
    auto *header = new QHBoxLayout;
    m_listHeader = header;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_listTitle = new QLabel(list);
    m_listTitle->setObjectName(QStringLiteral("cardTitle"));
    titles->addWidget(m_listTitle);
    m_count = mutedLabel(list);
    m_count->setObjectName(QStringLiteral("storageCount"));
    QFont small = m_count->font();
    small.setPointSizeF(small.pointSizeF() * 0.88);
    m_count->setFont(small);
    titles->addWidget(m_count);
    header->addLayout(titles, 1);
    m_refresh = new BusyButton(QStringLiteral("outline-secondary"), list);
    m_refresh->setObjectName(QStringLiteral("refresh"));
    header->addWidget(m_refresh, 0, Qt::AlignTop);
    listLayout->addLayout(header);

    m_body = new QStackedWidget(list);
    auto *spinnerPage = new QWidget(m_body);
    auto *spinnerLayout = new QHBoxLayout(spinnerPage);
    m_spinner = new Spinner(24, spinnerPage);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_body->addWidget(spinnerPage);
    m_model = new StorageTableModel([this](const QString &key) { return translate(key); }, this);
    m_table = new StorageTable(m_body);
    m_table->setModel(m_model);
    m_body->addWidget(m_table);
    m_empty = mutedLabel(m_body);
    m_empty->setObjectName(QStringLiteral("emptyStorages"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_body->addWidget(m_empty);
    m_stopped = new QWidget(m_body);
    m_stopped->setObjectName(QStringLiteral("serverStopped"));
    auto *stoppedLayout = new QVBoxLayout(m_stopped);
    stoppedLayout->setSpacing(10);
    m_stoppedLabel = mutedLabel(m_stopped);
    m_stoppedLabel->setAlignment(Qt::AlignCenter);
    m_stoppedLabel->setWordWrap(true);
    m_start = new BusyButton(QStringLiteral("primary"), m_stopped);
    m_start->setObjectName(QStringLiteral("startServer"));
    stoppedLayout->addWidget(m_stoppedLabel);
    stoppedLayout->addWidget(m_start, 0, Qt::AlignCenter);
    m_body->addWidget(m_stopped);
    listLayout->addWidget(m_body);
    cards->addWidget(list);

    m_create = new CreateCard(
        *m_store, [this](const QString &key) { return translate(key); }, m_cards);
    cards->addWidget(m_create, 1);
    cards->addStretch(0); // the room below the list while there is no form

    connect(m_refresh, &QPushButton::clicked, this, &StorageView::load);
    connect(m_start, &QPushButton::clicked, this,
            [this] { runOperation(this, m_start, context().toasts, context().server.startServer()); });
    ServerStore *server = &context().server;
    connect(server, &ServerStore::startingChanged, this, &StorageView::showStorages);
    m_serverWasDown = server->pid() == -1;
    connect(server, &ServerStore::pidChanged, this, [this](qint64 pid) {
        showStorages();
        // Started after being down: what the server holds is worth a look.
        const bool started = pid != -1 && std::exchange(m_serverWasDown, false);
        if (pid == -1)
            m_serverWasDown = true;
        if (started && isActive() && !m_store->loading())
            load();
    });
    connect(m_create, &CreateCard::addPressed, this, &StorageView::addStorage);
    connect(m_create, &CreateCard::startPressed, this,
            [this] { runOperation(this, m_create->startButton(), context().toasts, context().server.startServer()); });
    connect(m_store, &StorageStore::loadingChanged, m_refresh, &BusyButton::setBusy);
    connect(m_store, &StorageStore::loadingChanged, this, &StorageView::showStorages);
    connect(m_store, &StorageStore::storagesChanged, this, &StorageView::showStorages);
    connect(m_store, &StorageStore::formChanged, this, &StorageView::showForm);
    connect(m_store, &StorageStore::driversChanged, this, &StorageView::showForm);

    showStorages();
    showForm();
    retranslate();
}

QString StorageView::translate(const QString &key) const
{
    return text(key);
}

// load() works on the store and not on the widgets, so it does not depend on build() having run.
void StorageView::setActive(bool active)
{
    View::setActive(active);
    // Until one load has worked, every showing of the tab tries again (once a server runs).
    if (active && !m_store->loadedOnce() && !m_store->loading() && context().server.pid() != -1)
        load();
}

// Like the accessors below it, makes sure the widgets exist before handing one out, so it can be
// used before the tab was shown.
BusyButton *StorageView::refreshButton()
{
    ensureBuilt();
    return m_refresh;
}

QWidget *StorageView::stoppedPanel()
{
    ensureBuilt();
    return m_stopped;
}

BusyButton *StorageView::startButton()
{
    ensureBuilt();
    return m_start;
}

StorageTable *StorageView::table()
{
    ensureBuilt();
    return m_table;
}

CreateCard *StorageView::createCard()
{
    ensureBuilt();
    return m_create;
}

void StorageView::retranslate()
{
    if (!isBuilt())
        return;
    m_listTitle->setText(text(QStringLiteral("storage_list")));
    m_table->setAccessibleName(text(QStringLiteral("storage_list")));
    m_count->setText(text(QStringLiteral("storage_count_n"), {{QStringLiteral("count"), m_store->storages().size()}}));
    m_refresh->setText(text(QStringLiteral("refresh")));
    m_empty->setText(text(QStringLiteral("no_storage")));
    m_stoppedLabel->setText(text(QStringLiteral("storage_server_stopped")));
    m_start->setText(text(QStringLiteral("start")));
    m_model->retranslate();
    m_create->retranslate();
}

// Returns while a load is running, so repeated clicks do not stack up. No button is passed on: the
// busy look of the refresh button comes from loadingChanged.
void StorageView::load()
{
    if (m_store->loading())
        return;
    runOperation(this, nullptr, context().toasts, m_store->loadStorageData());
}

void StorageView::addStorage()
{
    if (!m_store->currentDriver() || m_store->creating() || m_create->serverStopped())
        return;
    if (const auto missing = m_store->missingField()) {
        const QString label = fieldLabel(missing->name, [this](const QString &key) { return text(key); });
        if (context().toasts)
            context().toasts->error(label + QLatin1Char(' ') + text(QStringLiteral("required")));
        return;
    }
    runOperation(this, nullptr, context().toasts, m_store->addStorage(), [this] {
        if (context().toasts)
            context().toasts->success(text(QStringLiteral("storage_created")));
        runOperation(this, nullptr, context().toasts, m_store->loadStorageData());
    });
}

void StorageView::showStorages()
{
    m_model->setStorages(m_store->storages());
    m_count->setText(text(QStringLiteral("storage_count_n"), {{QStringLiteral("count"), m_store->storages().size()}}));
    const ServerStore &server = context().server;
    const bool stopped = server.pid() == -1 && !server.starting();
    m_count->setVisible(!stopped);
    m_refresh->setEnabled(!stopped);
    m_create->setServerStopped(stopped);
    // The table stays in place during a reload; the spinner only fills an empty list. A list from
    // a server that is not running any more would read as what it holds now: it is not shown.
    if (stopped)
        m_body->setCurrentWidget(m_stopped);
    else if (!m_store->storages().isEmpty())
        m_body->setCurrentWidget(m_table);
    else if (m_store->loading())
        m_body->setCurrentIndex(0);
    else
        m_body->setCurrentWidget(m_empty);
    // The list's card is as tall as what it shows, not as its tallest page.
    for (int i = 0; i < m_body->count(); ++i) {
        QWidget *page = m_body->widget(i);
        page->setSizePolicy(page->sizePolicy().horizontalPolicy(),
                            page == m_body->currentWidget() ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    m_table->updateGeometry();
    fitList();
}

void StorageView::showForm()
{
    const bool form = m_store->currentDriver() != nullptr;
    m_create->setVisible(form);
    m_cardsLayout->setStretch(m_cardsLayout->count() - 1, form ? 0 : 1);
    fitList();
}

void StorageView::resizeEvent(QResizeEvent *event)
{
    View::resizeEvent(event);
    fitList();
}

void StorageView::fitList()
{
    if (!isBuilt())
        return;
    // Beside the form the list takes at most 45% of the height, and leaves the form at least its
    // smallest; alone it takes it all.
    const QMargins cards = m_cardsLayout->contentsMargins();
    const QMargins list = m_list->layout()->contentsMargins();
    const int chrome = list.top() + list.bottom() + m_listHeader->sizeHint().height() + m_list->layout()->spacing();
    int room = height() - cards.top() - cards.bottom() - chrome;
    if (m_create->isVisibleTo(this))
        room = std::min(room - m_create->minimumSizeHint().height() - m_cardsLayout->spacing(),
                        height() * 9 / 20 - chrome);
    m_table->setHeightLimit(room);
}

} // namespace skein
