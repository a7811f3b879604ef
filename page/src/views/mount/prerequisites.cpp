/*
 * Decides what a system needs for mounting and draws it as a card. prerequisiteEntry() gives the
 * fixed links and commands of a system, while missingPrerequisites() compares the facts reported
 * by the host with what Linux needs. The panel keeps the system and the last missing list, and
 * rebuild() draws the whole card from these two and the translator. A new language or a new list
 * therefore takes the same path: the state is stored, then the content is made afresh.
 */
#include "views/mount/prerequisites.h"

#include "host.h"
#include "server/adminops.h"
#include "shell/accessibility.h"
#include "shell/copybox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace skein {

// The field extra tells the panel which of downloadAddress and commands to read. A system that
// matches no case keeps an entry without links, which the panel takes as having nothing to offer.
PrerequisiteEntry prerequisiteEntry(OsType os)
{
    PrerequisiteEntry entry;
    switch (os) {
    case OsType::Windows:
        entry.links = {{QStringLiteral("WinFsp"), QStringLiteral("https://github.com/winfsp/winfsp/releases")}};
        entry.extra = PrerequisiteEntry::Extra::Download;
        entry.downloadAddress =
            QStringLiteral("https://github.com/winfsp/winfsp/releases/download/v2.0/winfsp-2.0.23075.msi");
        break;
    case OsType::Linux:
        entry.links = {{QStringLiteral("fuse3"), QStringLiteral("https://github.com/libfuse/libfuse")}};
        entry.extra = PrerequisiteEntry::Extra::Commands;
        entry.commands = {{QStringLiteral("Debian:"), QStringLiteral("sudo apt install -y fuse3")},
                          {QStringLiteral("RedHat:"), QStringLiteral("sudo yum install -y fuse3")},
                          {QStringLiteral("Arch:"), QStringLiteral("sudo pacman -S fuse3")}};
        break;
    case OsType::MacOS:
        entry.links = {{QStringLiteral("FUSE for macOS"), QStringLiteral("https://osxfuse.github.io/")}};
        entry.extra = PrerequisiteEntry::Extra::Commands;
        // An empty label makes the panel leave out the line above the command, as there is just
        // one way to install here.
        entry.commands = {{QString(), QStringLiteral("brew install --cask macfuse")}};
        break;
    }
    return entry;
}

// The result has three states. Without a value the facts cannot tell; an empty list means
// everything was found; otherwise it holds the names to show. On Linux with fuseDevice false and
// no fuseCommands both names are listed, while with fuseDevice true and one command found the list
// is empty.
std::optional<QStringList> missingPrerequisites(OsType os, const SystemFacts &facts)
{
    // Tested before fuseDevice is dereferenced below, which needs it to hold a value.
    if (os != OsType::Linux || !facts.fuseDevice)
        return std::nullopt;
    QStringList missing;
    if (!*facts.fuseDevice)
        missing << QStringLiteral("/dev/fuse");
    // rclone unmounts with either one; fuse3 brings fusermount3.
    if (facts.fuseCommands.isEmpty())
        missing << QStringLiteral("fuse3 (fusermount3)");
    return missing;
}

void PrerequisitesPanel::setMissing(std::optional<QStringList> missing)
{
    m_missing = std::move(missing);
    rebuild();
}

// m_outer is the panel's own layout and lasts as long as the panel; rebuild() replaces just the
// content widget inside it. rebuild() comes last because it reads the translator, the system and
// the layout.
PrerequisitesPanel::PrerequisitesPanel(Host host,
                                       std::function<QString(const QString &, const QVariantMap &)> translate,
                                       QWidget *parent)
    : QFrame(parent), m_host(host), m_translate(std::move(translate)), m_osType(host.system.osType()),
      m_outer(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("prerequisitesPanel"));
    setProperty("box", QStringLiteral("copy")); // the house card look
    m_outer->setContentsMargins(14, 12, 14, 12);
    rebuild();
}

void PrerequisitesPanel::retranslate()
{
    rebuild();
}

QLabel *PrerequisitesPanel::link(const QString &text, const QString &address)
{
    // Both values go into one arg() call, which fills the two places in a single pass. With
    // chained calls a percent-encoded address holding something like %2F could be taken for a
    // place marker. Escaping keeps quotes and angle brackets in the values from ending the
    // attribute or the tag.
    auto *label = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(address.toHtmlEscaped(), text.toHtmlEscaped()),
                             m_content);
    label->setTextFormat(Qt::RichText);
    label->setAccessibleName(text); // the words, not the markup
    // A label that opens links by itself does not emit linkActivated, and the handler below, which
    // goes through the host's desktop, would not run.
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setCursor(Qt::PointingHandCursor);
    connect(label, &QLabel::linkActivated, this, [this](const QString &url) { openQuietly(m_host.desktop, url); });
    return label;
}

// Deleting the content widget also deletes its labels, boxes and layouts, so no pointer into the
// old card may be kept across a call; m_content and m_body are set again at once. On the first
// call m_content is null, and deleting null does nothing.
void PrerequisitesPanel::rebuild()
{
    // Built afresh into a new content widget: texts and the entry change together.
    delete m_content;
    m_content = new QWidget(this);
    m_outer->addWidget(m_content);
    m_body = new QVBoxLayout(m_content);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(8);
    const auto plain = [this](const QString &text) {
        auto *label = new QLabel(text, m_content);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        return label;
    };

    QLabel *title = plain(m_translate(QStringLiteral("prerequisites"), {}));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    title->setFont(bold);
    m_body->addWidget(title);
    // An unknown list and an empty one both leave this line out. With both Linux names missing it
    // lists "/dev/fuse, fuse3 (fusermount3)".
    if (m_missing && !m_missing->isEmpty()) {
        QLabel *missing = plain(m_translate(QStringLiteral("prerequisites_missing"),
                                            {{QStringLiteral("what"), m_missing->join(QStringLiteral(", "))}}));
        missing->setObjectName(QStringLiteral("missing"));
        missing->setProperty("role", QStringLiteral("danger"));
        m_body->addWidget(missing);
    }
    m_body->addWidget(
        plain(m_translate(QStringLiteral("prerequisites_os"), {{QStringLiteral("os"), osDisplayName(m_osType)}})));

    const PrerequisiteEntry entry = prerequisiteEntry(m_osType);
    if (entry.links.isEmpty()) {
        QLabel *nothing = plain(m_translate(QStringLiteral("prerequisites_nothing"), {}));
        nothing->setObjectName(QStringLiteral("nothing"));
        nothing->setProperty("role", QStringLiteral("danger"));
        m_body->addWidget(nothing);
    } else {
        auto *links = new QHBoxLayout;
        links->setSpacing(12);
        for (const auto &[name, address] : entry.links)
            links->addWidget(link(name, address));
        links->addStretch();
        m_body->addLayout(links);
        if (entry.extra == PrerequisiteEntry::Extra::Download) {
            m_body->addWidget(plain(m_translate(QStringLiteral("download_tips"), {})));
            // The address serves as its own text, so the user can read which file the link
            // fetches.
            m_body->addWidget(link(entry.downloadAddress, entry.downloadAddress));
        } else if (entry.extra == PrerequisiteEntry::Extra::Commands) {
            m_body->addWidget(plain(m_translate(QStringLiteral("install_prerequisites_tips"), {}) + u':'));
            for (const auto &[label, command] : entry.commands) {
                if (!label.isEmpty())
                    m_body->addWidget(plain(label));
                auto *box = new CommandBox(m_host.desktop, m_content);
                box->setCommand(command);
                box->setCopyLabel(m_translate(QStringLiteral("copy_to_clipboard"), {}));
                m_body->addWidget(box);
            }
        }
    }

    auto *reference = new QHBoxLayout;
    reference->setSpacing(0);
    reference->addWidget(plain(m_translate(QStringLiteral("reference"), {}) + QStringLiteral(": ")));
    reference->addWidget(link(cgofuseAddress, cgofuseAddress));
    reference->addStretch();
    m_body->addLayout(reference);
    // Comes after the last widget is added, since Qt puts newly made widgets at the end of the
    // window's focus chain and a rebuilt card would otherwise be reached out of turn.
    restoreTabOrder(this);
}

} // namespace skein
