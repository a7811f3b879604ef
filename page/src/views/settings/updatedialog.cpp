/*
 * Offers an update, installs it with visible progress and then restarts the program. offer() fills
 * and opens the dialog, install() locks it, and runInstall() waits for the outcome. A cancelled
 * install closes the dialog, a failed one unlocks it for another try, and a finished one leads to
 * runRelaunch() after a short delay. m_installing and m_progress decide between them what is shown
 * and which input is accepted. The coroutines reach the dialog through a QPointer, since it may be
 * deleted while they wait.
 */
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
#include <QLocale>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace skein {

namespace {
// Shown in every language: the relaunch may fail after the language tables are already replaced.
const QString relaunchFailedPrefix = QStringLiteral("重启失败: ");

// Without toasts the message goes to the log, so a failure is not lost. noquote() keeps the text
// free of the quotes and escapes that the stream puts on a QString.
void showError(Toasts *toasts, const QString &text)
{
    if (toasts)
        toasts->error(text);
    else
        qCWarning(lcUi).noquote() << text;
}

// Verifying and installing have a fixed sentence; only downloading goes on to the figures below
// the switch.
QString progressText(const I18n &i18n, const UpdateProgress &progress)
{
    switch (progress.step) {
    case UpdateProgress::Step::Verifying:
        return i18n.translate(QStringLiteral("update_verifying"));
    case UpdateProgress::Step::Installing:
        return i18n.translate(QStringLiteral("update_installing"));
    case UpdateProgress::Step::Downloading:
        break;
    }
    const QLocale locale(i18n.language());
    const QString received = locale.formattedDataSize(progress.received, 1);
    // The total may be absent, zero or negative. Then only the received amount is named, which
    // also keeps the division below from dividing by zero.
    if (!progress.total || *progress.total <= 0)
        return i18n.translate(QStringLiteral("update_progress_unknown"), {{QStringLiteral("received"), received}});
    // Whole percent, rounded down: 1500 of 4000 bytes gives 37. The clamp holds the figure at 100
    // if more arrives than was announced.
    const qint64 percent = std::clamp<qint64>(progress.received * 100 / *progress.total, 0, 100);
    return i18n.translate(QStringLiteral("update_progress"),
                          {{QStringLiteral("received"), received},
                           {QStringLiteral("total"), locale.formattedDataSize(*progress.total, 1)},
                           {QStringLiteral("percent"), percent}});
}
} // namespace

UpdateDialog::UpdateDialog(PageContext context, QWidget *anchor)
    : Modal(anchor), m_context(context), m_confirm(new QLabel(card())), m_downloading(new QLabel(card())),
      m_bar(new QProgressBar(card())), m_cancel(new QPushButton(card())), m_no(new QPushButton(card())),
      m_yes(new BusyButton(QStringLiteral("primary"), card()))
{
    setObjectName(QStringLiteral("updateDialog"));
    m_confirm->setWordWrap(true);
    // One line that changes as the download goes: wrapping it would make the card jump.
    m_downloading->setWordWrap(false);
    m_downloading->setProperty("role", QStringLiteral("muted"));
    // The progress line, the bar and Cancel stay hidden until setInstalling() and drawProgress()
    // show them; a hidden widget takes no room in the layout.
    m_downloading->hide();
    m_bar->setObjectName(QStringLiteral("updateProgress"));
    m_bar->setTextVisible(false);
    m_bar->hide();
    m_cancel->setObjectName(QStringLiteral("updateCancel"));
    m_cancel->setProperty("variant", QStringLiteral("outline-primary"));
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->hide();
    m_no->setProperty("variant", QStringLiteral("outline-secondary"));
    m_no->setCursor(Qt::PointingHandCursor);
    m_no->setObjectName(QStringLiteral("updateNo"));
    m_yes->setObjectName(QStringLiteral("updateYes"));

    auto *footer = new QHBoxLayout;
    footer->setSpacing(10);
    footer->addWidget(m_cancel);
    footer->addStretch();
    footer->addWidget(m_no);
    footer->addWidget(m_yes);
    body()->addWidget(m_confirm);
    body()->addWidget(m_downloading);
    body()->addWidget(m_bar);
    body()->addSpacing(6);
    body()->addLayout(footer);

    connect(m_no, &QPushButton::clicked, this, &Modal::dismiss);
    connect(m_yes, &QPushButton::clicked, this, &UpdateDialog::install);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_installing)
            m_context.host.updates.cancelUpdate(); // the install then ends with UpdateCancelled
    });
    connect(&m_context.host.updates, &Updates::updateProgress, this, &UpdateDialog::showProgress);
    retranslate();
}

// The update is stored first because retranslate() puts its version in the title. install() later
// takes the same stored value.
void UpdateDialog::offer(const UpdateInfo &update)
{
    m_update = update;
    retranslate();
    open();
}

// Also runs from the constructor, before any offer has filled in a version. drawProgress() is part
// of it so that a change of language during a download reaches the progress line too.
void UpdateDialog::retranslate()
{
    const I18n &i18n = m_context.i18n;
    setTitle(i18n.translate(QStringLiteral("update_available"), {{QStringLiteral("version"), m_update.version}}));
    m_confirm->setText(i18n.translate(QStringLiteral("update_confirm")));
    m_cancel->setText(i18n.translate(QStringLiteral("cancel")));
    drawProgress();
    m_no->setText(i18n.translate(QStringLiteral("no")));
    m_yes->setText(i18n.translate(QStringLiteral("yes")));
    setCloseName(i18n.translate(QStringLiteral("close")));
}

// Switches between the question and the running install. While it is set, No and the close button
// are disabled, and the event handlers below hold back clicks and Escape.
void UpdateDialog::setInstalling(bool installing)
{
    m_installing = installing;
    m_yes->setBusy(installing);
    m_no->setEnabled(!installing);
    // The outline style has no disabled look of its own.
    if (installing) {
        auto *dim = new QGraphicsOpacityEffect(m_no);
        dim->setOpacity(0.45);
        // The button owns its effect: setting another one, or nullptr, deletes the one before.
        m_no->setGraphicsEffect(dim);
    } else {
        m_no->setGraphicsEffect(nullptr);
    }
    closeButton()->setEnabled(!installing);
    // Cleared before drawing, so a second try does not start with the figures of the first.
    m_progress.reset();
    m_downloading->setVisible(installing);
    m_bar->setVisible(installing);
    drawProgress();
}

// A report that comes in after the install has ended must not bring old figures back.
void UpdateDialog::showProgress(const UpdateProgress &progress)
{
    if (!m_installing)
        return;
    m_progress = progress;
    drawProgress();
}

void UpdateDialog::drawProgress()
{
    const I18n &i18n = m_context.i18n;
    m_downloading->setText(m_progress ? progressText(i18n, *m_progress)
                                      : i18n.translate(QStringLiteral("update_downloading")));
    // No report yet counts as downloading, so Cancel is there from the start. It goes away once
    // verifying or installing begins.
    const bool downloading = !m_progress || m_progress->step == UpdateProgress::Step::Downloading;
    m_cancel->setVisible(m_installing && downloading);
    if (m_progress && downloading && m_progress->total && *m_progress->total > 0) {
        m_bar->setRange(0, 1000);
        // Counted in thousandths, finer than the percent in the text: 1500 of 4000 bytes sets 375.
        // The clamp also keeps the value well inside the range of int.
        m_bar->setValue(int(std::clamp<qint64>(m_progress->received * 1000 / *m_progress->total, 0, 1000)));
    } else {
        m_bar->setRange(0, 0); // moving, without a figure
    }
}

void UpdateDialog::install()
{
    if (m_installing)
        return;
    setInstalling(true);
    // Passes copies, so the install does not depend on the dialog's members while it runs.
    runInstall(QPointer<UpdateDialog>(this), m_context.host, m_update);
}

// The parameters are taken by value because they live on in the coroutine while it waits, when
// references into the dialog could dangle.
QCoro::Task<> UpdateDialog::runInstall(QPointer<UpdateDialog> self, Host host, UpdateInfo update)
{
    std::exception_ptr failure;
    try {
        co_await host.updates.installUpdate(std::move(update));
    } catch (...) {
        // Kept for later, so that one check for a deleted dialog covers success and failure alike.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    Toasts *toasts = self->m_context.toasts;
    if (failure) {
        // Unlocked before the outcome is sorted, so after a failure the dialog stays open and Yes
        // can be pressed again.
        self->setInstalling(false);
        try {
            // Thrown again only to tell the types apart: a cancel is the user's own wish and is
            // reported as a success, anything else as an error.
            std::rethrow_exception(failure);
        } catch (const UpdateCancelled &) {
            if (toasts)
                toasts->success(self->m_context.i18n.translate(QStringLiteral("update_cancelled")));
            self->dismiss();
        } catch (...) {
            showError(toasts, errorDisplayText(failure, self->m_context.i18n.translator()));
        }
        co_return;
    }
    // Installing stays set: the dialog remains locked until the program ends.
    if (toasts)
        toasts->success(self->m_context.i18n.translate(QStringLiteral("update_installed_restart_now")),
                        installedToastMs);
    Q_EMIT self->installed();
    // The dialog is the timer's context, so nothing is relaunched from here if it is deleted
    // during the delay.
    QTimer::singleShot(relaunchDelayMs, self, [self, host] {
        if (self)
            runRelaunch(self, host);
    });
}

QCoro::Task<> UpdateDialog::runRelaunch(QPointer<UpdateDialog> self, Host host)
{
    Q_EMIT self->relaunchRequested();
    try {
        // The clean way down first: the mounts' queued uploads go up before the program ends.
        if (Session *session = self ? self->m_context.session : nullptr)
            co_await session->relaunch();
        else
            co_await host.updates.relaunch();
    } catch (...) {
        // The dialog may have gone while the relaunch was awaited. Then the error is worded
        // without the translator and goes to the log.
        const QString text =
            relaunchFailedPrefix + (self ? errorDisplayText(std::current_exception(), self->m_context.i18n.translator())
                                         : errorDisplayText(std::current_exception()));
        showError(self ? self->m_context.toasts : nullptr, text);
    }
}

// During an install the press is accepted here and never reaches Modal, so it cannot act on the
// dialog.
void UpdateDialog::mousePressEvent(QMouseEvent *event)
{
    if (m_installing) {
        event->accept();
        return;
    }
    Modal::mousePressEvent(event);
}

// Only Escape is held back during an install; other keys still reach Modal.
void UpdateDialog::keyPressEvent(QKeyEvent *event)
{
    if (m_installing && event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    Modal::keyPressEvent(event);
}

} // namespace skein
