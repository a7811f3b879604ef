#pragma once

#include <QLabel>

namespace skein {

/*! \brief Tells assistive technology of a change nobody asked for (the server ended, a mount
    failed) wherever the focus is: a notification that a screen reader speaks when it shows, with no
    look of its own (the views and the tray show the same change their own way). */
class Announcer : public QLabel {
    Q_OBJECT
public:
    explicit Announcer(QWidget *parent);

    /*! \brief Shows \a text to assistive technology as a new notification. */
    void announce(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace skein
