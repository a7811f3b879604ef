#pragma once

#include <QObject>

namespace skein {

/*! \brief Tells when the network is reachable again after it was not, as Qt's network information
    backend of this system reports it. Where no backend loads, nothing is ever told. */
class NetworkWatch : public QObject {
    Q_OBJECT
public:
    explicit NetworkWatch(QObject *parent = nullptr);

    /*! \brief True when a backend loaded and reports reachability. */
    bool watching() const { return m_watching; }

Q_SIGNALS:
    void restored();

private:
    bool m_watching = false;
    bool m_wasOffline = false;
};

} // namespace skein
