#pragma once

#include <QWidget>

#include <functional>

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
    /*! \brief Closing hides the window while \a trayShown() says a tray icon can bring it back;
        otherwise the window is minimised, so it stays the way into the program. */
    void setTrayShown(std::function<bool()> trayShown) { m_trayShown = std::move(trayShown); }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
    std::function<bool()> m_trayShown;
};

/*! \brief The content shown until the page's frame is put into the window. */
QWidget *createPlaceholderContent();

} // namespace skein
