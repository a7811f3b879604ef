#pragma once

#include "host.h"

#include <QList>
#include <QObject>

#include <memory>
#include <optional>

namespace skein {

/*! \brief The system's mount table now; nothing where the system cannot tell. One file per system. */
std::optional<QList<MountTableEntry>> readMountTable();

/*! \brief The entries of a Linux mountinfo text (/proc/self/mountinfo). */
QList<MountTableEntry> parseMountInfo(const QByteArray &text);

/*! \brief The mount table, kept once read and read again only after the system told of a change
    (changed()). Where the system tells of no changes, every look reads the table. */
class MountTableWatch : public QObject {
    Q_OBJECT
public:
    explicit MountTableWatch(QObject *parent = nullptr);
    ~MountTableWatch() override;

    std::optional<QList<MountTableEntry>> table();

Q_SIGNALS:
    /*! \brief Something was mounted or unmounted. */
    void changed();

private:
    struct Watch;
    std::unique_ptr<Watch> m_watch; // nothing where the system tells no changes
    std::optional<QList<MountTableEntry>> m_table;
    bool m_kept = false;
};

} // namespace skein
