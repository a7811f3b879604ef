#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace skein {

class I18n;
class LogSearch;

/*! \brief The find row of a log: the search field, "3 of 12", previous, next and close.

    Enter and Shift+Enter in the field step through the matches, Escape closes the row. */
class LogFindBar : public QWidget {
    Q_OBJECT
public:
    LogFindBar(LogSearch *search, I18n &i18n, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QLabel *countLabel() const { return m_count; }
    QPushButton *previousButton() const { return m_previous; }
    QPushButton *nextButton() const { return m_next; }
    QPushButton *closeButton() const { return m_close; }

    void retranslate();
    /*! \brief The row opens with its clear button (made the first time). */
    void setVisible(bool visible) override;

Q_SIGNALS:
    void termEdited(const QString &term);
    void nextRequested();
    void previousRequested();
    void closeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refreshCount();
    void refreshIcons();

    LogSearch *m_search;
    I18n &m_i18n;
    QLineEdit *m_field;
    QLabel *m_count;
    QPushButton *m_previous;
    QPushButton *m_next;
    QPushButton *m_close;
};

/*! \brief A small flat button showing one of the built-in glyphs in the muted text colour. */
QPushButton *makeGlyphButton(const QString &glyph, QWidget *parent);
/*! \brief Draws \a button's glyph again in its palette's muted colour (after a theme change). */
void refreshGlyphButton(QPushButton *button);

} // namespace skein
