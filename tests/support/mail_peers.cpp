// The private exim and Taylor UUCP of the mail tests: their configurations, their queues read
// back through their own tools and spool files, and the programs run to their end.
#include "support/mail_peers.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;

std::string exim_program() {
    if (auto p = find_program("exim4")) return *p;
    if (auto p = find_program("exim")) return *p;
    return {};
}

bool same_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// A tool of a transport run to its end; its standard output, or an exception with what it said.
std::string run_tool(const std::vector<std::string>& argv) {
    program p{argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()), {}};
    program_run r = run_program(p);
    if (r.status != exit_status::exited(0)) {
        std::ostringstream why;
        why << argv.front();
        for (std::size_t i = 1; i < argv.size(); ++i)
            why << ' ' << argv[i];
        why << " ended with " << r.status << ": " << r.err << r.out;
        throw std::runtime_error(why.str());
    }
    return r.out;
}

// exim -Mvh: the spool's header file. After the sender, the time and the flag lines come "XX",
// the count of recipients not yet delivered, the recipients, an empty line, and the headers,
// each "<length><flag> Name: value" with continuation lines after it; a flag of "*" marks a
// header exim has dropped.
void read_spool_header(const std::string& text, queued_letter& l) {
    std::vector<std::string> lines = split_lines(text);
    std::size_t i = 0;
    for (; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.size() >= 2 && line.front() == '<' && line.back() == '>' && l.sender.empty() &&
            i <= 3)
            l.sender = line.substr(1, line.size() - 2);
        if (line == "XX") break;
    }
    i += 2;  // the count
    for (; i < lines.size() && !lines[i].empty(); ++i)
        l.recipients.push_back(lines[i]);
    bool dropped = false;
    for (++i; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            if (!dropped && !l.headers.empty()) l.headers.back() += "\n" + line;
            continue;
        }
        std::size_t digits = 0;
        while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])))
            ++digits;
        if (digits == 0 || line.size() < digits + 2 || line[digits + 1] != ' ') continue;
        dropped = line[digits] == '*';
        if (!dropped) l.headers.push_back(line.substr(digits + 2));
    }
    for (std::string& h : l.headers)
        while (!h.empty() && h.back() == '\n')
            h.pop_back();
}

}  // namespace

std::string mail_peers_unavailable() {
    if (::geteuid() != 0)
        return "the private exim and UUCP run only as root here (exim keeps its privilege for a "
               "configuration file of the test's own only when root runs it; uux runs as uucp "
               "on a spool the test hands over to uucp)";
    if (exim_program().empty()) return "exim is not installed (package exim4-daemon-light)";
    if (!find_program("uux") || !find_program("uustat"))
        return "Taylor UUCP is not installed (package uucp)";
    if (!::getpwnam("uucp")) return "there is no uucp user";
    return {};
}

bool mail_peers_required() {
    const char* e = std::getenv("KESTLE_REQUIRE_MTA");
    return e && *e && std::string_view(e) != "0";
}

std::string header_value(const queued_letter& l, std::string_view name) {
    for (const std::string& h : l.headers) {
        std::size_t colon = h.find(':');
        if (colon == std::string::npos || !same_nocase(std::string_view(h).substr(0, colon), name))
            continue;
        std::size_t from = colon + 1;
        while (from < h.size() && h[from] == ' ')
            ++from;
        return h.substr(from);
    }
    return {};
}

int header_count(const queued_letter& l, std::string_view name) {
    int count = 0;
    for (const std::string& h : l.headers) {
        std::size_t colon = h.find(':');
        if (colon != std::string::npos && same_nocase(std::string_view(h).substr(0, colon), name))
            ++count;
    }
    return count;
}

// ---- exim ----

private_exim::private_exim() : root_(dir_.path()), program_(exim_program()) {
    if (program_.empty()) throw std::runtime_error("exim is not installed");
    fs::create_directories(root_ / "spool");
    // Root runs everything (a configuration of the test's own keeps no other user's privilege),
    // every letter is accepted for any address and only queued, and the one transport, which
    // is never run, would deliver nothing if it were.
    write_file(configuration(),
               "# A private exim of the Kestle tests: every letter queued, none delivered.\n"
               "spool_directory = " +
                   (root_ / "spool").string() +
                   "\n"
                   "log_file_path = " +
                   (root_ / "log").string() +
                   "/%slog\n"
                   "primary_hostname = kestle.invalid\n"
                   "qualify_domain = kestle.invalid\n"
                   "exim_user = root\n"
                   "exim_group = root\n"
                   "never_users =\n"
                   "trusted_users = root\n"
                   "keep_environment =\n"
                   "queue_only = true\n"
                   "acl_not_smtp = take_everything\n"
                   "\n"
                   "begin acl\n"
                   "take_everything:\n"
                   "  accept\n"
                   "\n"
                   "begin routers\n"
                   "everything:\n"
                   "  driver = accept\n"
                   "  transport = nowhere\n"
                   "\n"
                   "begin transports\n"
                   "nowhere:\n"
                   "  driver = pipe\n"
                   "  command = /bin/false\n");
    fs::create_directories(root_ / "log");
}

private_exim::~private_exim() {
    for (pid_t pid : processes_under(root_))
        ::kill(pid, SIGKILL);
}

std::string private_exim::options() const {
    return "-C " + configuration().string() + " -odq";
}

environment private_exim::for_mail_out() const {
    return {{"KESTLE_SENDMAIL", program_}, {"KESTLE_SENDMAIL_OPTIONS", options()}};
}

std::string private_exim::exim(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{program_, "-C", configuration().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv);
}

std::vector<queued_letter> private_exim::queue() const {
    // -bp: a line "<age> <size> <id> <sender>" for each letter, its recipients indented below.
    std::vector<queued_letter> letters;
    for (const std::string& line : split_lines(exim({"-bp"}))) {
        std::vector<std::string> words = split_words(line);
        if (words.size() < 3 || line.rfind("          ", 0) == 0) continue;
        queued_letter l;
        l.id = words[2];
        read_spool_header(exim({"-Mvh", l.id}), l);
        std::string body = exim({"-Mvb", l.id});
        // The body file begins with a line naming it ("<id>-D").
        std::size_t first = body.find('\n');
        l.body = first == std::string::npos ? std::string() : body.substr(first + 1);
        letters.push_back(std::move(l));
    }
    return letters;
}

std::string private_exim::log() const {
    return read_file(root_ / "log" / "mainlog");
}

// ---- Taylor UUCP ----

private_uucp::private_uucp(std::string system) : root_(dir_.path()), system_(std::move(system)) {
    auto uux = find_program("uux");
    auto uustat = find_program("uustat");
    const passwd* uucp = ::getpwnam("uucp");
    if (!uux || !uustat || !uucp) throw std::runtime_error("Taylor UUCP is not installed");
    uux_ = *uux;
    uustat_ = *uustat;
    // uux and uustat run as uucp: they must reach the configuration, and the spool and the
    // public directory are uucp's.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    for (const char* d : {"spool", "public"}) {
        fs::create_directories(root_ / d);
        if (::chown((root_ / d).c_str(), uucp->pw_uid, uucp->pw_gid) != 0)
            throw std::runtime_error("cannot give " + (root_ / d).string() + " to uucp");
    }
    write_file(configuration(),
               "# A private Taylor UUCP of the Kestle tests: nothing is ever called.\n"
               "nodename kestle\n"
               "spool " +
                   (root_ / "spool").string() +
                   "\n"
                   "pubdir " +
                   (root_ / "public").string() +
                   "\n"
                   "logfile " +
                   (root_ / "spool" / "Log").string() +
                   "\n"
                   "statfile " +
                   (root_ / "spool" / "Stats").string() +
                   "\n"
                   "debugfile " +
                   (root_ / "spool" / "Debug").string() +
                   "\n"
                   "sysfile " +
                   (root_ / "sys").string() +
                   "\n"
                   "portfile " +
                   (root_ / "port").string() +
                   "\n"
                   "dialfile " +
                   (root_ / "dial").string() + "\n");
    // The one system: no port, no call time, and rmail the only command it may be asked for.
    write_file(root_ / "sys", "system " + system_ + "\ntime never\ncommands rmail\n");
    write_file(root_ / "port", "");
    write_file(root_ / "dial", "");
}

private_uucp::~private_uucp() {
    for (pid_t pid : processes_under(root_))
        ::kill(pid, SIGKILL);
}

std::string private_uucp::options() const {
    return "-I " + configuration().string();
}

environment private_uucp::for_mail_out() const {
    return {{"KESTLE_UUX", uux_}, {"KESTLE_UUX_OPTIONS", options()}};
}

std::vector<uucp_job> private_uucp::jobs() const {
    // The spool keeps a directory per system, holding its command files in C. and its data
    // files in D.; an execution job is a line "E <data> <remote data> <user> <options> <temp>
    // <mode> <notify> <size> <command and its arguments>".
    std::vector<uucp_job> jobs;
    const fs::path spool = root_ / "spool";
    for (const auto& sys : fs::directory_iterator(spool)) {
        if (!sys.is_directory() || !fs::exists(sys.path() / "C.")) continue;
        for (const auto& c : fs::directory_iterator(sys.path() / "C.")) {
            for (const std::string& line : split_lines(read_file(c.path()))) {
                std::vector<std::string> words = split_words(line);
                if (words.size() < 10 || words[0] != "E") continue;
                uucp_job j;
                j.system = sys.path().filename().string();
                for (std::size_t i = 9; i < words.size(); ++i)
                    j.command += (i > 9 ? " " : "") + words[i];
                j.input = read_file(sys.path() / "D." / words[1]);
                jobs.push_back(std::move(j));
            }
        }
    }
    return jobs;
}

std::string private_uucp::uustat() const {
    return run_tool({uustat_, "-I", configuration().string(), "-a"});
}

// ---- processes and programs ----

std::vector<pid_t> processes_under(const fs::path& dir) {
    std::vector<pid_t> found;
    const std::string name = dir.string();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string pid = e.path().filename().string();
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
        std::string cmdline = read_file(e.path() / "cmdline");
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        if (cmdline.find(name) != std::string::npos) found.push_back(std::stoi(pid));
    }
    return found;
}

program_run run_program(const program& p, const fs::path& input) {
    temp_dir scratch("kestle-run");
    const fs::path out = scratch.path() / "out", err = scratch.path() / "err";
    program_run r;
    r.status = run_without_terminal(p, input.empty() ? std::string("/dev/null") : input.string(),
                                    out.string(), err.string(), std::chrono::seconds(30));
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

}  // namespace kestle::testing
