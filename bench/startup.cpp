// Start-up benchmark: `kestle local` on an 80x25 pty with a static file that sets every keyword,
// timed from fork until the last line of the entry text has been read, against `cat` of the same
// entry text on the same kind of pty. Goal: at most three times as long as cat.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/static_file.h"
#include "pty_run.h"

namespace fs = std::filesystem;
using namespace kestle::bench;

namespace {

constexpr double goal_ratio = 3.0;
constexpr double timeout_s = 10.0;

// One value for every keyword that is not obsolete, as a sysop would write them; "@TREE@" stands
// for the installed tree. Values lose their trailing blanks when read, so the templates that end
// in one are written without it. The four obsolete keywords end the program when read, so they
// are left out; main() checks this list against the program's own keyword table.
struct keyword_value {
    const char* keyword;
    const char* value;
};
constexpr keyword_value static_values[] = {
    {"alias", "sample sample.example.org"},
    {"alter", "Subject Keywords Summary"},
    {"answer", "AT A"},
    {"ask", "Cc Bcc"},
    {"auto-ata", "ATA"},
    {"auto-login", "yes"},
    {"backbone", "example.org"},
    {"bar", "%! %c %A (%W) <%a> %@ %# %?"},
    {"beeps", "3"},
    {"bin", "@TREE@/kestle/bin"},
    {"boardname", "%B"},
    {"buflines", "256"},
    {"calls", "9 9 9 9 9 9 9 9 9 9"},
    {"channel", "bench"},
    {"charsize", "8"},
    {"chat_ok", "1"},
    {"ch_level", "9"},
    {"ch_name", "5"},
    {"ch_rank", "5"},
    {"clock", "24"},
    {"colors", "7 15 112"},
    {"comment", "A caller of the sample system"},
    {"cookie_ok", "2"},
    {"cron", "20"},
    {"debug", "nntp tcp"},
    {"device", "1"},
    {"disable", "poof"},
    {"disks", "@TREE@/files"},
    {"DL_slow", "1200"},
    {"driver", "FOSSIL"},
    {"echo", "con:@TREE@/kestle/admin/echo"},
    {"error", "Monkey + Typewriter = %i.%|"},
    {"exit", "0"},
    {"fail", "100"},
    {"fax", "FAX"},
    {"files", "@TREE@/files"},
    {"fileinfo", "@files"},
    {"fileprom", "(>"},
    {"finger_ok", "-10"},
    {"forums", "forums"},
    {"general", "general"},
    {"gratis", "50"},
    {"ignore", "Path Xref Lines"},
    {"initialize", "ATZ"},
    {"journal_ok", "3"},
    {"listmail", "Subject"},
    {"locked", "38400"},
    {"logger", "@TREE@/kestle/admin/logger"},
    {"login", "%|Login or NEW:"},
    {"mail", "%A (%W)"},
    {"mails", "3 5 5 8 8 8 8 8 8 8"},
    {"mail_ok", "1"},
    {"maxfiles", "10"},
    {"maxquote", "150"},
    {"multitask", "none"},
    {"netmail", "%A@%n (%W)"},
    {"netmail_ok", "3"},
    {"netnews", "%A@%n (%W)"},
    {"new", "new"},
    {"news", "%A (%W)"},
    {"newscan", "^Qs>^"},
    {"newscan_end", "^Qs>^ Post here?"},
    {"nntp", "127.0.0.1"},
    {"nntp_timeout", "30"},
    {"nntp_tls", "auto"},
    {"nntp_ca", "/etc/ssl/certs"},
    {"nntp_user", "kestle"},
    {"nntp_password_file", "@TREE@/kestle/system/nntp.pass"},
    {"nntp_plain_auth", "0"},
    {"node", "sample"},
    {"numlist", "20"},
    {"offhook", "ATH1"},
    {"organ", "The Kestle sample system"},
    {"outbox", "@TREE@/spool/outbox"},
    {"pathwidth", "8"},
    {"plan_ok", "1"},
    {"poof_ok", "9"},
    {"posts", "0 3 3 3 3 4 4 5 6 9"},
    {"prompt", "%B%|%T (?=help!) ->"},
    {"queued", "1"},
    {"quit", "80"},
    {"quote", ">"},
    {"ratios", "8 8 8 8 8 8 8 8 8 8"},
    {"replyto", "%A@%n"},
    {"scan", "[^RET^] %[-%], ^Q^uit:"},
    {"scan_end", "^P^ost, ^T^itles, [%[-%]] ^Q^uit:"},
    {"slow", "300"},
    {"speed", "2400"},
    {"spool", "@TREE@/spool"},
    {"timeout", "450"},
    {"times", "45 50 55 60 65 70 75 80 85 90"},
    {"timezone", "GMT 0 BST"},
    {"UL_slow", "1200"},
    {"uploads", "@TREE@/uploads"},
    {"user", "@TREE@/user"},
    {"uucpfrom", "%A"},
    {"uucpname", "sample"},
    {"video", "ANSI"},
    {"kestle", "@TREE@/kestle"},
    {"wordwrap", "72"},
};

struct static_file_text {
    std::string text;
    std::size_t keywords = 0, obsolete_left_out = 0;
};

// The static file, in the order of the program's keyword table, with every row that is not
// obsolete set. A keyword missing here or one the program does not know stops the benchmark, so
// the file keeps setting all of them as the table changes.
static_file_text full_static_file(const std::string& tree) {
    for (const auto& kv : static_values) {
        const auto* item = kestle::config::find_static_item(kv.keyword);
        if (!item || item->keyword != kv.keyword)
            throw bench_error(std::string("the program has no keyword ") + kv.keyword);
        if (item->flags & kestle::config::item_obsolete)
            throw bench_error(std::string("keyword ") + kv.keyword + " is obsolete");
    }
    static_file_text f;
    f.text =
        "# Every keyword of the static file with a valid value, for the start-up benchmark.\n"
        "# The obsolete keywords end the program when read, so they are left out.\n";
    for (const auto& item : kestle::config::static_items()) {
        if (item.flags & kestle::config::item_obsolete) {
            ++f.obsolete_left_out;
            continue;
        }
        const keyword_value* found = nullptr;
        for (const auto& kv : static_values)
            if (item.keyword == kv.keyword) found = &kv;
        if (!found)
            throw bench_error("no benchmark value for keyword " + std::string(item.keyword));
        std::string value = found->value;
        for (std::size_t at = value.find("@TREE@"); at != std::string::npos;
             at = value.find("@TREE@", at + tree.size()))
            value.replace(at, 6, tree);
        f.text += std::string(item.keyword) + ": " + value + "\n";
        ++f.keywords;
    }
    return f;
}

// The bytes that end the entry text on the terminal: from its last line with text to the end.
std::string entry_text_end(const std::string& entry) {
    std::size_t end = entry.find_last_not_of("\r\n");
    if (end == std::string::npos) throw bench_error("the entry text is empty");
    std::size_t start = entry.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    std::string tail = entry.substr(start);
    if (tail.find_first_of("~\t\f") != std::string::npos)
        throw bench_error("the last line of the entry text has codes, tabs or form feeds");
    return as_terminal_text(tail);
}

struct options {
    int repeat = 41;
    int warmup = 3;
    bool verbose = false;
};

options parse_options(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--repeat" && i + 1 < argc)
            o.repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--verbose")
            o.verbose = true;
        else
            throw bench_error("usage: bench_startup [--repeat N] [--verbose]");
    }
    return o;
}

double time_kestle(const fs::path& static_file, const std::string& marker) {
    pty_process p({{KESTLE_BINARY, "local"}, {{"KESTLE", static_file.string()}}});
    double t = p.wait_for(marker, timeout_s) - p.started_ms();
    // Start-up reports its complaints on the console, which here is the same terminal.
    if (p.received().find("kestle -- ") != std::string::npos)
        throw bench_error("kestle complained at start-up: " + p.tail());
    p.stop();
    return t;
}

double time_cat(const fs::path& entry, const std::string& marker) {
    pty_process p({{"cat", entry.string()}, {}});
    double t = p.wait_for(marker, timeout_s) - p.started_ms();
    p.drain_to_eof(timeout_s);
    int status = p.stop(2000);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw bench_error("cat failed");
    return t;
}

int run(const options& o) {
    temp_dir tmp;
    fs::path tree = tmp.path() / "tree";
    if (run_quietly(
            {KESTLE_SETUP_BINARY, "sample", KESTLE_SOURCE_DIR "/share/sample", tree.string()}))
        throw bench_error("kestle-setup could not install the sample tree");
    for (const char* dir : {"files", "uploads"})
        fs::create_directories(tree / dir);

    static_file_text sf = full_static_file(tree.string());
    fs::path static_file = tmp.path() / "static";
    write_file(static_file, sf.text);

    fs::path entry = tree / "kestle" / "text" / "entry";
    std::string marker = entry_text_end(read_file(entry));

    paired_times t = time_in_turns(
        o.warmup, o.repeat, o.verbose, 3, [&] { return time_kestle(static_file, marker); },
        [&] { return time_cat(entry, marker); });
    std::vector<double>& kestle_ms = t.kestle;
    std::vector<double>& cat_ms = t.reference;

    double k = median(kestle_ms), c = median(cat_ms);
    double ratio = k / c;
    if (o.verbose)
        std::fprintf(stderr, "  %zu keywords set, %zu obsolete left out; %d runs each, medians\n",
                     sf.keywords, sf.obsolete_left_out, o.repeat);
    std::printf("startup: kestle %.2f ms, cat %.2f ms, ratio %.2f (goal <= %g%s)\n", k, c, ratio,
                goal_ratio, ratio <= goal_ratio ? "" : ", missed");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    install_interrupt_handlers();
    try {
        return run(parse_options(argc, argv));
    } catch (const bench_error& e) {
        std::fprintf(stderr, "startup: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "startup: %s\n", e.what());
        return 1;
    }
}
