#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace skein {

/*! \brief A modal dialog inside the window: a card over a dimmed backdrop, with a bold title and a
    close button in its corner. A click beside the card, Escape or the close button closes it. */
class Modal : public QWidget {
    Q_OBJECT
public:
    /*! \brief The dialog covers the page (or the window) \a anchor sits in once it opens. */
    explicit Modal(QWidget *anchor);

    /*! \brief The title, which also names the dialog for assistive technology. */
    void setTitle(const QString &title);
    QString title() const;
    /*! \brief The close button's name and tooltip, in the active language. */
    void setCloseName(const QString &name);
    /*! \brief Where the dialog's content goes. */
    QVBoxLayout *body() const { return m_body; }
    QWidget *card() const { return m_card; }
    QPushButton *closeButton() const { return m_close; }

    void open();
    bool isOpen() const { return isVisible(); }

public Q_SLOTS:
    void dismiss();

Q_SIGNALS:
    void opened();
    /*! \brief The dialog was closed, whichever way. */
    void dismissed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void fitWindow();
    QList<QWidget *> focusChain() const;

    QWidget *m_anchor;
    QWidget *m_card;
    QLabel *m_title;
    QPushButton *m_close;
    QVBoxLayout *m_body;
    QPointer<QWidget> m_returnFocus; // where the focus was when the dialog opened
};

} // namespace skein
