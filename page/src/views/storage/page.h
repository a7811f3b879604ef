#pragma once

#include "shell/view.h"

class QBoxLayout;
class QFrame;
class QLabel;
class QStackedWidget;

namespace skein {

class BusyButton;
class CreateCard;
class Spinner;
class StorageStore;
class StorageTable;
class StorageTableModel;

/*! \brief The Storage tab: the server's storages and the form that adds one. Its widgets are made
    when the tab is first shown. It takes the window's height: the list takes what the form leaves
    it and scrolls inside its card past that, the form's fields scroll inside theirs. */
class StorageView : public View {
    Q_OBJECT
public:
    explicit StorageView(PageContext context, QWidget *parent = nullptr);

    void setActive(bool active) override;
    void retranslate() override;
    bool fillsHeight() const override { return true; }

    StorageStore *store() const { return m_store; }
    /*! \brief Shown instead of the list while the server is not running, with its Start button. */
    QWidget *stoppedPanel();
    BusyButton *startButton();
    // Each of these makes the widgets first.
    BusyButton *refreshButton();
    StorageTable *table();
    CreateCard *createCard();

protected:
    void build() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void load();
    void addStorage();
    void showStorages();
    void showForm();
    void fitList();
    QString translate(const QString &key) const;

    StorageStore *m_store;
    QLabel *m_listTitle = nullptr;
    QLabel *m_count = nullptr;
    BusyButton *m_refresh = nullptr;
    QStackedWidget *m_body = nullptr;
    Spinner *m_spinner = nullptr;
    StorageTableModel *m_model = nullptr;
    StorageTable *m_table = nullptr;
    QLabel *m_empty = nullptr;
    QWidget *m_stopped = nullptr;
    QLabel *m_stoppedLabel = nullptr;
    BusyButton *m_start = nullptr;
    bool m_serverWasDown = true;
    QWidget *m_cards = nullptr;
    QBoxLayout *m_cardsLayout = nullptr;
    QFrame *m_list = nullptr;
    QBoxLayout *m_listHeader = nullptr;
    CreateCard *m_create = nullptr;
};

} // namespace skein
