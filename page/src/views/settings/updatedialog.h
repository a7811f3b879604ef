#pragma once

#include "host.h"
#include "shell/modal.h"
#include "shell/pagecontext.h"

#include <QPointer>

class QLabel;
class QPushButton;

namespace skein {

class BusyButton;

/*! \brief "Found a new version": asks whether to install the update a check found. While the
    install runs, and after it until the program ends, the dialog is locked open. */
class UpdateDialog : public Modal {
    Q_OBJECT
public:
    /*! \brief Delay between a finished install and the relaunch; the success toast lasts longer. */
    static constexpr int relaunchDelayMs = 2000;
    static constexpr int installedToastMs = 3000;

    UpdateDialog(PageContext context, QWidget *anchor);

    /*! \brief Opens the dialog for \a update. */
    void offer(const UpdateInfo &update);
    UpdateInfo update() const { return m_update; }
    bool installing() const { return m_installing; }
    BusyButton *yesButton() const { return m_yes; }
    QPushButton *noButton() const { return m_no; }
    QLabel *downloadingLine() const { return m_downloading; }
    void retranslate();

Q_SIGNALS:
    /*! \brief The install finished; the relaunch follows after relaunchDelayMs. */
    void installed();
    void relaunchRequested();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void install();
    void setInstalling(bool installing);
    static QCoro::Task<> runInstall(QPointer<UpdateDialog> self, Host *host, UpdateInfo update);
    static QCoro::Task<> runRelaunch(QPointer<UpdateDialog> self, Host *host);

    PageContext m_context;
    UpdateInfo m_update;
    bool m_installing = false;
    QLabel *m_confirm;
    QLabel *m_downloading;
    QPushButton *m_no;
    BusyButton *m_yes;
};

} // namespace skein
