#pragma once

#include <QLabel>

namespace skein {

/*! \brief A small pill of text in a colour role: "success", "danger" or "secondary". */
class Badge : public QLabel {
    Q_OBJECT
public:
    explicit Badge(QWidget *parent = nullptr);
    void setRole(const QString &role);
    QString role() const { return property("badge").toString(); }
};

} // namespace skein
