#pragma once

#include "host.h"
#include <QFrame>

class QLabel;
class QPushButton;

namespace skein {

/*! \brief A value in monospace type with a small button that copies it to the clipboard.

    With a prompt (CommandBox) the value reads as a shell command after the prompt. */
class CopyBox : public QFrame {
    Q_OBJECT
public:
    explicit CopyBox(Desktop &desktop, QWidget *parent = nullptr);

    QString value() const { return m_value; }
    void setValue(const QString &value);
    QPushButton *copyButton() const { return m_copy; }
    /*! \brief The copy button's tooltip and name, in the active language. */
    void setCopyLabel(const QString &label);

Q_SIGNALS:
    void copied(const QString &value);

protected:
    void setPrompt(const QString &prompt);
    void changeEvent(QEvent *event) override;

private:
    void copy();
    void refreshIcon(bool done);

    Desktop &m_desktop;
    QString m_value;
    QLabel *m_prompt;
    QLabel *m_text;
    QPushButton *m_copy;
};

/*! \brief A shell command after a "$" prompt, with a copy button. */
class CommandBox : public CopyBox {
    Q_OBJECT
public:
    explicit CommandBox(Desktop &desktop, QWidget *parent = nullptr);
    QString command() const { return value(); }
    void setCommand(const QString &command) { setValue(command); }
};

} // namespace skein
