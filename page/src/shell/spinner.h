#pragma once

#include <QTimer>
#include <QWidget>

namespace skein {

/*! \brief A turning arc in the highlight colour; \a diameter in pixels. */
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int diameter = 16, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    int diameter() const { return m_diameter; }

    /*! \brief One frame of the arc at \a angle degrees, for drawing a spinner inside other controls. */
    static QPixmap frame(int diameter, const QColor &color, int angle, qreal dpr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    int m_angle = 0;
    QTimer m_timer;
};

} // namespace skein
