#pragma once

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace skein {

/*! \brief The one window (label "main"): created hidden, centred, 800x744 where the screen's free area
    holds that, smaller where it does not (the content then scrolls). Closing it only hides it; the
    program ends through the tray's Quit. */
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
    void moveEvent(QMoveEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fitToScreen();

    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
    std::function<bool()> m_trayShown;
    bool m_framePlaced = false;
};

/*! \brief Brings \a window to the user: shown, out of minimised (kept maximised if it was), raised
    and active. */
void presentWindow(QWidget *window);

/*! \brief The content shown until the page's frame is put into the window. */
QWidget *createPlaceholderContent();

} // namespace skein
