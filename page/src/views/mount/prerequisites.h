#pragma once

#include "host.h"

#include <QFrame>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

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

/*! \brief What mounting lacks on \a os as far as \a facts tell: the names to show, empty when
    nothing is missing; nothing when the facts cannot tell (WinFsp and macFUSE are not looked for). */
std::optional<QStringList> missingPrerequisites(OsType os, const SystemFacts &facts);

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
    /*! \brief What is missing, said under the title; nothing when that is not known. */
    void setMissing(std::optional<QStringList> missing);
    std::optional<QStringList> missing() const { return m_missing; }

private:
    void rebuild();
    QLabel *link(const QString &text, const QString &address);

    Host m_host;
    std::function<QString(const QString &, const QVariantMap &)> m_translate;
    OsType m_osType;
    QVBoxLayout *m_outer;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_body = nullptr;
    std::optional<QStringList> m_missing;
};

} // namespace skein
