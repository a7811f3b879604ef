#include "views/settings/updatedialog.h"

#include "core/pageerror.h"
#include "locales/i18n.h"
#include "session/session.h"
#include "shell/busybutton.h"
#include "shell/toasts.h"
#include "shell/uilog.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace skein {

namespace {
// Shown in every language: the relaunch may fail after the language tables are already replaced.
const QString relaunchFailedPrefix = QStringLiteral("重启失败: ");

void showError(Toasts *toasts, const QString &text)
{
    if (toasts)
        toasts->error(text);
    else
        qCWarning(lcUi).noquote() << text;
}
} // namespace

UpdateDialog::UpdateDialog(PageContext context, QWidget *anchor)
    : Modal(anchor), m_context(context), m_confirm(new QLabel(card())), m_downloading(new QLabel(card())),
      m_no(new QPushButton(card())), m_yes(new BusyButton(QStringLiteral("primary"), card()))
{
    setObjectName(QStringLiteral("updateDialog"));
    m_confirm->setWordWrap(true);
    m_downloading->setWordWrap(true);
    m_downloading->setProperty("role", QStringLiteral("muted"));
    m_downloading->hide();
    m_no->setProperty("variant", QStringLiteral("outline-secondary"));
    m_no->setCursor(Qt::PointingHandCursor);
    m_no->setObjectName(QStringLiteral("updateNo"));
    m_yes->setObjectName(QStringLiteral("updateYes"));

    auto *footer = new QHBoxLayout;
    footer->setSpacing(10);
    footer->addStretch();
    footer->addWidget(m_no);
    footer->addWidget(m_yes);
    body()->addWidget(m_confirm);
    body()->addWidget(m_downloading);
    body()->addSpacing(6);
    body()->addLayout(footer);

    connect(m_no, &QPushButton::clicked, this, &Modal::dismiss);
    connect(m_yes, &QPushButton::clicked, this, &UpdateDialog::install);
    retranslate();
}

void UpdateDialog::offer(const UpdateInfo &update)
{
    m_update = update;
    retranslate();
    open();
}

void UpdateDialog::retranslate()
{
    const I18n &i18n = m_context.i18n;
    setTitle(i18n.translate(QStringLiteral("update_available"), {{QStringLiteral("version"), m_update.version}}));
    m_confirm->setText(i18n.translate(QStringLiteral("update_confirm")));
    m_downloading->setText(i18n.translate(QStringLiteral("update_downloading")));
    m_no->setText(i18n.translate(QStringLiteral("no")));
    m_yes->setText(i18n.translate(QStringLiteral("yes")));
    setCloseName(i18n.translate(QStringLiteral("close")));
}

void UpdateDialog::setInstalling(bool installing)
{
    m_installing = installing;
    m_yes->setBusy(installing);
    m_no->setEnabled(!installing);
    // The outline style has no disabled look of its own.
    if (installing) {
        auto *dim = new QGraphicsOpacityEffect(m_no);
        dim->setOpacity(0.45);
        m_no->setGraphicsEffect(dim);
    } else {
        m_no->setGraphicsEffect(nullptr);
    }
    closeButton()->setEnabled(!installing);
    m_downloading->setVisible(installing);
}

void UpdateDialog::install()
{
    if (m_installing)
        return;
    setInstalling(true);
    runInstall(QPointer<UpdateDialog>(this), &m_context.host, m_update);
}

QCoro::Task<> UpdateDialog::runInstall(QPointer<UpdateDialog> self, Host *host, UpdateInfo update)
{
    std::exception_ptr failure;
    try {
        co_await host->installUpdate(std::move(update));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    Toasts *toasts = self->m_context.toasts;
    if (failure) {
        self->setInstalling(false);
        showError(toasts, errorDisplayText(failure));
        co_return;
    }
    // Installing stays set: the dialog remains locked until the program ends.
    if (toasts)
        toasts->success(self->m_context.i18n.translate(QStringLiteral("update_installed_restart_now")),
                        installedToastMs);
    Q_EMIT self->installed();
    QTimer::singleShot(relaunchDelayMs, self, [self, host] {
        if (self)
            runRelaunch(self, host);
    });
}

QCoro::Task<> UpdateDialog::runRelaunch(QPointer<UpdateDialog> self, Host *host)
{
    Q_EMIT self->relaunchRequested();
    try {
        // The clean way down first: the mounts' queued uploads go up before the program ends.
        if (Session *session = self ? self->m_context.session : nullptr)
            co_await session->relaunch();
        else
            co_await host->relaunch();
    } catch (...) {
        const QString text = relaunchFailedPrefix + errorDisplayText(std::current_exception());
        showError(self ? self->m_context.toasts : nullptr, text);
    }
}

void UpdateDialog::mousePressEvent(QMouseEvent *event)
{
    if (m_installing) {
        event->accept();
        return;
    }
    Modal::mousePressEvent(event);
}

void UpdateDialog::keyPressEvent(QKeyEvent *event)
{
    if (m_installing && event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    Modal::keyPressEvent(event);
}

} // namespace skein
