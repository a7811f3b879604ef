#pragma once

#include <QAbstractButton>

namespace skein {

/*! \brief An on/off switch: a rounded track with a knob, its text to the right.

    With \a followsClicks off a press only emits clicked(); the owner sets the new state once the
    change really happened (launch at login is owned by the system, not by the switch). */
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(bool followsClicks = true, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override;
    bool hitButton(const QPoint &pos) const override;

private:
    QSize trackSize() const;

    bool m_followsClicks;
};

} // namespace skein
