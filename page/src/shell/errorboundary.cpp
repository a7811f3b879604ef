#include "shell/errorboundary.h"

#include "shell/uilog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace skein {

GuardedApplication::GuardedApplication(int &argc, char **argv) : QApplication(argc, argv) {}

void GuardedApplication::setFailureHandler(FailureHandler handler)
{
    m_handler = std::move(handler);
}

// Deliveries nest when a handler sends further events, and each passes through here, so the
// innermost one catches the exception and the outer handlers carry on.
bool GuardedApplication::notify(QObject *receiver, QEvent *event)
{
    QString failure;
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown failure");
    }
    qCCritical(lcUi).noquote() << "failure in an event handler:" << failure;
    // Runs outside the try block, so the handler must not throw. Without a handler the failure is
    // only logged.
    if (m_handler)
        m_handler(failure, receiver);
    return true;
}

QString widgetAncestry(const QObject *receiver)
{
    QStringList lines;
    // A null receiver gives an empty string. A button named "ok" gives "    in QPushButton (ok)",
    // followed by a line for each parent.
    for (const QObject *o = receiver; o; o = o->parent()) {
        QString line = QStringLiteral("    in ") + QString::fromLatin1(o->metaObject()->className());
        if (!o->objectName().isEmpty())
            line += QStringLiteral(" (") + o->objectName() + QLatin1Char(')');
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

ErrorPage::ErrorPage(const QString &failure, const QString &ancestry, const QString &detailsLabel, QWidget *parent)
    : QWidget(parent), m_toggle(new QToolButton(this)), m_details(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("errorPage"));
    auto *heading = new QLabel(QStringLiteral("Something went wrong."), this);
    QFont big = heading->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    heading->setFont(big);

    // Like a details element: closed until the user opens it.
    m_toggle->setText(detailsLabel);
    m_toggle->setCheckable(true);
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toggle->setArrowType(Qt::RightArrow);
    m_toggle->setAutoRaise(true);
    m_details->setReadOnly(true);
    m_details->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_details->setFont(QFont(QStringLiteral("monospace")));
    m_details->setPlainText(failure + QLatin1Char('\n') + ancestry);
    m_details->hide();
    connect(m_toggle, &QToolButton::toggled, this, [this](bool open) {
        m_toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_details->setVisible(open);
    });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 56, 24, 24);
    column->setSpacing(12);
    column->addWidget(heading);
    column->addWidget(m_toggle, 0, Qt::AlignLeft);
    column->addWidget(m_details, 1);
    column->addStretch();
}

QString ErrorPage::details() const
{
    return m_details->toPlainText();
}

bool ErrorPage::detailsShown() const
{
    // Asks relative to the page, so the answer is right even while the page itself is not on
    // screen.
    return m_details->isVisibleTo(this);
}

} // namespace skein
