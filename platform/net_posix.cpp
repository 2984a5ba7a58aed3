// The network transport on POSIX sockets: resolving, one non-blocking UDP
// socket, error names, and the simulated delay and loss of received
// datagrams that "--fake-lag" and "--fake-loss" switch on.

#include "platform/platform.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Each public call clears this first, so it names only the error of the latest call; it points
// either at a name in the table below or at g_error_number.
const char *g_error = nullptr;
// Holds the decimal text of an unnamed code; 16 bytes fit any 32-bit int with its sign and
// terminator.
char g_error_number[16];

struct errno_name {
    int code;
    const char *name;
};

// The socket errors worth a name; any other is shown as its number.
const errno_name k_errno_names[] = {
    {EACCES, "EACCES"},
    {EADDRINUSE, "EADDRINUSE"},
    {EADDRNOTAVAIL, "EADDRNOTAVAIL"},
    {EAFNOSUPPORT, "EAFNOSUPPORT"},
    {EBADF, "EBADF"},
    {ECONNREFUSED, "ECONNREFUSED"},
    {ECONNRESET, "ECONNRESET"},
    {EDESTADDRREQ, "EDESTADDRREQ"},
    {EFAULT, "EFAULT"},
    {EHOSTDOWN, "EHOSTDOWN"},
    {EHOSTUNREACH, "EHOSTUNREACH"},
    {EINVAL, "EINVAL"},
    {EISCONN, "EISCONN"},
    {EMFILE, "EMFILE"},
    {EMSGSIZE, "EMSGSIZE"},
    {ENETDOWN, "ENETDOWN"},
    {ENETRESET, "ENETRESET"},
    {ENETUNREACH, "ENETUNREACH"},
    {ENFILE, "ENFILE"},
    {ENOBUFS, "ENOBUFS"},
    {ENOMEM, "ENOMEM"},
    {ENOTCONN, "ENOTCONN"},
    {ENOTSOCK, "ENOTSOCK"},
    {EOPNOTSUPP, "EOPNOTSUPP"},
    {EPERM, "EPERM"},
    {EPROTONOSUPPORT, "EPROTONOSUPPORT"},
    {ETIMEDOUT, "ETIMEDOUT"},
};

void take_error(int code)
{
    g_error = nullptr;
    // Would-block and interrupted leave the name null, so a receive that finds nothing waiting
    // returns -1 without reporting an error.
    if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR)
        return;
    for (const errno_name &e : k_errno_names)
        if (e.code == code) {
            g_error = e.name;
            return;
        }
    std::snprintf(g_error_number, sizeof g_error_number, "%d", code);
    g_error = g_error_number;
}

sockaddr_in to_sockaddr(const velk_net_address &a)
{
    sockaddr_in s{};
    s.sin_family = AF_INET;
    // No byte swapping: velk_net_address already holds host and port in network order.
    s.sin_port = a.port;
    s.sin_addr.s_addr = a.host;
    return s;
}

// The delay queue: received datagrams waiting out the simulated delay.
struct delayed_datagram {
    double arrival = 0;
    int length = 0;
    velk_net_address from;
    uint8_t data[VELK_NET_MAX_DATAGRAM];
};
// Slots per socket's ring; with VELK_NET_MAX_DATAGRAM bytes each, a ring is about 1 MiB and is
// allocated only when a socket first takes the queue.
constexpr int k_queue_size = 1024;

// One delay queue per socket (a program has one; the tests run a few).
struct delay_queue {
    int handle = VELK_NET_NONE;
    std::vector<delayed_datagram> ring;  // k_queue_size, made on first use
    // The ring holds `count` datagrams starting at slot `head`, wrapping modulo k_queue_size,
    // oldest first.
    int head = 0, count = 0;
};

struct simulation {
    double delay = 0;
    int loss = 0;
    std::array<delay_queue, 4> queues;
    // The fixed seed makes the pattern of dropped datagrams the same on every run.
    std::minstd_rand rng{12345};
};
simulation g_sim;

// The socket's queue; a free one is taken on first use. Null when every
// queue is taken (the datagrams then pass undelayed).
delay_queue *queue_of(int handle)
{
    for (delay_queue &q : g_sim.queues)
        if (q.handle == handle)
            return &q;
    for (delay_queue &q : g_sim.queues)
        if (q.handle == VELK_NET_NONE) {
            q.handle = handle;
            q.head = q.count = 0;
            if (q.ring.empty())
                q.ring.resize(k_queue_size);
            return &q;
        }
    return nullptr;
}

}  // namespace

bool velk_net_resolve(const char *text, int default_port, velk_net_address *out)
{
    *out = velk_net_address{};
    g_error = nullptr;
    if (!text)
        return false;
    std::string host = text;
    int port = default_port;
    // Splits at the last ':' only when a number follows it: "host:27500" gives host "host" and
    // port 27500, while "host:" keeps the whole text as the host and uses default_port.
    size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
        int p = 0;
        if (std::sscanf(host.c_str() + colon + 1, "%d", &p) == 1) {
            port = p;
            host.resize(colon);
        }
    }
    // Checked after the split, so "host:-5" or "host:70000" fails before any lookup.
    if (port < 0 || port > 65535)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    // Only IPv4 is asked for, and the first address returned is taken.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    const sockaddr_in *sin = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    out->host = sin->sin_addr.s_addr;
    out->port = htons(uint16_t(port));
    freeaddrinfo(found);
    return true;
}

int velk_net_open(int port)
{
    g_error = nullptr;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        take_error(errno);
        return VELK_NET_NONE;
    }
    int flags = fcntl(fd, F_GETFL, 0);
    // Non-blocking, so a receive with nothing waiting returns -1 at once instead of stalling the
    // frame.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        take_error(errno);
        close(fd);
        return VELK_NET_NONE;
    }
    if (port > 0) {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_port = htons(uint16_t(port));
        s.sin_addr.s_addr = htonl(INADDR_ANY);
        // Bound on every local interface.
        if (bind(fd, reinterpret_cast<const sockaddr *>(&s), sizeof s) < 0) {
            take_error(errno);
            close(fd);
            return VELK_NET_NONE;
        }
    }
    return fd;
}

void velk_net_close(int handle)
{
    if (handle < 0)
        return;
    // Frees the socket's queue for another socket; its ring stays allocated and is reused.
    for (delay_queue &q : g_sim.queues)
        if (q.handle == handle)
            q.handle = VELK_NET_NONE;
    close(handle);
}

int velk_net_send(int handle, const uint8_t *data, int length, const velk_net_address &to)
{
    g_error = nullptr;
    if (handle < 0 || length < 0)
        return -1;
    sockaddr_in s = to_sockaddr(to);
    ssize_t n = sendto(handle, data, size_t(length), 0, reinterpret_cast<const sockaddr *>(&s), sizeof s);
    if (n < 0) {
        take_error(errno);
        return -1;
    }
    return int(n);
}

int velk_net_receive(int handle, uint8_t *buf, int size, velk_net_address *from)
{
    g_error = nullptr;
    if (handle < 0 || size <= 0)
        return -1;
    sockaddr_in s{};
    socklen_t len = sizeof s;
    // A datagram longer than `size` is cut to fit by the system and the rest is lost.
    ssize_t n = recvfrom(handle, buf, size_t(size), 0, reinterpret_cast<sockaddr *>(&s), &len);
    if (n < 0) {
        take_error(errno);
        return -1;
    }
    if (from) {
        from->host = s.sin_addr.s_addr;
        from->port = s.sin_port;
    }
    return int(n);
}

const char *velk_net_error_name()
{
    return g_error;
}

void velk_net_address_text(const velk_net_address &a, char *buf, int size)
{
    uint32_t h = ntohl(a.host);
    std::snprintf(buf, size_t(size > 0 ? size : 0), "%u.%u.%u.%u:%u", h >> 24, (h >> 16) & 255, (h >> 8) & 255, h & 255,
                  unsigned(ntohs(a.port)));
}

void velk_net_set_simulation(double delay, int loss_percent)
{
    g_sim.delay = delay < 0 ? 0 : delay > 1 ? 1 : delay;
    g_sim.loss = loss_percent < 0 ? 0 : loss_percent > 100 ? 100 : loss_percent;
    // Queued datagrams are discarded, but each queue keeps its socket.
    for (delay_queue &q : g_sim.queues)
        q.head = q.count = 0;
}

bool velk_net_simulating()
{
    return g_sim.delay > 0 || g_sim.loss > 0;
}

int velk_net_receive_simulated(int handle, uint8_t *buf, int size, velk_net_address *from, double now)
{
    // A negative handle or a fifth socket finds no queue and falls through to the plain, undelayed
    // receive.
    delay_queue *q = handle >= 0 ? queue_of(handle) : nullptr;
    if (!q)
        return velk_net_receive(handle, buf, size, from);
    // Drains the socket until it has nothing waiting or the ring is full, stamping each datagram
    // with `now`.
    while (q->count < k_queue_size) {
        delayed_datagram &d = q->ring[size_t((q->head + q->count) % k_queue_size)];
        int n = velk_net_receive(handle, d.data, VELK_NET_MAX_DATAGRAM, &d.from);
        if (n < 0)
            break;
        // The draw is 0..32767 against loss * 327: at 50 percent the bound is 16350, so about half
        // are dropped; at 100 it is 32700, so a few still get through.
        if (int(g_sim.rng() % 32768) < g_sim.loss * 327)
            continue;  // lost: the place is reused
        d.length = n;
        d.arrival = now;
        ++q->count;
    }
    if (q->count == 0)
        return -1;
    delayed_datagram &d = q->ring[size_t(q->head)];
    // Strictly later: with delay 0.1 a datagram stamped 5.0 is handed over at the first call with
    // now past 5.1. With delay 0 it still waits for a call with a later `now` than the one that
    // queued it.
    if (!(now > d.arrival + g_sim.delay))
        return -1;
    q->head = (q->head + 1) % k_queue_size;
    --q->count;
    int n = d.length < VELK_NET_MAX_DATAGRAM - 1 ? d.length : VELK_NET_MAX_DATAGRAM - 1;
    // Never more than the caller's buffer holds.
    n = n < size ? n : size;
    std::memcpy(buf, d.data, size_t(n));
    if (from)
        *from = d.from;
    return n;
}
