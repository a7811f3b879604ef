#pragma once

#include <QObject>

namespace skein {

/*! \brief The system's light/dark preference with change notification. One implementation per system. */
class ColorScheme : public QObject {
    Q_OBJECT
public:
    explicit ColorScheme(QObject *parent = nullptr);
    bool dark() const { return m_dark; }

Q_SIGNALS:
    void darkChanged(bool dark);

protected:
    void setDark(bool dark);

private:
    bool m_dark = false;
};

} // namespace skein
