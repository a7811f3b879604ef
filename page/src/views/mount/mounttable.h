#pragma once

#include "mounts/mountrecord.h"

#include <QList>
#include <QSet>
#include <QTableWidget>

#include <functional>

namespace skein {

class BusyButton;

/*! \brief One row per record: source, target, the mount-on-start label and the row's buttons. */
class MountTable : public QTableWidget {
    Q_OBJECT
public:
    explicit MountTable(std::function<QString(const QString &)> translate, QWidget *parent = nullptr);

    /*! \brief Redraws every row; rows whose id is in \a busy show busy buttons (Log excepted). */
    void showRecords(const QList<MountRecord> &records, const QSet<QString> &busy);
    /*! \brief The button \a name ("mount", "unmount", "edit", "log", "remove") of \a row, if shown. */
    BusyButton *rowButton(int row, const QString &name) const;

Q_SIGNALS:
    void mountRequested(const QString &id);
    void unmountRequested(const QString &id);
    void editRequested(const QString &id);
    void logRequested(const QString &id);
    void removeRequested(const QString &id);

private:
    QWidget *actions(const MountRecord &record, bool busy);

    std::function<QString(const QString &)> m_translate;
};

} // namespace skein
