#include "server/serverprogram.h"

#include "locales/i18n.h"

#include <QStringTokenizer>

namespace skein {

namespace {
// Enough to read what went wrong; a program that is not the server may print anything.
constexpr qsizetype kSaidChars = 2000;
} // namespace

VersionCheck judgeVersionAnswer(const ProcessOutput &out)
{
    VersionCheck check;
    check.code = out.code;
    check.said = (out.stderrText + u'\n' + out.stdoutText).trimmed().left(kSaidChars);
    if (!out.code)
        check.fault = VersionCheck::Fault::Signal;
    else if (*out.code != 0)
        check.fault = VersionCheck::Fault::ExitCode;
    else if (out.stdoutText.trimmed().isEmpty())
        check.fault = VersionCheck::Fault::NoText;
    return check;
}

QString serverVersionOf(const QString &versionAnswer)
{
    const QLatin1String tag("Version:");
    for (const QStringView line : QStringTokenizer(versionAnswer, u'\n')) {
        const QStringView bare = line.trimmed();
        if (bare.startsWith(tag))
            return bare.mid(tag.size()).trimmed().left(kSaidChars).toString();
    }
    return {};
}

VersionCheck versionRunFailure(const std::exception &failure)
{
    VersionCheck check;
    if (const auto *timedOut = dynamic_cast<const RunTimedOut *>(&failure)) {
        check.fault = VersionCheck::Fault::TimedOut;
        check.limitSeconds = timedOut->limitMs() / 1000;
    } else {
        check.fault = VersionCheck::Fault::NotStarted;
    }
    check.said = QString::fromUtf8(failure.what()).left(kSaidChars);
    if (check.fault == VersionCheck::Fault::NotStarted)
        check.reason = failureValue(failure);
    return check;
}

QString versionCheckText(const I18n &i18n, const VersionCheck &check)
{
    using Fault = VersionCheck::Fault;
    const bool said = !check.said.isEmpty();
    switch (check.fault) {
    case Fault::None:
        return {};
    case Fault::Missing:
        return i18n.translate(QStringLiteral("server_reason_missing"));
    case Fault::NotAProgram:
        return i18n.translate(QStringLiteral("server_reason_not_program"));
    case Fault::NotStarted: {
        // "It could not be started" already says what a start failure says first; only its reason is added.
        QVariantMap reason = check.reason;
        if (reason.value(QStringLiteral("key")) == QLatin1String("host_start_failed"))
            reason.insert(QStringLiteral("key"), QStringLiteral("server_reason_start_why"));
        return i18n.translate(
            QStringLiteral("server_reason_not_started"),
            {{QStringLiteral("detail"), reason.isEmpty() ? check.said : failureValueText(reason, i18n.translator())}});
    }
    case Fault::TimedOut:
        return i18n.translate(QStringLiteral("server_reason_timeout"),
                              {{QStringLiteral("seconds"), check.limitSeconds}});
    case Fault::ExitCode:
        return i18n.translate(said ? QStringLiteral("server_reason_code_said") : QStringLiteral("server_reason_code"),
                              {{QStringLiteral("code"), check.code.value_or(0)}, {QStringLiteral("said"), check.said}});
    case Fault::Signal:
        return i18n.translate(said ? QStringLiteral("server_reason_signal_said")
                                   : QStringLiteral("server_reason_signal"),
                              {{QStringLiteral("said"), check.said}});
    case Fault::NoText:
        return i18n.translate(QStringLiteral("server_reason_no_text"));
    }
    return {};
}

QString versionCheckDetail(const VersionCheck &check)
{
    using Fault = VersionCheck::Fault;
    switch (check.fault) {
    case Fault::None:
        return {};
    case Fault::Missing:
        return QStringLiteral("there is no file there");
    case Fault::NotAProgram:
    case Fault::NotStarted:
    case Fault::TimedOut:
        return check.said;
    case Fault::ExitCode:
        return check.said.isEmpty()
                   ? QStringLiteral("it ended with code %1 and said nothing").arg(check.code.value_or(0))
                   : check.said;
    case Fault::Signal:
        return check.said.isEmpty() ? QStringLiteral("it crashed and said nothing") : check.said;
    case Fault::NoText:
        return QStringLiteral("it printed no version text");
    }
    return {};
}

} // namespace skein
