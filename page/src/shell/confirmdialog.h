#pragma once

#include "shell/modal.h"

class QLabel;

namespace skein {

class BusyButton;

/*! \brief Asks before something the user made is thrown away: a title naming the action, a text naming
    what goes, the action's button (red) and Cancel. Cancel, Escape and a click beside the card do nothing. */
class ConfirmDialog : public Modal {
    Q_OBJECT
public:
    explicit ConfirmDialog(QWidget *anchor);

    /*! \brief Opens with these texts; the focus starts on Cancel, so a stray Enter throws nothing away. */
    void ask(const QString &title, const QString &text, const QString &confirmText, const QString &cancelText);
    QLabel *textLabel() const { return m_text; }
    BusyButton *confirmButton() const { return m_confirm; }
    BusyButton *cancelButton() const { return m_cancel; }

Q_SIGNALS:
    /*! \brief The user chose the action; the dialog is closed already. */
    void confirmed();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QLabel *m_text;
    BusyButton *m_confirm;
    BusyButton *m_cancel;
};

} // namespace skein
