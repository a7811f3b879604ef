#include "notifier.h"

namespace skein {

QString notificationBody(const QString &text, bool serviceReadsMarkup)
{
    if (!serviceReadsMarkup)
        return text;
    // The markup of the notification specification knows these three; quotes stay as they are.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            out += QStringLiteral("&amp;");
        else if (c == u'<')
            out += QStringLiteral("&lt;");
        else if (c == u'>')
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
}

} // namespace skein
