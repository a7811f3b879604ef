#pragma once

#include "core/pageerror.h"
#include "host.h"
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace skein {

class Preferences;

/*! \brief \a code with the usual case of language tags (zh-cn -> zh-CN, zh-hans-cn -> zh-Hans-CN);
    a code without a hyphen comes back as it is. */
QString normalizeLanguageTag(const QString &code);
/*! \brief The codes whose tables are tried for \a code, most specific first, ending with "en". */
QStringList languageCandidates(const QString &code);
/*! \brief \a text with each {{name}} found in \a values replaced once by its value; others stay. */
QString fillPlaceholders(const QString &text, const QVariantMap &values);

/*! \brief The active language and the lookup of every text the views show. */
class I18n : public QObject {
    Q_OBJECT
public:
    /*! \brief Chooses the start-up language at once: the stored code, else the system's first
        preferred language, else "en"; and stores it. */
    I18n(Host host, Preferences &prefs, QObject *parent = nullptr);

    /*! \brief The text of \a key in the active language (falling back to English, then to the key
        itself), with its placeholders filled from \a values. With a "count" of 1 the key's "_one" text
        is taken where the table has one. */
    QString translate(const QString &key, const QVariantMap &values = {}) const;
    /*! \brief translate() as a function, for a failure to be said in the active language. */
    Translate translator() const;
    /*! \brief Makes \a code active and stores it; views redraw on languageChanged(). */
    void setLanguage(const QString &code);
    QString language() const { return m_language; }

    /*! \brief The language of a start: \a stored when the user chose one, else the system's first of
        \a preferred, else "en" (also for the C and POSIX locales). */
    static QString chooseLanguage(const QString &stored, const QStringList &preferred);
    /*! \brief translate() in \a language, for a launch that has no I18n (one that only asks the
        running program). */
    static QString translateIn(const QString &language, const QString &key, const QVariantMap &values = {});

    /*! \brief (code, name) per shipped table: ("en", "English"), ("zh-CN", "简体中文"). */
    static QList<QPair<QString, QString>> availableLanguages();
    /*! \brief The keys of the table of \a code (empty when there is none), in file order. */
    static QStringList tableKeys(const QString &code);

Q_SIGNALS:
    void languageChanged();

private:
    void store(const QString &code);

    Host m_host;
    Preferences &m_prefs;
    QString m_language;
};

} // namespace skein
