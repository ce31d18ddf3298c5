// The sample system for the scenarios, and the paths of the programs under test.
#include "support/pty_sample.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#ifndef KESTLE_PROGRAM
#error "the build passes KESTLE_PROGRAM, KESTLE_SETUP_PROGRAM and KESTLE_SOURCE_DIR"
#endif

namespace fs = std::filesystem;

namespace kestle::testing {
namespace {

// Builds a throwaway installed system by running the setup program as a child process, then lets a
// test read, rewrite and break its files by paths relative to the system's root. The constructor
// needs its order: the work directory first, since a setup run puts its input and log there, then
// the installation, then the accounts added to it. Static file edits read the whole text, change
// it in memory and write it back. No file content is kept in the object, so a query sees what the
// program under test has written by then.
std::string read_whole(const fs::path& path) {
    return read_file(path);
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // A line ended by CR LF loses its CR too, so "a\r\nb" gives "a" and "b"; the last line
        // counts even without a newline.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // tolower is undefined for negative values, which bytes above 127 are where char is signed,
    // hence the casts.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The keyword a static file line sets, as the reader finds it; empty for comments and lines
// without a colon.
std::string_view keyword_of(std::string_view line) {
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == ' ' || line[0] == '\t')
        return {};
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view key = line.substr(0, colon);
    // The keyword ends at the first blank before the colon, so "level 9: x" gives "level".
    std::size_t blank = key.find_first_of(" \t");
    return blank == std::string_view::npos ? key : key.substr(0, blank);
}

}  // namespace

std::string kestle_program() {
    return KESTLE_PROGRAM;
}
std::string setup_program() {
    return KESTLE_SETUP_PROGRAM;
}
fs::path source_dir() {
    return KESTLE_SOURCE_DIR;
}

// Runs kestle-setup with its arguments, standard input from a text, output to a log file;
// throws with the log when it fails.
void sample_system::run_setup(const std::vector<std::string>& args, std::string_view input) const {
    std::string log = (work_ / "setup.log").string(), in = (work_ / "setup.in").string();
    write_file(in, input);
    std::vector<std::string> all = args;
    all.insert(all.begin(), setup_program());
    std::vector<char*> argv;
    // The pointers lead into the strings of all, which must stay unchanged until the spawn.
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order added, so 1 is already the log here. Both streams share one
    // file offset and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Without the retry, an interrupted wait would leave status at 0, which reads as a successful
    // exit.
    if (err == 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    if (err != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string why = err ? std::strerror(err) : read_whole(log);
        throw std::runtime_error("kestle-setup " + args.front() + " failed: " + why);
    }
}

sample_system::sample_system() : dir_("kestle-e2e") {
    work_ = dir_.path();
    root_ = work_ / "system";
    run_setup({"sample", (source_dir() / "share" / "sample").string(), root_.string()});
    // The callers the scenarios log in as: accounts without a password.
    for (const char* name : {"bob", "carol", "dave", "guest"})
        add_account(name);
}

void sample_system::add_account(const std::string& name, const std::vector<std::string>& options,
                                const std::string& password) const {
    std::vector<std::string> args = {"add", static_file().string(), name};
    args.insert(args.end(), options.begin(), options.end());
    // The password travels on standard input, ended by a newline, and so stays out of the argument
    // list.
    if (!password.empty()) args.push_back("--password-stdin");
    run_setup(args, password.empty() ? "" : password + "\n");
}

sample_system::~sample_system() = default;

program sample_system::kestle(std::vector<std::string> args) const {
    return program{kestle_program(), std::move(args), {{"KESTLE", static_file().string()}}};
}

std::string sample_system::read(const fs::path& relative) const {
    return read_whole(root_ / relative);
}

std::vector<std::string> sample_system::lines(const fs::path& relative) const {
    return split_lines(read(relative));
}

void sample_system::write(const fs::path& relative, std::string_view text) const {
    write_file(root_ / relative, text);
}

void sample_system::remove(const fs::path& relative) const {
    // fs::remove returns false when nothing was there; throwing stops a scenario that relies on
    // the removal from going on without it.
    if (!fs::remove(root_ / relative))
        throw std::runtime_error("nothing to remove at " + (root_ / relative).string());
}

int sample_system::remove_keyword(std::string_view keyword) const {
    std::string kept;
    int removed = 0;
    for (const auto& line : lines("static")) {
        if (same_word(keyword_of(line), keyword)) {
            ++removed;
            continue;
        }
        // Line ends were stripped by lines(), so each kept line gets a plain newline back.
        kept += line + "\n";
    }
    write("static", kept);
    return removed;
}

void sample_system::add_static_line(std::string_view line) const {
    std::string text = read("static");
    // A last line without its newline would otherwise run together with the new one.
    if (!text.empty() && text.back() != '\n') text += "\n";
    text += line;
    text += "\n";
    write("static", text);
}

std::vector<std::string> sample_system::callers_log() const {
    return lines("kestle/admin/callers");
}

long sample_system::call_number() const {
    auto l = lines("kestle/system/data");
    if (l.empty()) return -1;
    // strtol stops at the first character that is not part of the number, so "123 x" gives 123,
    // and a line without a number gives 0.
    return std::strtol(l[0].c_str(), nullptr, 10);
}

std::string callers_reason(std::string_view line) {
    // "10:15 bob done" gives "done"; a line without a blank comes back whole, and one that ends in
    // a blank gives an empty reason.
    std::size_t blank = line.find_last_of(' ');
    return std::string(blank == std::string_view::npos ? line : line.substr(blank + 1));
}

}  // namespace kestle::testing
