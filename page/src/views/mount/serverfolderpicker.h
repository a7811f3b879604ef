#pragma once

#include "shell/modal.h"
#include "shell/pagecontext.h"

class QLabel;
class QListWidget;
class QListWidgetItem;

namespace skein {

class BusyButton;
class ServerFolderBrowser;
class Spinner;

/*! \brief Picks a folder of the server's share for a mount's source: the folder shown with its
    folders below it, an "Up" entry above them, and "Use this folder". Enter (or a double click)
    opens the highlighted folder, Backspace or Alt+Up goes up. While a listing is on its way a
    spinner says so; a failed one tells why beside Retry and leaves the folder shown as it was. */
class ServerFolderPicker : public Modal {
    Q_OBJECT
public:
    ServerFolderPicker(PageContext context, QWidget *anchor);

    /*! \brief Opens at \a folder (the source as written; the top when it names none). */
    void openAt(const QString &folder);
    void retranslate();

    ServerFolderBrowser *browser() const { return m_browser; }
    QListWidget *list() const { return m_list; }
    QLabel *folderLabel() const { return m_folder; }
    QLabel *statusLabel() const { return m_status; }
    BusyButton *useButton() const { return m_use; }
    BusyButton *retryButton() const { return m_retry; }

Q_SIGNALS:
    /*! \brief The user chose \a folder; the picker is closed already. */
    void chosen(const QString &folder);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void render();
    void activate(QListWidgetItem *item);
    void goUp();
    void retry();

    PageContext m_context;
    ServerFolderBrowser *m_browser;
    QLabel *m_folder;
    QListWidget *m_list;
    Spinner *m_spinner;
    QLabel *m_status;
    BusyButton *m_retry;
    BusyButton *m_cancel;
    BusyButton *m_use;
    QString m_cameFrom; // the folder just left by going up, highlighted once its parent shows
    QString m_shown;    // the folder the list was last filled for
};

} // namespace skein
