#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace skein {

/*! \brief One child as the system starts, signals and reaps it; DesktopChildProcess turns its bytes
    into lines and its end into events. One implementation per system: on Linux a start that does not
    copy the program's memory, elsewhere QProcess. */
class ChildRun : public QObject {
    Q_OBJECT
public:
    enum Channel { Output = 0, Error = 1 };

    struct Setup {
        QString program;
        QStringList args;
        QProcessEnvironment env;
        /*! \brief When not -1, the child's standard output (error) is this descriptor, not a pipe. */
        int outputFd = -1;
        int errorFd = -1;
        /*! \brief The child is asked to end once, after the last of our threads has gone, where the
            system tells children of our death; others simply end with us. */
        bool cleansUpAfterUs = false;
    };

    static std::unique_ptr<ChildRun> create(Setup setup);
    ~ChildRun() override = default;

    /*! \brief Starts the child; the answer comes from the event loop, as started() or failedToStart(),
        and no output or end is told before it. */
    virtual void start() = 0;
    /*! \brief True from start() until the end was reaped, unless the start failed. */
    virtual bool isRunning() const = 0;
    virtual qint64 processId() const = 0;
    /*! \brief Why the start failed, as the system tells it. */
    virtual QString errorText() const = 0;
    virtual void terminate() = 0;
    virtual void kill() = 0;
    /*! \brief Waits at most \a ms for the end (blocks); finished() is emitted before it returns true. */
    virtual bool waitEnded(int ms) = 0;
    /*! \brief The bytes of a piped channel that are there now. */
    virtual QByteArray readAvailable(Channel channel) = 0;

Q_SIGNALS:
    void started();
    void failedToStart();
    void readyRead(skein::ChildRun::Channel channel);
    /*! \brief The child ended with \a code, or of \a signal. */
    void finished(std::optional<int> code, std::optional<int> signal);

protected:
    ChildRun() = default;
};

} // namespace skein
