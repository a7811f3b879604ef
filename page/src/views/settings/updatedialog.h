#pragma once

#include "host.h"
#include "shell/modal.h"
#include "shell/pagecontext.h"

#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;

namespace skein {

class BusyButton;

/*! \brief "Found a new version": asks whether to install the update a check found. While the
    install runs, and after it until the program ends, the dialog is locked open; it shows how much of
    the package has come, then that it is verified and installed. The download can be cancelled. */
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
    QProgressBar *progressBar() const { return m_bar; }
    /*! \brief Shown while the package downloads: stops it, and nothing is changed. */
    QPushButton *cancelButton() const { return m_cancel; }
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
    void showProgress(const UpdateProgress &progress);
    void drawProgress();
    static QCoro::Task<> runInstall(QPointer<UpdateDialog> self, Host host, UpdateInfo update);
    static QCoro::Task<> runRelaunch(QPointer<UpdateDialog> self, Host host);

    PageContext m_context;
    UpdateInfo m_update;
    bool m_installing = false;
    std::optional<UpdateProgress> m_progress; // none until the host told how far it came
    QLabel *m_confirm;
    QLabel *m_downloading;
    QProgressBar *m_bar;
    QPushButton *m_cancel;
    QPushButton *m_no;
    BusyButton *m_yes;
};

} // namespace skein
