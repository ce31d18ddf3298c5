// kestle-console: the sysop's window on the nodes whose console is detached (calls handed over
// on the standard streams by telnetd, sshd, inetd or systemd). It lists the nodes with what
// their status lines say, and attaches the terminal it runs in to one node's console: the
// console's screen shown live, the keys typed going to the node as if typed at its console
// (function and Alt keys included), until the sysop detaches. Detaching never touches the call.
//
//   kestle-console [--tree <kestle dir>]        list the nodes: "node 1: <status>", "node 3: free"
//   kestle-console [--tree <kestle dir>] <N>    watch node N
//
// Without --tree, the kestle directory is the one the static file names (KESTLE, else
// /etc/kestle.con, else /etc/kestle), whose `nodes` (or `device`) keyword says which nodes
// there are. While watching, Ctrl-] is the tool's own key: Ctrl-] q detaches, Ctrl-] n goes on
// to the next running node, Ctrl-] Ctrl-] sends a Ctrl-] to the node, Ctrl-] ? names the keys.
//
// The node's side: every such node listens on <kestle dir>/system/node<N>.sock, a Unix socket
// open to its own user and the group of the kestle directory (mode 0660, peer credentials
// checked). The tool's first byte there is its request: 'l' asks for the status line (one line
// back, then the node closes); 'a' attaches: the node sends a screen setup (the status line on
// the top row, rows 2 to 25 scrolling) and then everything its console shows, and takes every
// later byte as a console key. Closing the connection detaches.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/static_file.h"
#include "system/platform/attach_socket.h"
#include "system/platform/descriptor_io.h"
#include "system/platform/files.h"
#include "system/platform/raw_mode.h"
#include "system/platform/signals.h"

namespace platform = kestle::platform;

namespace {

constexpr const char* usage_text =
    "usage: kestle-console [--tree <kestle dir>]        list the nodes and who is on\n"
    "       kestle-console [--tree <kestle dir>] <N>    watch node N's console\n"
    "While watching: Ctrl-] q detaches, Ctrl-] n goes to the next node,\n"
    "Ctrl-] Ctrl-] sends Ctrl-] to the node. Detaching leaves the call as it is.\n";

constexpr unsigned char command_key = 0x1d;  // Ctrl-]
constexpr int answer_wait_ms = 2000;         // for a node's status line
constexpr std::size_t key_backlog = 64 * 1024;

// Undoes what a node's screen setup did (its alternate screen for a box, its colours, its
// scroll region) and leaves the cursor on the bottom row, below the last text shown.
constexpr const char* reset_bytes = "\x1b[?1049l\x1b[m\x1b[r\x1b[H\x1b[2K\x1b[999;1H\x1b[?25h\r\n";
static_assert(std::char_traits<char>::length(reset_bytes) <= platform::terminal_reset_limit);

struct system_nodes {
    std::string kestle_dir;
    std::set<int> configured;  // the nodes the static file says there are
};

std::string system_dir(const system_nodes& s) {
    return s.kestle_dir + "/system";
}

bool parse_number(const std::string& text, int& value) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::atoi(text.c_str());
    return value > 0;
}

// The kestle directory and its nodes, from --tree or the static file; false after saying why.
bool find_system(const std::string& tree, system_nodes& out) {
    if (!tree.empty()) {
        out.kestle_dir = tree;
        return true;
    }
    std::string path = kestle::config::locate_static_file(
        [](const char* v) { return std::getenv(v); },
        [](const std::string& p) { return platform::exists(p); });
    platform::result<std::string> text = platform::read_file(path);
    if (!text) {
        std::fprintf(stderr, "kestle-console: cannot read the static file: %s\n",
                     text.error().text().c_str());
        return false;
    }
    kestle::config::settings s;
    kestle::config::static_result r = kestle::config::read_static_text(*text, s);
    if (!r.ok)
        for (const auto& m : r.messages)
            std::fputs(m.c_str(), stderr);
    if (!r.ok || s.kestle.empty()) {
        std::fprintf(stderr, "kestle-console: %s names no kestle directory\n", path.c_str());
        return false;
    }
    out.kestle_dir = s.kestle;
    if (s.nodes > 0)
        for (int i = 1; i <= s.nodes; ++i)
            out.configured.insert(i);
    else
        out.configured.insert(s.device);
    return true;
}

// The node numbers of the socket files in the system directory.
std::set<int> socket_nodes(const system_nodes& s) {
    std::set<int> found;
    DIR* d = ::opendir(system_dir(s).c_str());
    if (!d) return found;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 9 && name.rfind("node", 0) == 0 &&
            name.compare(name.size() - 5, 5, ".sock") == 0) {
            int n = 0;
            if (parse_number(name.substr(4, name.size() - 9), n)) found.insert(n);
        }
    }
    ::closedir(d);
    return found;
}

// The request: the first byte on a fresh connection, for which there is always room.
bool send_byte(int fd, char c) {
    for (;;) {
        ssize_t n = ::send(fd, &c, 1, MSG_NOSIGNAL);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// What one node says of itself: its status line, "free" when no node runs there.
std::string node_status(const system_nodes& s, int node) {
    std::string path = platform::console_socket_path(system_dir(s), node);
    platform::result<int> c = platform::connect_to_console(path);
    if (!c) {
        int e = c.error().error;
        if (e == ENOENT || e == ECONNREFUSED) return "free";
        if (e == EAGAIN) return "busy (not taking connections now)";
        return std::string("cannot ask (") + std::strerror(e) + ")";
    }
    int fd = *c;
    std::string answer;
    bool ended = false;
    if (send_byte(fd, platform::attach_request::list)) {
        for (int waited = 0; waited < answer_wait_ms && answer.find('\n') == std::string::npos;) {
            pollfd p{fd, POLLIN, 0};
            int r = ::poll(&p, 1, 100);
            if (r < 0 && errno != EINTR) break;
            if (r <= 0) {
                waited += 100;
                continue;
            }
            char buf[512];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                ended = true;
                break;
            }
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    std::size_t end = answer.find('\n');
    if (end != std::string::npos) {
        // What a caller put in his name is no command to the sysop's terminal.
        std::string line = answer.substr(0, end);
        for (char& ch : line)
            if (static_cast<unsigned char>(ch) < 32 || ch == 127) ch = '?';
        return line;
    }
    // A node closes without a word on a peer that may not watch it.
    return ended && answer.empty() ? "refused (not in the system's group?)" : "not answering";
}

int list_nodes(const system_nodes& s) {
    std::set<int> nodes = s.configured;
    for (int n : socket_nodes(s))
        nodes.insert(n);
    if (nodes.empty()) {
        std::printf("no nodes in %s\n", system_dir(s).c_str());
        return 0;
    }
    for (int n : nodes)
        std::printf("node %d: %s\n", n, node_status(s, n).c_str());
    return 0;
}

enum class watch_end { detached, next, node_closed, failed };

bool to_terminal(std::string_view bytes) {
    platform::write_options o;
    o.stop = [] { return platform::termination_requested() || platform::hangup_received(); };
    return platform::write_all(1, bytes, o).complete();
}

// Watches one node until the sysop detaches or moves on, or the node goes.
// Why it failed goes to why, told once the terminal is its own again.
watch_end watch(const system_nodes& s, int node, std::string& why) {
    std::string path = platform::console_socket_path(system_dir(s), node);
    platform::result<int> c = platform::connect_to_console(path);
    if (!c) {
        why = "node " + std::to_string(node) + " is not running (" + c.error().text() + ")";
        return watch_end::failed;
    }
    int fd = *c;
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } close_it{fd};
    if (!send_byte(fd, platform::attach_request::attach)) return watch_end::node_closed;

    std::string to_node;  // keys typed that the node has not taken yet
    bool command = false;
    bool got_any = false;
    for (;;) {
        if (platform::termination_requested() || platform::hangup_received())
            return watch_end::detached;
        pollfd p[2] = {{0, POLLIN, 0},
                       {fd, static_cast<short>(POLLIN | (to_node.empty() ? 0 : POLLOUT)), 0}};
        int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return watch_end::failed;
        }
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[8192];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                if (!got_any) {
                    why = "node " + std::to_string(node) +
                          " refused the connection (it may have all the viewers it takes, or "
                          "this user is not in the system's group)";
                    return watch_end::failed;
                }
                return watch_end::node_closed;
            }
            got_any = true;
            if (!to_terminal(std::string_view(buf, static_cast<std::size_t>(n))))
                return watch_end::detached;
        }
        if ((p[1].revents & POLLOUT) && !to_node.empty()) {
            ssize_t n = ::send(fd, to_node.data(), to_node.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                to_node.erase(0, static_cast<std::size_t>(n));
            else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                return watch_end::node_closed;
        }
        if (p[0].revents & POLLIN) {
            unsigned char buf[512];
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return watch_end::detached;  // our own terminal is gone
            for (ssize_t i = 0; i < n; ++i) {
                unsigned char b = buf[i];
                if (command) {
                    command = false;
                    if (b == 'q' || b == 'Q') return watch_end::detached;
                    if (b == 'n' || b == 'N') return watch_end::next;
                    if (b == command_key) {
                        to_node.push_back(static_cast<char>(b));
                    } else if (b == '?') {
                        (void)to_terminal(
                            "\r\n[kestle-console: Ctrl-] q detach, Ctrl-] n next node, "
                            "Ctrl-] Ctrl-] sends Ctrl-]]\r\n");
                    }
                    continue;
                }
                if (b == command_key)
                    command = true;
                else if (to_node.size() < key_backlog)  // a node that takes no keys drops some
                    to_node.push_back(static_cast<char>(b));
            }
        } else if (p[0].revents & (POLLHUP | POLLERR)) {
            return watch_end::detached;
        }
    }
}

// The running node after this one, going round; 0 when none answers.
int next_node(const system_nodes& s, int after) {
    std::set<int> nodes = s.configured;
    for (int n : socket_nodes(s))
        nodes.insert(n);
    std::vector<int> order;
    for (int n : nodes)
        if (n > after) order.push_back(n);
    for (int n : nodes)
        if (n <= after) order.push_back(n);
    for (int n : order) {
        platform::result<int> c =
            platform::connect_to_console(platform::console_socket_path(system_dir(s), n));
        if (c) {
            ::close(*c);
            return n;
        }
    }
    return 0;
}

int watch_nodes(const system_nodes& s, int node) {
    platform::install_signal_handlers();
    watch_end end;
    std::string why;
    {
        // Raw from here to the end, put back on every way out (signals included).
        platform::raw_mode raw(0, reset_bytes);
        for (;;) {
            end = watch(s, node, why);
            if (end != watch_end::next) break;
            int next = next_node(s, node);
            if (next == 0) {
                end = watch_end::node_closed;
                break;
            }
            (void)to_terminal(reset_bytes);
            node = next;
        }
    }
    switch (end) {
        case watch_end::detached:
            std::printf("[detached from node %d]\n", node);
            return 0;
        case watch_end::node_closed:
            std::printf("[node %d closed the connection]\n", node);
            return 0;
        default:
            if (!why.empty()) std::fprintf(stderr, "kestle-console: %s\n", why.c_str());
            return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string tree;
    int node = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (args[i] == "--tree" && i + 1 < args.size()) {
            tree = args[++i];
        } else if (node == 0 && parse_number(args[i], node)) {
        } else {
            std::fputs(usage_text, stderr);
            return 2;
        }
    }
    system_nodes s;
    if (!find_system(tree, s)) return 1;
    return node == 0 ? list_nodes(s) : watch_nodes(s, node);
}
