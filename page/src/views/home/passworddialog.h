/*
 * Declares a modal whose state, busy flag and main widgets can be read from outside, while
 * submitting, showing the result and resetting stay private and are driven by signals connected in
 * the constructor.
 */
#pragma once

#include "server/adminops.h"
#include "shell/modal.h"
#include "shell/pagecontext.h"

class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;

namespace skein {

class BusyButton;
class CopyBox;

/*! \brief "Admin Info": sets the administrator password, then shows the result once. */
class AdminPasswordDialog : public Modal {
    Q_OBJECT
public:
    enum class State { Entry, Result };

    AdminPasswordDialog(PageContext context, QWidget *anchor);

    State state() const { return m_state; }
    bool isBusy() const;
    QLineEdit *field() const { return m_field; }
    BusyButton *submitButton() const { return m_submit; }
    CopyBox *usernameBox() const { return m_username; }
    CopyBox *passwordBox() const { return m_password; }
    void retranslate();

protected:
    void changeEvent(QEvent *event) override;

private:
    void submit();
    void showResult(const AdminCredentials &credentials);
    void reset();
    void updateSubmitText();

    PageContext m_context;
    // Entry goes with page 0 of m_pages and Result with page 1; submit does nothing in Result, so
    // a new password can be sent only after reset.
    State m_state = State::Entry;
    QStackedWidget *m_pages;
    QLabel *m_fieldLabel;
    QLineEdit *m_field;
    QToolButton *m_reveal;
    BusyButton *m_submit;
    QLabel *m_notice;
    QLabel *m_usernameLabel;
    QLabel *m_passwordLabel;
    CopyBox *m_username;
    CopyBox *m_password;
};

} // namespace skein
