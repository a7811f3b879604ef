#pragma once

#include <QWidget>

class QVBoxLayout;

namespace skein {

/*! \brief The one window (label "main"): created hidden, centred, 800x744. Closing it only hides it;
    the program ends through the tray's Quit. */
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    /*! \brief Puts \a content into the window, replacing what was there (the window takes it over). */
    void setContent(QWidget *content);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
};

/*! \brief The content shown until the page's frame is put into the window. */
QWidget *createPlaceholderContent();

} // namespace skein
