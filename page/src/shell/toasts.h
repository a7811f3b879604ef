#pragma once

#include "core/pageerror.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QTimer>

class QAbstractButton;
class QVBoxLayout;

namespace skein {

/*! \brief One notice: white text on dark grey; it goes when its time is up, and the clock stops
    while the pointer rests on it. One with no time (durationMs <= 0) stays until its close button
    is pressed. */
class Toast : public QFrame {
    Q_OBJECT
public:
    enum class Kind { Error, Success };

    Toast(Kind kind, const QString &text, int durationMs, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    QString text() const { return m_text; }
    void setText(const QString &text);
    int duration() const { return m_duration; }
    bool staysUntilClosed() const { return m_duration <= 0; }
    bool isPaused() const { return !m_timer.isActive(); }
    /*! \brief Milliseconds left before the toast goes. */
    int remaining() const;
    /*! \brief The close button of a toast that stays until closed; null for others. */
    QAbstractButton *closeButton() const { return m_close; }
    void setCloseName(const QString &name);

Q_SIGNALS:
    void expired();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Kind m_kind;
    QString m_text;
    QWidget *m_textView = nullptr;
    QAbstractButton *m_close = nullptr;
    int m_duration;
    int m_left;
    QTimer m_timer;
};

/*! \brief The toast area: a column of toasts at the top centre of \a over, above everything else. */
class Toasts : public QWidget {
    Q_OBJECT
public:
    static constexpr int ErrorMs = 4000;
    static constexpr int SuccessMs = 2000;

    explicit Toasts(QWidget *over);

    Toast *error(const QString &text, int durationMs = ErrorMs);
    Toast *success(const QString &text, int durationMs = SuccessMs);
    /*! \brief An error toast that stays until the user closes it. */
    Toast *notice(const QString &text);
    QList<Toast *> toasts() const;
    /*! \brief How failures are put in the user's language; without it they read in English. */
    void setTranslate(Translate translate) { m_translate = std::move(translate); }
    /*! \brief The text an error toast shows for \a failure. */
    QString failureText(std::exception_ptr failure) const { return errorDisplayText(std::move(failure), m_translate); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Toast *add(Toast::Kind kind, const QString &text, int durationMs);
    void place();

    QWidget *m_over;
    QVBoxLayout *m_column;
    Translate m_translate;
};

} // namespace skein
