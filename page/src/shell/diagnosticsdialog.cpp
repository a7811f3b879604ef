#include "shell/diagnosticsdialog.h"

#include "diagnostics/tarball.h"
#include "locales/i18n.h"
#include "shell/busybutton.h"
#include "shell/operation.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace skein {

namespace {
// Sizes as the system's file managers write them, with the digits of \a locale.
QString sizeText(qint64 bytes, const QLocale &locale)
{
    // One decimal, counted in steps of 1024: 1536 bytes give 1.5 kB in an English locale.
    return locale.formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}
} // namespace

DiagnosticsDialog::DiagnosticsDialog(PageContext context, QWidget *anchor)
    : Modal(anchor), m_context(context), m_intro(new QLabel(card())), m_list(new QTreeWidget(card())),
      m_total(new QLabel(card())), m_cancel(new QPushButton(card())),
      m_save(new BusyButton(QStringLiteral("primary"), card()))
{
    setObjectName(QStringLiteral("diagnosticsDialog"));
    m_intro->setWordWrap(true);
    m_intro->setTextFormat(Qt::PlainText); // it names the "<redacted>" mark
    m_list->setObjectName(QStringLiteral("diagnosticsFiles"));
    m_list->setColumnCount(2);
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setProperty("box", QStringLiteral("copy"));
    // The last section would otherwise stretch as well; this way the names take the spare width
    // and the sizes stay as wide as their text.
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // Room for about ten lines of text, so the dialog has its height before any row exists.
    m_list->setMinimumHeight(m_list->fontMetrics().height() * 10);
    m_total->setProperty("role", QStringLiteral("muted"));
    m_cancel->setObjectName(QStringLiteral("diagnosticsCancel"));
    m_cancel->setProperty("variant", QStringLiteral("outline-secondary"));
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_save->setObjectName(QStringLiteral("diagnosticsSave"));

    auto *footer = new QHBoxLayout;
    footer->setSpacing(10);
    footer->addWidget(m_total, 1);
    footer->addWidget(m_cancel);
    footer->addWidget(m_save);
    body()->addWidget(m_intro);
    body()->addWidget(m_list);
    body()->addSpacing(4);
    body()->addLayout(footer);

    connect(m_cancel, &QPushButton::clicked, this, &Modal::dismiss);
    connect(m_save, &QPushButton::clicked, this, &DiagnosticsDialog::save);
    connect(&m_context.i18n, &I18n::languageChanged, this, &DiagnosticsDialog::retranslate);
    // No files are held yet, so this first pass puts the gathering text where the total will
    // stand.
    retranslate();
}

DiagnosticsDialog *DiagnosticsDialog::openOver(PageContext context, QWidget *anchor)
{
    auto *dialog = new DiagnosticsDialog(context, anchor);
    connect(dialog, &Modal::dismissed, dialog, &QObject::deleteLater);
    dialog->open();
    // Save waits for the files.
    runOperation(dialog, dialog->m_save, context.toasts,
                 gatherDiagnostics(context.host, &context.server, context.mounts),
                 [dialog](DiagnosticsInput input) { dialog->present(std::move(input)); });
    return dialog;
}

QString DiagnosticsDialog::archiveName() const
{
    // Depends on m_time, so the name belongs to the gathered files only after present() has run.
    return diagnosticsFolder(m_time) + QStringLiteral(".tar.gz");
}

void DiagnosticsDialog::present(DiagnosticsInput input)
{
    m_time = input.time;
    m_files = diagnosticsFiles(input);
    m_list->clear();
    // Each name is expected to start with the archive's top folder and a slash, and that many
    // characters are cut without a check: with "a/" as the prefix, "a/log.txt" is listed as
    // "log.txt".
    const QString folder = diagnosticsFolder(m_time) + u'/';
    for (const ArchiveFile &file : std::as_const(m_files)) {
        auto *row = new QTreeWidgetItem(m_list, {file.name.mid(folder.size()), QString()});
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        // The byte count itself is kept in the row, because the size text depends on the language
        // and is written by retranslate().
        row->setData(1, Qt::UserRole, file.contents.size());
    }
    // Comes after the rows, whose sizes it fills in and adds up, and before the signal, so that
    // listeners find the finished list.
    retranslate();
    Q_EMIT gathered();
}

void DiagnosticsDialog::save()
{
    if (m_files.isEmpty())
        return;
    QByteArray archive;
    if (!runAction(m_context.toasts, [this, &archive] { archive = tarGz(m_files, m_time); }))
        return;
    const QString title = m_context.i18n.translate(QStringLiteral("diagnostics_title"));
    runOperation(this, m_save, m_context.toasts, m_context.host.desktop.saveFileAs(title, archiveName(), archive),
                 [this](std::optional<QString> path) {
                     if (!path)
                         return; // the user chose not to, in the system's dialog: this one stays
                     if (m_context.toasts)
                         m_context.toasts->success(m_context.i18n.translate(QStringLiteral("diagnostics_saved"),
                                                                            {{QStringLiteral("path"), *path}}));
                     Q_EMIT saved(*path);
                     dismiss();
                 });
}

void DiagnosticsDialog::retranslate()
{
    const I18n &i18n = m_context.i18n;
    // Number formats follow the language chosen in the program, not the system's locale.
    const QLocale locale(i18n.language());
    setTitle(i18n.translate(QStringLiteral("diagnostics_title")));
    m_intro->setText(i18n.translate(QStringLiteral("diagnostics_intro")));
    m_cancel->setText(i18n.translate(QStringLiteral("cancel")));
    m_save->setText(i18n.translate(QStringLiteral("save")));
    qint64 total = 0;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = m_list->topLevelItem(i);
        const qint64 size = row->data(1, Qt::UserRole).toLongLong();
        row->setText(1, sizeText(size, locale));
        total += size;
    }
    // An empty file list is taken as still gathering. Two files of 1024 and 512 bytes give a count
    // of 2 and a size made from 1536 bytes.
    m_total->setText(m_files.isEmpty() ? i18n.translate(QStringLiteral("diagnostics_gathering"))
                                       : i18n.translate(QStringLiteral("diagnostics_total"),
                                                        {{QStringLiteral("count"), int(m_files.size())},
                                                         {QStringLiteral("size"), sizeText(total, locale)}}));
}

DiagnosticsButton::DiagnosticsButton(PageContext context, QWidget *parent) : QPushButton(parent), m_context(context)
{
    setObjectName(QStringLiteral("saveDiagnostics"));
    setProperty("variant", QStringLiteral("outline-secondary"));
    setCursor(Qt::PointingHandCursor);
    connect(this, &QPushButton::clicked, this, [this] { DiagnosticsDialog::openOver(m_context, this); });
    connect(&m_context.i18n, &I18n::languageChanged, this, &DiagnosticsButton::retranslate);
    retranslate();
}

void DiagnosticsButton::retranslate()
{
    setText(m_context.i18n.translate(QStringLiteral("save_diagnostics")));
}

} // namespace skein
