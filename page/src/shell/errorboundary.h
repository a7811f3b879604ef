#pragma once

#include <QApplication>
#include <QWidget>

#include <functional>

class QToolButton;
class QPlainTextEdit;

namespace skein {

/*! \brief The application object of the program: an exception escaping an event handler or drawing
    code is caught here and handed to the failure handler instead of ending the process. */
class GuardedApplication : public QApplication {
    Q_OBJECT
public:
    using FailureHandler = std::function<void(const QString &failure, QObject *receiver)>;

    GuardedApplication(int &argc, char **argv);
    void setFailureHandler(FailureHandler handler);
    bool notify(QObject *receiver, QEvent *event) override;

private:
    FailureHandler m_handler;
};

/*! \brief The chain of nested widgets \a receiver sits in, innermost first, one "in …" line each. */
QString widgetAncestry(const QObject *receiver);

/*! \brief What replaces the page once drawing it failed: a heading and collapsible details. */
class ErrorPage : public QWidget {
    Q_OBJECT
public:
    /*! \brief \a detailsLabel names the toggle of the details (the page's language, when it has one). */
    ErrorPage(const QString &failure, const QString &ancestry, const QString &detailsLabel = QStringLiteral("Details"),
              QWidget *parent = nullptr);
    QString details() const;
    bool detailsShown() const;
    QToolButton *toggle() const { return m_toggle; }

private:
    QToolButton *m_toggle;
    QPlainTextEdit *m_details;
};

} // namespace skein
