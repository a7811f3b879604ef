/*
 * Asks the kernel over a netlink socket for TCP sockets in given states on given ports. query()
 * sends one request() for IPv4 and one for IPv6, feeds each datagram received to parseAnswer()
 * until the dump is done, and joins the sockets found. A send or receive error, a malformed answer
 * or too many sockets makes it return no value instead of a partial list, so the caller can tell
 * failure from an empty result. Ports are in host order on both sides of this interface, while
 * addresses stay in network order.
 */
#include "sockdiag_linux.h"

#include <QScopeGuard>

#include <array>
#include <cerrno>
#include <cstring>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace skein::sockdiag {

namespace {

// A filtered dump holds a few sockets; more than this many reads or sockets is not an answer we
// asked for, and the caller reads the tables instead.
constexpr int maxReads = 64;
// Counted over both address families together.
constexpr qsizetype maxSockets = 4096;

template <typename T> void append(QByteArray *out, const T &value)
{
    out->append(reinterpret_cast<const char *>(&value), sizeof value);
}

// The kernel's filter program: every condition must hold, a failed one jumps past the end (the
// kernel's "reject"), as ss builds it.
QByteArray portFilter(quint16 localPort, quint16 remotePort)
{
    // Equality is written as a pair, at least and at most the port. A remote port of 0 leaves its
    // pair out, which lets listeners be found by local port alone.
    std::array<std::pair<quint8, quint16>, 4> conditions{};
    size_t count = 0;
    conditions[count++] = {INET_DIAG_BC_S_GE, localPort};
    conditions[count++] = {INET_DIAG_BC_S_LE, localPort};
    if (remotePort != 0) {
        conditions[count++] = {INET_DIAG_BC_D_GE, remotePort};
        conditions[count++] = {INET_DIAG_BC_D_LE, remotePort};
    }
    constexpr quint16 step = 2 * sizeof(inet_diag_bc_op);
    const auto length = quint16(count * step);
    QByteArray program;
    for (size_t i = 0; i < count; ++i) {
        const auto at = quint16(i * step);
        // A condition takes two 4-byte operations, the test and its port, so success moves on by
        // 8. Failure must land 4 past the end wherever it starts: with both ports the length is
        // 32, and the condition at 8 jumps 28, to 36.
        append(&program, inet_diag_bc_op{conditions[i].first, quint8(step), quint16(length - at + 4)});
        append(&program, inet_diag_bc_op{0, 0, conditions[i].second});
    }
    return program;
}

template <typename T> T readAt(const QByteArray &bytes, qsizetype offset)
{
    T value;
    // Copied instead of cast, because the offset need not be aligned for T. The caller must have
    // checked that enough bytes are left.
    std::memcpy(&value, bytes.constData() + offset, sizeof value);
    return value;
}

} // namespace

QByteArray request(int family, quint32 states, quint16 localPort, quint16 remotePort, quint32 sequence)
{
    const QByteArray filter = portFilter(localPort, remotePort);
    inet_diag_req_v2 req{};
    req.sdiag_family = quint8(family);
    req.sdiag_protocol = IPPROTO_TCP;
    req.idiag_states = states;
    req.id.idiag_sport = htons(localPort);
    req.id.idiag_dport = htons(remotePort);
    req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    rtattr attr{};
    attr.rta_len = quint16(RTA_LENGTH(filter.size()));
    attr.rta_type = INET_DIAG_REQ_BYTECODE;
    nlmsghdr head{};
    // The length must cover exactly what is appended below, in the same order: 16 bytes of header,
    // 56 of request, 4 of attribute header and the filter. With a local port only, the filter has
    // 16 bytes and the total is 92.
    head.nlmsg_len = quint32(NLMSG_LENGTH(sizeof req) + RTA_SPACE(filter.size()));
    head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // A dump returns all matching sockets, possibly over several datagrams, and ends with
    // NLMSG_DONE.
    head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    head.nlmsg_seq = sequence;
    QByteArray out;
    append(&out, head);
    append(&out, req);
    append(&out, attr);
    out += filter;
    out.resize(head.nlmsg_len, '\0');
    return out;
}

Answer parseAnswer(const QByteArray &bytes, quint32 sequence)
{
    Answer answer;
    qsizetype at = 0;
    while (at < bytes.size() && !answer.done) {
        if (bytes.size() - at < qsizetype(sizeof(nlmsghdr))) {
            answer.malformed = true;
            break;
        }
        const auto head = readAt<nlmsghdr>(bytes, at);
        // A length below the header size must be refused: with 0 the position would not advance
        // and the loop would not end.
        if (head.nlmsg_len < sizeof(nlmsghdr) || head.nlmsg_len > quint64(bytes.size() - at)) {
            answer.malformed = true;
            break;
        }
        const qsizetype body = at + qsizetype(NLMSG_HDRLEN);
        const qsizetype bodyLength = qsizetype(head.nlmsg_len) - qsizetype(NLMSG_HDRLEN);
        // Moved on before the checks below, so that their continue statements reach the next
        // message. Messages start at multiples of 4, and a length of 18 advances by 20.
        at += qsizetype(NLMSG_ALIGN(head.nlmsg_len));
        // Skips what belongs to another request, such as a late message of the IPv4 dump while the
        // IPv6 one is read.
        if (head.nlmsg_seq != sequence)
            continue;
        if (head.nlmsg_type == NLMSG_DONE) {
            answer.done = true;
        } else if (head.nlmsg_type == NLMSG_ERROR) {
            if (bodyLength < qsizetype(sizeof(nlmsgerr))) {
                answer.malformed = true;
                break;
            }
            const int error = readAt<nlmsgerr>(bytes, body).error;
            // The kernel sends errno values negated, so -1 becomes 1. Anything outside that range,
            // 0 included, becomes EPROTO, so that error is never 0 after an error message.
            answer.error = error < 0 && error > -4096 ? -error : EPROTO;
            answer.done = true;
        } else if (head.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            if (bodyLength < qsizetype(sizeof(inet_diag_msg))) {
                answer.malformed = true;
                break;
            }
            const auto msg = readAt<inet_diag_msg>(bytes, body);
            if (msg.idiag_family != AF_INET && msg.idiag_family != AF_INET6)
                continue;
            // The address field has room for 16 bytes in either family; IPv4 uses only the first
            // 4.
            const qsizetype addressLength = msg.idiag_family == AF_INET ? 4 : 16;
            Socket socket;
            socket.family = msg.idiag_family;
            socket.state = msg.idiag_state;
            socket.local = QByteArray(reinterpret_cast<const char *>(msg.id.idiag_src), addressLength);
            socket.localPort = ntohs(msg.id.idiag_sport);
            socket.remote = QByteArray(reinterpret_cast<const char *>(msg.id.idiag_dst), addressLength);
            socket.remotePort = ntohs(msg.id.idiag_dport);
            socket.inode = msg.idiag_inode;
            answer.sockets << socket;
        }
    }
    return answer;
}

std::optional<QList<Socket>> query(quint32 states, quint16 localPort, quint16 remotePort)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    const auto closer = qScopeGuard([fd] { ::close(fd); });
    // The kernel answers at once; the bound only keeps a broken answer from holding the event loop.
    const timeval limit{1, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
        return std::nullopt;
    QList<Socket> found;
    quint32 sequence = 0;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (int family : {AF_INET, AF_INET6}) {
        const QByteArray message = request(family, states, localPort, remotePort, ++sequence);
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(fd, message.constData(), size_t(message.size()), 0, reinterpret_cast<sockaddr *>(&kernel),
                     sizeof kernel) != message.size())
            return std::nullopt;
        bool done = false;
        for (int read = 0; read < maxReads && !done; ++read) {
            // With MSG_TRUNC the full datagram length is returned even if it did not fit, so a
            // value above the buffer size reveals a cut answer. A timeout returns -1 and fails as
            // well.
            const ssize_t n = ::recv(fd, buffer.data(), size_t(buffer.size()), MSG_TRUNC);
            if (n <= 0 || n > buffer.size())
                return std::nullopt;
            const Answer answer = parseAnswer(buffer.first(n), sequence);
            if (answer.malformed || answer.error != 0)
                return std::nullopt;
            found += answer.sockets;
            if (found.size() > maxSockets)
                return std::nullopt;
            done = answer.done;
        }
        // The reads ran out before the end of the dump, so the list may lack sockets.
        if (!done)
            return std::nullopt;
    }
    return found;
}

QByteArray tableForm(const QByteArray &address)
{
    // The tables print each 32-bit word of the address as the host holds it in memory.
    QByteArray out;
    // On a little-endian host the bytes 127, 0, 0, 1 read as 0x0100007F. number() drops the
    // leading zero, and the padding restores it to give "0100007F"; an IPv6 address yields four
    // such groups.
    for (qsizetype at = 0; at + 4 <= address.size(); at += 4)
        out += QByteArray::number(readAt<quint32>(address, at), 16).rightJustified(8, '0').toUpper();
    return out;
}

} // namespace skein::sockdiag
