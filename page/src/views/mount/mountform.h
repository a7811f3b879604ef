#pragma once

#include "mounts/mountrecord.h"

#include <QWidget>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace skein {

class BusyButton;

/*! \brief The fields of a mount: source, target, the two switches, the cache mode, the bandwidth
    limit and custom arguments, with the Submit button. Under the target it tells what stands in the
    way of mounting there (its dialog looks before anything starts) and offers what helps: making a
    missing folder, or agreeing to mount over a folder with files in it. The store refuses what
    rclone would not take. */
class MountForm : public QWidget {
    Q_OBJECT
public:
    explicit MountForm(std::function<QString(const QString &)> translate, QWidget *parent = nullptr);

    /*! \brief Fills the controls; an unknown cache mode falls back to "off". */
    void setValues(const MountSettings &settings);
    /*! \brief The settings as entered. */
    MountSettings values() const;
    BusyButton *submitButton() const { return m_submit; }
    QLineEdit *srcField() const { return m_src; }
    QLineEdit *dstField() const { return m_dst; }
    BusyButton *browseButton() const { return m_browse; }
    /*! \brief The folders the server offers at its top (its storages' mount paths), picked from
        the menu beside the source, whose last entry browses the folders below them; without any
        the button is hidden. */
    void setServerFolders(const QStringList &folders);
    QPushButton *sourcePicker() const { return m_pickSource; }
    QLineEdit *customArgsField() const { return m_customArgs; }
    QLineEdit *bwLimitField() const { return m_bwLimit; }
    QCheckBox *mountOnStartBox() const { return m_mountOnStart; }
    QCheckBox *networkModeBox() const { return m_networkMode; }
    QButtonGroup *cacheModeGroup() const { return m_cacheMode; }

    /*! \brief What the target's notice offers. */
    enum class Offer { Nothing, MakeFolder, MountOverFiles };
    /*! \brief Shows \a text under the target, with \a offer; the focus goes to what helps. */
    void showTargetProblem(const QString &text, Offer offer);
    void clearTargetProblem();
    QLabel *targetNotice() const { return m_targetNotice; }
    BusyButton *makeFolderButton() const { return m_makeFolder; }
    QCheckBox *mountOverFilesBox() const { return m_allowNonEmpty; }

Q_SIGNALS:
    void submitted();
    void makeFolderRequested();
    /*! \brief The user asked to pick the target folder with the system's dialog. */
    void browseRequested();
    /*! \brief The user asked to look through the server's folders for the source. */
    void browseSourceRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void submitByKey();

    std::function<QString(const QString &)> m_translate;
    QLineEdit *m_src;
    QLineEdit *m_dst;
    BusyButton *m_browse;
    QPushButton *m_pickSource;
    QCheckBox *m_mountOnStart;
    QCheckBox *m_networkMode;
    QButtonGroup *m_cacheMode;
    QLineEdit *m_bwLimit;
    QLineEdit *m_customArgs;
    BusyButton *m_submit;
    QLabel *m_targetNotice;
    BusyButton *m_makeFolder;
    QCheckBox *m_allowNonEmpty;
};

/*! \brief rclone's cache modes, in the order the form shows them. */
inline const QStringList cacheModes = {QStringLiteral("off"), QStringLiteral("minimal"), QStringLiteral("writes"),
                                       QStringLiteral("full")};

} // namespace skein
