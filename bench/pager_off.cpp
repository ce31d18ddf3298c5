// Pager-off output benchmark: a 1 MB text shown to a remote caller whose pager is off, timed from
// the Enter of `welcome` until the prompt after the text, against `cat` of the same file drained
// from the same kind of pty. Goal: at most one and a half times as long as cat.
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pty_run.h"

namespace fs = std::filesystem;
using namespace kestle::bench;

namespace {

constexpr double goal_ratio = 1.5;
constexpr double timeout_s = 20.0;
constexpr std::size_t text_size = 1 << 20;
constexpr std::string_view prompt = "(?=help!) -> ";
constexpr std::string_view last_line = "This is the last line of the long welcome text.";

// Plain lines of ordinary length: words from a small list, lines of 40 to 76 characters, no
// tildes, tabs or form feeds, and never the word of the pager prompt: if the pager comes on, the
// output quoted by the time-out shows it plainly.
std::string long_text() {
    static constexpr std::string_view words[] = {
        "the",     "caller", "reads",    "a",     "forum",  "of",    "local",   "news",
        "and",     "mail",   "while",    "modem", "lines",  "carry", "long",    "files",
        "to",      "every",  "node",     "on",    "system", "board", "message", "reply",
        "posted",  "by",     "sysop",    "late",  "at",     "night", "with",    "quiet",
        "text",    "screen", "terminal", "speed", "bits",   "per",   "second",  "old",
        "friends", "share",  "their",    "notes", "here",   "again", "today",   "tomorrow"};
    std::uint32_t state = 2463534242u;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    std::string text;
    text.reserve(text_size + 128);
    while (text.size() + last_line.size() + 1 < text_size - 80) {
        std::size_t width = 40 + next() % 37;
        std::string line;
        while (line.size() < width) {
            std::string_view w = words[next() % std::size(words)];
            if (!line.empty() && line.size() + 1 + w.size() > 76) break;
            if (!line.empty()) line.push_back(' ');
            line += w;
        }
        line.front() = static_cast<char>(line.front() - 'a' + 'A');
        text += line;
        text += ".\n";
    }
    // A rule of dashes fills the text up to the size exactly, then the last line.
    std::size_t fill = text_size - text.size() - last_line.size() - 2;
    text += std::string(fill, '-');
    text += "\n";
    text += last_line;
    text += "\n";
    return text;
}

struct options {
    int repeat = 11;
    int warmup = 1;
    bool verbose = false;
    // Words put before the kestle command, to look at where its time goes (perf record --,
    // strace -c -o FILE); the figures are then not comparable.
    std::vector<std::string> wrap;
};

options parse_options(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--repeat" && i + 1 < argc)
            o.repeat = std::clamp(std::atoi(argv[++i]), 1, 200);  // a call holds 255 commands
        else if (a == "--verbose")
            o.verbose = true;
        else if (a == "--wrap" && i + 1 < argc)
            o.wrap.push_back(argv[++i]);
        else
            throw bench_error("usage: bench_pager_off [--repeat N] [--verbose] [--wrap WORD]...");
    }
    return o;
}

// One showing of the text: from the Enter until the prompt that follows the text's last line.
double time_welcome(pty_process& k, std::size_t expected_bytes) {
    k.forget();
    double start = now_ms();
    k.send("welcome\r");
    k.wait_for(last_line, timeout_s);
    double end = k.wait_for(prompt, timeout_s);
    if (k.bytes_read() < expected_bytes)
        throw bench_error("kestle sent " + std::to_string(k.bytes_read()) +
                          " bytes for a text of " + std::to_string(expected_bytes));
    return end - start;
}

double time_cat(const fs::path& file, std::size_t expected_bytes) {
    pty_process p({{"cat", file.string()}, {}});
    double end = p.drain_to_eof(timeout_s);
    int status = p.stop(2000);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw bench_error("cat failed");
    if (p.bytes_read() < expected_bytes)
        throw bench_error("cat sent " + std::to_string(p.bytes_read()) + " bytes for a text of " +
                          std::to_string(expected_bytes));
    return end - p.started_ms();
}

int run(const options& o) {
    temp_dir tmp;
    fs::path tree = tmp.path() / "tree";
    if (run_quietly(
            {KESTLE_SETUP_BINARY, "sample", KESTLE_SOURCE_DIR "/share/sample", tree.string()}))
        throw bench_error("kestle-setup could not install the sample tree");
    // The caller of the call: an account without a password, logged in by name.
    if (run_quietly({KESTLE_SETUP_BINARY, "add", (tree / "static").string(), "guest"}))
        throw bench_error("kestle-setup could not add the caller's account");

    std::string text = long_text();
    fs::path big = tmp.path() / "long.txt";
    write_file(big, text);
    // On the terminal every line feed arrives with its carriage return.
    std::size_t on_screen = as_terminal_text(text).size();

    // A preset user on a handed-over line: no entry text, no login prompt. The console is
    // detached, so its copy of the output goes nowhere.
    std::vector<std::string> command = o.wrap;
    for (const char* w : {KESTLE_BINARY, "online", "38400", "guest"})
        command.emplace_back(w);
    pty_process k({command, {{"KESTLE", (tree / "static").string()}}, true});
    k.wait_for(prompt, 10);
    k.send("term slow\r");
    k.wait_for(prompt, 10);
    // The welcome text was shown, short, at login; now the command shows the long one.
    fs::path welcome = tree / "kestle" / "text" / "welcome";
    write_file(welcome.string() + ".new", text);
    fs::rename(welcome.string() + ".new", welcome);

    paired_times t = time_in_turns(
        o.warmup, o.repeat, o.verbose, 1, [&] { return time_welcome(k, on_screen); },
        [&] { return time_cat(big, on_screen); });
    std::vector<double>& kestle_ms = t.kestle;
    std::vector<double>& cat_ms = t.reference;
    k.forget();
    k.send("bye\r");
    int status = k.stop(5000);
    if (o.verbose)
        std::fprintf(stderr, "  %zu bytes of text, %zu on the terminal; kestle ended with %d\n",
                     text.size(), on_screen, WIFEXITED(status) ? WEXITSTATUS(status) : -1);

    double km = median(kestle_ms), cm = median(cat_ms);
    double ratio = km / cm;
    std::printf("pager-off output: kestle %.1f ms, cat %.1f ms, ratio %.2f (goal <= %g%s)\n", km,
                cm, ratio, goal_ratio, ratio <= goal_ratio ? "" : ", missed");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    install_interrupt_handlers();
    try {
        return run(parse_options(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pager-off output: %s\n", e.what());
        return 1;
    }
}
