#include "shell/storednotice.h"

#include "locales/i18n.h"
#include "settings/preferences.h"
#include "shell/toasts.h"

#include <QDir>

namespace skein {

namespace {

// The label the user knows a stored setting by, where it has one.
QString settingName(const I18n &i18n, const QString &key)
{
    const QString label = Preferences::labelOf(key);
    return label.isEmpty() ? key : i18n.translate(label);
}

QString whatCouldNotBeRead(const I18n &i18n, const UnreadableValue &value)
{
    const QVariantMap count{{QStringLiteral("count"), value.kept}};
    if (value.key.isEmpty())
        return value.inPart ? i18n.translate(QStringLiteral("stored_file_partial"), count)
                            : i18n.translate(QStringLiteral("stored_file_unreadable"));
    if (value.key == QStringLiteral("mount"))
        return value.inPart ? i18n.translate(QStringLiteral("stored_mount_partial"), count)
                            : i18n.translate(QStringLiteral("stored_mount_unreadable"));
    return i18n.translate(QStringLiteral("stored_value_unreadable"),
                          {{QStringLiteral("name"), settingName(i18n, value.key)}});
}

} // namespace

QString unreadableStorageText(const I18n &i18n, const QList<UnreadableValue> &unreadable)
{
    if (unreadable.isEmpty())
        return {};
    QStringList lines{i18n.translate(QStringLiteral("stored_unreadable"))};
    for (const UnreadableValue &value : unreadable) {
        const QString where =
            value.copy.isEmpty()
                ? i18n.translate(QStringLiteral("stored_copy_failed"), {{QStringLiteral("error"), value.copyError}})
                : i18n.translate(QStringLiteral("stored_copy"),
                                 {{QStringLiteral("copy"), QDir::toNativeSeparators(value.copy)}});
        lines << QStringLiteral("• ") + whatCouldNotBeRead(i18n, value) << QStringLiteral("   ") + where;
    }
    return lines.join(QLatin1Char('\n'));
}

Toast *showUnreadableStorage(Toasts &toasts, I18n &i18n, const QList<UnreadableValue> &unreadable)
{
    if (unreadable.isEmpty())
        return nullptr;
    Toast *toast = toasts.notice(unreadableStorageText(i18n, unreadable));
    toast->setCloseName(i18n.translate(QStringLiteral("close")));
    QObject::connect(&i18n, &I18n::languageChanged, toast, [toast, &i18n, unreadable] {
        toast->setText(unreadableStorageText(i18n, unreadable));
        toast->setCloseName(i18n.translate(QStringLiteral("close")));
    });
    return toast;
}

} // namespace skein
