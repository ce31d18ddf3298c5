// kestle-sample-news: a private INN on 127.0.0.1 that serves the sample system's newsgroup
// kestle.test with a few articles, until Ctrl-C, SIGTERM or the end of its standard input.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/inn_server.h"

namespace {

namespace fs = std::filesystem;
using namespace kestle::testing;

constexpr const char* program_name = "kestle-sample-news";
constexpr const char* group_name = "kestle.test";
constexpr const char* usage =
    "usage: kestle-sample-news [--port PORT] [--dir DIRECTORY]\n"
    "Starts a private INN on 127.0.0.1:PORT (1119 unless given) holding the sample system's\n"
    "newsgroup kestle.test, and stops it, with everything it started, at Ctrl-C, SIGTERM or the\n"
    "end of its standard input. The server's tree is made in DIRECTORY (new or empty, and kept\n"
    "afterwards), or else in a temporary directory removed at the end.\n";

struct sample_article {
    const char* id;
    const char* from;
    const char* date;
    const char* subject;
    const char* references;  // "" for none
    const char* body;
};

// What a caller finds in the group: a welcome, a question with its answer, and a first post
// with its reply, so that reading, following a thread and posting all have something to show.
constexpr sample_article sample_articles[] = {
    {"<welcome.1@kestle.example>", "System Operator <sysop@kestle.example>",
     "Thu, 01 Jan 2026 09:00:00 +0000", "Welcome to kestle.test", "",
     "Welcome to the sample system's newsgroup!\n"
     "\n"
     "kestle.test is read live from a small news server of its own, so whatever\n"
     "you post here is on the server at once, for every node to read.\n"
     "\n"
     "RETURN reads on, F follows up the article you are reading, P starts a new\n"
     "topic and Q takes you back to the prompt.\n"
     "\n"
     "Have fun,\n"
     "  the sysop\n"},
    {"<quoting.1@example.org>", "Robin Fields <robin@example.org>",
     "Mon, 05 Jan 2026 18:24:00 +0000", "How do I quote in a reply?", "",
     "Hello all,\n"
     "\n"
     "when I answer somebody's article, how do I get their words into mine,\n"
     "with the little > marks in front?\n"
     "\n"
     "Robin\n"},
    {"<quoting.2@example.net>", "Sam Ortega <sam@example.net>", "Mon, 05 Jan 2026 19:02:00 +0000",
     "Re: How do I quote in a reply?", "<quoting.1@example.org>",
     "Robin Fields <robin@example.org> wrote:\n"
     "> when I answer somebody's article, how do I get their words into mine,\n"
     "> with the little > marks in front?\n"
     "\n"
     "Follow up with F instead of posting anew: the reply starts with the\n"
     "article quoted, and you cut it down to the lines you answer.\n"
     "\n"
     "Sam\n"},
    {"<hello.1@example.com>", "Kim Weller <kim@example.com>", "Tue, 13 Jan 2026 21:15:00 +0000",
     "Testing, testing", "", "My first post on a news server. Is anybody out there?\n"},
    {"<hello.2@kestle.example>", "System Operator <sysop@kestle.example>",
     "Wed, 14 Jan 2026 08:30:00 +0000", "Re: Testing, testing", "<hello.1@example.com>",
     "Kim Weller <kim@example.com> wrote:\n"
     "> My first post on a news server. Is anybody out there?\n"
     "\n"
     "Loud and clear. Welcome aboard!\n"},
};

std::string article_text(const sample_article& a) {
    std::string t = "Path: kestle.example!not-for-mail\nFrom: ";
    t.append(a.from).append("\nNewsgroups: ").append(group_name);
    t.append("\nSubject: ").append(a.subject).append("\nMessage-ID: ").append(a.id);
    t.append("\nDate: ").append(a.date).append("\n");
    if (*a.references) t.append("References: ").append(a.references).append("\n");
    t.append("\n").append(a.body);
    return t;
}

// The version in innd's greeting ("200 host InterNetNews server INN 2.7.1 ready ...").
std::string inn_version(const std::string& greeting) {
    std::size_t at = greeting.find(" INN ");
    if (at == std::string::npos) return "of an unknown version";
    std::size_t start = at + 5, end = greeting.find(' ', start);
    return greeting.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

struct arguments {
    int port = 1119;
    fs::path directory;
};

// The value of an option given as "--name value", "--name=value" or "-x value"; false when
// the argument is not this option.
bool option_value(int argc, char** argv, int& i, std::string_view long_name,
                  std::string_view short_name, std::string& value, std::string& error) {
    std::string_view a = argv[i];
    if (a.size() > long_name.size() && a.substr(0, long_name.size()) == long_name &&
        a[long_name.size()] == '=') {
        value = std::string(a.substr(long_name.size() + 1));
        return true;
    }
    if (a != long_name && a != short_name) return false;
    if (i + 1 >= argc) {
        error = std::string(long_name) + " wants a value";
        return true;
    }
    value = argv[++i];
    return true;
}

// Reads the command line; an empty error when it is good.
std::string parse(int argc, char** argv, arguments& args, bool& help) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        std::string value, error;
        if (a == "-h" || a == "--help") {
            help = true;
        } else if (option_value(argc, argv, i, "--port", "-p", value, error)) {
            if (!error.empty()) return error;
            char* end = nullptr;
            errno = 0;
            long port = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0 || port < 1 || port > 65535)
                return "not a port: \"" + value + "\"";
            args.port = static_cast<int>(port);
        } else if (option_value(argc, argv, i, "--dir", "-d", value, error)) {
            if (!error.empty()) return error;
            if (value.empty()) return "--dir wants a directory";
            args.directory = value;
        } else {
            return "unknown argument \"" + std::string(a) + "\"";
        }
    }
    return {};
}

// A directory for the tree must be new or empty: the server's files go straight into it, and
// nothing that was there before may be mixed with them or taken for them.
std::string check_directory(const fs::path& dir) {
    std::error_code ec;
    fs::file_status st = fs::status(dir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return dir.string() + ": " + ec.message();
    if (!fs::exists(st)) return {};
    if (!fs::is_directory(st)) return dir.string() + " is not a directory";
    fs::directory_iterator it(dir, ec);
    if (ec) return dir.string() + ": " + ec.message();
    if (it != fs::directory_iterator())
        return dir.string() + " is not empty: give a new or an empty directory for the tree";
    return {};
}

// Started by root, innd and its helpers run as news: the first directory on the way to the tree
// that news may not enter (by its mode bits), for the message of a start that failed there.
std::string closed_to_news(const fs::path& dir) {
    const passwd* news = ::getpwnam("news");
    if (::geteuid() != 0 || !news) return {};
    std::error_code ec;
    fs::path full = fs::absolute(dir, ec);
    if (ec) return {};
    fs::path at;
    for (const fs::path& part : full) {
        at /= part;
        struct stat st {};
        if (::stat(at.c_str(), &st) != 0) break;  // what is missing now, innd's start made
        bool open = (st.st_mode & S_IXOTH) ||
                    (st.st_uid == news->pw_uid && (st.st_mode & S_IXUSR)) ||
                    (st.st_gid == news->pw_gid && (st.st_mode & S_IXGRP));
        if (!open) return at.string();
    }
    return {};
}

// A start that failed in a directory that was new or empty leaves it as it was.
void undo_tree(const fs::path& dir, bool made) {
    std::error_code ec;
    if (made) {
        fs::remove_all(dir, ec);
        return;
    }
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        fs::remove_all(it->path(), ec);
}

// Written by the signal handler, read by the loop that waits.
int signal_pipe[2] = {-1, -1};

void on_signal(int) {
    int saved = errno;
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(signal_pipe[1], &c, 1);
    errno = saved;
}

// The stop signals wake the loop through the pipe. Handlers, not a blocked mask: INN's programs
// started from here must not inherit SIGTERM held back, and exec gives them the default
// handlers again.
bool catch_stop_signals() {
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        if (::sigaction(s, &sa, nullptr) != 0) return false;
    return true;
}

enum class stop_reason { signal, end_of_input, innd_ended };

// Waits for a stop signal, the end of standard input (what comes before it is thrown away) or
// innd's end, whichever is first.
stop_reason wait_for_stop(pid_t innd) {
    bool watch_input = true;
    for (;;) {
        pollfd fds[2] = {{signal_pipe[0], POLLIN, 0}, {0, POLLIN, 0}};
        int r = ::poll(fds, watch_input ? 2 : 1, 500);
        if (r < 0 && errno != EINTR) {
            std::fprintf(stderr, "%s: poll: %s\n", program_name, std::strerror(errno));
            return stop_reason::signal;
        }
        if (r > 0 && (fds[0].revents & POLLIN)) return stop_reason::signal;
        if (r > 0 && watch_input && fds[1].revents) {
            // A closed descriptor is no input that could end: only the signals stop the server.
            if (fds[1].revents & POLLNVAL) {
                watch_input = false;
                continue;
            }
            char buf[4096];
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n == 0) return stop_reason::end_of_input;
            // A terminal that has gone (EIO) ends the input as well.
            if (n < 0 && errno != EINTR && errno != EAGAIN) return stop_reason::end_of_input;
        }
        // Looked at without reaping it: the server's stop() waits for it itself.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(innd), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == innd)
            return stop_reason::innd_ended;
    }
}

int run(const arguments& args) {
    if (std::string why = inn_unavailable(); !why.empty()) {
        std::fprintf(stderr, "%s: INN cannot run here: %s\n", program_name, why.c_str());
        if (::geteuid() != 0)
            std::fprintf(stderr, "%s: innd runs only as root or as news: start this with sudo\n",
                         program_name);
        return 1;
    }
    if (!args.directory.empty())
        if (std::string why = check_directory(args.directory); !why.empty()) {
            std::fprintf(stderr, "%s: %s\n", program_name, why.c_str());
            return 1;
        }
    if (!catch_stop_signals()) {
        std::fprintf(stderr, "%s: cannot catch the stop signals: %s\n", program_name,
                     std::strerror(errno));
        return 1;
    }

    inn_options options;
    options.port = args.port;
    options.directory = args.directory;
    options.expected_articles = 100;
    std::string version;
    std::error_code ec;
    bool made_directory = !args.directory.empty() && !fs::exists(args.directory, ec);
    try {
        inn_server inn(options);
        inn.newgroup(group_name);
        std::vector<std::string> articles;
        for (const sample_article& a : sample_articles)
            articles.push_back(article_text(a));
        feed_result fed = inn.feed(articles);
        if (fed.accepted != static_cast<long>(articles.size())) {
            std::string why = "the server took " + std::to_string(fed.accepted) + " of " +
                              std::to_string(articles.size()) + " articles";
            for (const std::string& r : fed.refused)
                why += "\n  " + r;
            throw inn_error(why + "\n" + inn.log_tail());
        }
        inn.wait_for(group_name, static_cast<long>(articles.size()));
        version = inn_version(nntp_client(inn.port()).greeting().status);

        std::printf("News server for the sample on 127.0.0.1:%d (INN %s); stop it with Ctrl-C.\n",
                    inn.port(), version.c_str());
        std::fflush(stdout);

        stop_reason why = wait_for_stop(inn.pid());
        if (why == stop_reason::innd_ended) {
            std::string log = inn.log_tail();
            inn.stop();
            std::fprintf(stderr, "%s: innd ended by itself:\n%s", program_name, log.c_str());
            return 1;
        }
        inn.stop();
    } catch (const std::exception& e) {
        // inn_error, and std::filesystem's errors of making the tree.
        std::fprintf(stderr, "%s: the news server did not start: %s\n", program_name, e.what());
        if (!args.directory.empty()) {
            if (std::string closed = closed_to_news(args.directory); !closed.empty())
                std::fprintf(stderr,
                             "%s: innd runs as the user news, who may not enter %s: give a "
                             "directory that news can reach\n",
                             program_name, closed.c_str());
            undo_tree(args.directory, made_directory);
        }
        return 1;
    }
    std::printf("News server stopped.\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    arguments args;
    bool help = false;
    if (std::string error = parse(argc, argv, args, help); !error.empty()) {
        std::fprintf(stderr, "%s: %s\n%s", program_name, error.c_str(), usage);
        return 2;
    }
    if (help) {
        std::fputs(usage, stdout);
        return 0;
    }
    return run(args);
}
