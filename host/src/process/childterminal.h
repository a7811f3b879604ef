#pragma once

#include <QByteArray>

#include <memory>

namespace skein {

/*! \brief One output channel of a child through a pseudo-terminal instead of a pipe.

    A child that outlives the program (it got the parent-death signal and is cleaning up) then has
    its last writes fail quietly instead of dying of a broken pipe before it unmounted. The
    terminal is raw: bytes pass unchanged. */
class ChildTerminal {
public:
    /*! \brief A new terminal, or nothing where the system has none or it could not be opened. */
    static std::unique_ptr<ChildTerminal> open();
    ~ChildTerminal();
    ChildTerminal(const ChildTerminal &) = delete;
    ChildTerminal &operator=(const ChildTerminal &) = delete;

    /*! \brief Our end, to watch for output. */
    int fd() const { return m_ours; }
    /*! \brief The end the child writes to; close our copy once the child runs. */
    int childEnd() const { return m_childEnd; }
    void closeChildEnd();
    /*! \brief What is there now, without blocking; \a closed turns true once every writer is gone
        and everything was read. */
    QByteArray readAvailable(bool *closed);

private:
    ChildTerminal(int ours, int childEnd) : m_ours(ours), m_childEnd(childEnd) {}
    int m_ours;
    int m_childEnd;
};

} // namespace skein
