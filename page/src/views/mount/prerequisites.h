#pragma once

#include "host.h"

#include <QFrame>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace skein {

/*! \brief What one system needs before mounting works. */
struct PrerequisiteEntry {
    QList<QPair<QString, QString>> links; // (name, address)
    enum class Extra { None, Download, Commands } extra = Extra::None;
    QString downloadAddress;
    QList<QPair<QString, QString>> commands; // (distribution label or empty, command)
};

/*! \brief The entry for the system \a os. */
PrerequisiteEntry prerequisiteEntry(OsType os);

inline const QString cgofuseAddress = QStringLiteral("https://github.com/winfsp/cgofuse");

/*! \brief The card naming what the reported system needs installed for mounting. */
class PrerequisitesPanel : public QFrame {
    Q_OBJECT
public:
    /*! \brief \a translate gives the text of a key with its values. */
    PrerequisitesPanel(Host host, std::function<QString(const QString &, const QVariantMap &)> translate,
                       QWidget *parent = nullptr);
    void retranslate();
    OsType osType() const { return m_osType; }

private:
    void rebuild();
    QLabel *link(const QString &text, const QString &address);

    Host m_host;
    std::function<QString(const QString &, const QVariantMap &)> m_translate;
    OsType m_osType;
    QVBoxLayout *m_outer;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_body = nullptr;
};

} // namespace skein
