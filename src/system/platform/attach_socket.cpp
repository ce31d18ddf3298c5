// The console's Unix socket: made so that nobody outside the system's group can reach it at any
// moment, a dead node's socket replaced, each peer's credentials checked.
#include "system/platform/attach_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace kestle::platform {
namespace {

bool make_address(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// The socket a node left when it was killed, or a live one: only a socket file is ever
// considered, and it is removed only when nobody answers on it.
status clear_the_way(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return last_failure("lstat", path);
    }
    if (!S_ISSOCK(st.st_mode)) return failure{"bind", path, EEXIST};
    result<int> c = connect_to_console(path);
    // A running node has this number, even one too busy to take the connection now.
    if (c || c.error().error == EAGAIN) {
        if (c) ::close(*c);
        return failure{"bind", path, EADDRINUSE};
    }
    if (c.error().error != ECONNREFUSED) return c.error();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_failure("unlink", path);
    return {};
}

}  // namespace

std::string console_socket_path(const std::string& system_dir, int node) {
    return system_dir + "/node" + std::to_string(node) + ".sock";
}

viewer_listener::viewer_listener(viewer_listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      device_(other.device_),
      inode_(other.inode_),
      group_(other.group_) {
    other.path_.clear();
}

viewer_listener& viewer_listener::operator=(viewer_listener&& other) noexcept {
    if (this != &other) {
        close_and_remove();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        other.path_.clear();
        device_ = other.device_;
        inode_ = other.inode_;
        group_ = other.group_;
    }
    return *this;
}

viewer_listener::~viewer_listener() {
    close_and_remove();
}

void viewer_listener::close_and_remove() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    // Only our own file goes: should another node have replaced it meanwhile, its stays.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == device_ &&
        st.st_ino == inode_)
        (void)::unlink(path_.c_str());
}

result<viewer_listener> listen_for_viewers(const std::string& path, const std::string& group_of) {
    struct stat dir {};
    if (::stat(group_of.c_str(), &dir) != 0) return last_failure("stat", group_of);
    sockaddr_un address;
    if (!make_address(path, address)) return failure{"bind", path, ENAMETOOLONG};
    if (status s = clear_the_way(path); !s) return s.error();

    viewer_listener l;
    l.fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (l.fd_ < 0) return last_failure("socket", path);
    // The file is born with its final mode, for its owner and group; the tree's group is given
    // to it before it listens, and a socket that does not listen yet takes no connection, so
    // nobody else can connect at any moment. Nothing afterwards follows the path through a link
    // somebody may have put there meanwhile (lchown, no chmod). The run is single-threaded, so
    // the umask change touches no other file.
    mode_t old_mask = ::umask(0117);
    int bound = ::bind(l.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    int bind_error = errno;
    ::umask(old_mask);
    if (bound != 0) {
        ::close(l.fd_);
        l.fd_ = -1;
        return failure{"bind", path, bind_error};
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        failure f = last_failure("lstat", path);
        ::close(l.fd_);
        l.fd_ = -1;
        return f;
    }
    l.path_ = path;
    l.device_ = st.st_dev;
    l.inode_ = st.st_ino;
    l.group_ = dir.st_gid;
    // From here on the destructor removes the file on every way out.
    if (!S_ISSOCK(st.st_mode)) return failure{"bind", path, EEXIST};
    if (st.st_gid != dir.st_gid && ::lchown(path.c_str(), static_cast<uid_t>(-1), dir.st_gid) != 0)
        return last_failure("chown", path);
    if (::listen(l.fd_, 8) != 0) return last_failure("listen", path);
    return l;
}

bool viewer_allowed(uid_t uid, gid_t gid, const gid_t* groups, int group_count, gid_t group) {
    if (uid == 0 || uid == ::geteuid() || gid == group) return true;
    return std::find(groups, groups + std::max(group_count, 0), group) != groups + group_count;
}

accepted_viewer accept_viewer(const viewer_listener& listener) {
    int fd;
    do {
        fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return {};
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return {fd, false};
    // The peer's supplementary groups as they were when it connected.
    std::vector<gid_t> groups(64);
    socklen_t glen = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &glen) != 0) {
        if (errno == ERANGE) {
            groups.resize(glen / sizeof(gid_t));
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &glen) != 0) glen = 0;
        } else {
            glen = 0;
        }
    }
    int count = static_cast<int>(glen / sizeof(gid_t));
    return {fd, viewer_allowed(cred.uid, cred.gid, groups.data(), count, listener.group())};
}

result<int> connect_to_console(const std::string& path) {
    sockaddr_un address;
    if (!make_address(path, address)) return failure{"connect", path, ENAMETOOLONG};
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return last_failure("socket", path);
    int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (r != 0) {
        failure f = last_failure("connect", path);
        ::close(fd);
        return f;
    }
    return fd;
}

}  // namespace kestle::platform
