// What kind of connection a descriptor is.
#include "system/platform/sockets.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace kestle::platform {

// Answers and settings go straight through the socket options; a descriptor that is no socket
// makes the call fail, which becomes false.
bool is_tcp_socket(int fd) {
    int domain = 0, type = 0;
    socklen_t len = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) return false;  // no socket
    len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return false;
    // Both tests count: a Unix stream socket fails on the domain, a UDP one on the type.
    return (domain == AF_INET || domain == AF_INET6) && type == SOCK_STREAM;
}

bool set_no_delay(int fd) {
    int on = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool set_urgent_inline(int fd) {
    int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on) == 0;
}

}  // namespace kestle::platform
