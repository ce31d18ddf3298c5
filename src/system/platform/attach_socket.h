// The Unix socket through which the sysop's viewers reach a node's console, and the little
// protocol spoken on it. The node listens; kestle-console connects.
//
// The protocol. A viewer connects and sends one byte, the request:
//   'l'  list: the node answers with the text of its status line and a line feed, and closes.
//   'a'  attach: the node answers with a screen setup (clear, the status line on the top row,
//        a scroll region for the rows below it, the cursor on the bottom row), then sends
//        everything its console shows, as ANSI terminal bytes, for as long as the viewer stays.
//        Every byte the viewer sends after the request is a key typed at the console, decoded
//        as a terminal's keyboard is (escape sequences for the function and Alt keys).
// Any other first byte, or none within a few seconds, and the node closes the connection. A
// peer that is not allowed (not root, not the node's user, not in the system's group) is closed
// before anything is read. Closing the connection detaches; the call goes on.
#pragma once

#include <sys/types.h>

#include <string>

#include "system/platform/result.h"

namespace kestle::platform {

namespace attach_request {
inline constexpr char list = 'l';
inline constexpr char attach = 'a';
}  // namespace attach_request

// "<system dir>/node<N>.sock"
std::string console_socket_path(const std::string& system_dir, int node);

// The listening socket of a node's console. The file is there from the moment it is made until
// this object goes (unless the run is killed outright: the next node of that number replaces
// the file it left).
class viewer_listener {
  public:
    viewer_listener() = default;
    viewer_listener(viewer_listener&& other) noexcept;
    viewer_listener& operator=(viewer_listener&& other) noexcept;
    ~viewer_listener();

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    gid_t group() const { return group_; }

  private:
    friend result<viewer_listener> listen_for_viewers(const std::string&, const std::string&);
    void close_and_remove();

    int fd_ = -1;
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    gid_t group_ = 0;
};

// Makes the socket at path, reachable only by its owner and the group of group_of (mode 0660).
// A socket file left by a node that died is replaced; one that a live node answers on, or any
// file that is not a socket, is left alone and the call fails.
result<viewer_listener> listen_for_viewers(const std::string& path, const std::string& group_of);

// One waiting connection, non-blocking and close-on-exec. fd is -1 when none waits; allowed
// says whether the peer may watch: root, the node's own user, or a member of the socket's group.
struct accepted_viewer {
    int fd = -1;
    bool allowed = false;
};
accepted_viewer accept_viewer(const viewer_listener& listener);

// Whether a process with these credentials may use the console of a node run by this process
// in this group. Supplementary groups are those of the peer.
bool viewer_allowed(uid_t uid, gid_t gid, const gid_t* groups, int group_count, gid_t group);

// A connection to a node's console socket (non-blocking, close-on-exec); for the attach tool and
// for telling a live node from the file a dead one left. It never waits: a node too busy to take
// more connections gives EAGAIN, a socket file nobody listens on ECONNREFUSED.
result<int> connect_to_console(const std::string& path);

}  // namespace kestle::platform
