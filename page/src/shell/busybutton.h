#pragma once

#include <QPushButton>
#include <QTimer>

class QGraphicsOpacityEffect;

namespace skein {

/*! \brief A push button with a busy look: a spinner before its text, half opacity, presses ignored.

    \a variant picks the colour role of the house style sheet: "primary", "danger", "success",
    "secondary", "outline-primary", "outline-secondary", "gradient", "ghost". */
class BusyButton : public QPushButton {
    Q_OBJECT
public:
    explicit BusyButton(const QString &variant = QStringLiteral("primary"), QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);
    QString variant() const;
    void setVariant(const QString &variant);

Q_SIGNALS:
    void busyChanged(bool busy);

protected:
    bool event(QEvent *event) override;

private:
    void drawSpinnerFrame();

    bool m_busy = false;
    int m_angle = 0;
    QTimer m_spin;
    QIcon m_idleIcon;
    QGraphicsOpacityEffect *m_dim = nullptr;
};

} // namespace skein
