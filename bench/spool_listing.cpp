// Spool listing benchmark: a node entering a USENET forum of the local spool (selecting it,
// installing its news source, fetching its range) and listing the subjects of its last 20
// articles, and listing the subjects of all its articles, with the spool's index made and at
// rest. The reference is a news server answering GROUP and XHDR over the same articles on a
// connection already open; goal: (a) within the reference's time at 1,000 and at 100,000
// articles, with no walk of the spool directory on that path, (b) within 1.5 times the
// reference's at 100,000.
//
// The spools are made in a temporary directory with the headers of real Usenet articles. The
// caller is remote on a line that throws away what it is sent, so that every line is formatted
// and sent as to a caller; the console is one that shows nothing.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_node.h"
#include "messages/context.h"
#include "messages/forums.h"
#include "messages/news_source.h"
#include "messages/spool_index.h"
#include "node/node.h"
#include "pty_run.h"
#include "system/platform/console.h"
#include "system/platform/line.h"
#include "users/user_record.h"

namespace fs = std::filesystem;
using namespace kestle::bench;
namespace messages = kestle::messages;

namespace {

constexpr double goal_enter = 1.0;  // (a): within the reference's time
constexpr double goal_list = 1.5;   // (b): within 1.5 times the reference's time
constexpr std::size_t listed_last = 20;

struct options {
    int repeat = 201;
    int list_repeat = 5;
    bool small = true, large = true;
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
        else if (a == "--only" && i + 1 < argc) {
            std::string_view which = argv[++i];
            o.small = which == "1000";
            o.large = which == "100000";
        } else
            throw bench_error(
                "usage: bench_spool_listing [--repeat N] [--only 1000|100000] [--verbose]");
    }
    return o;
}

double now_us() {
    return std::chrono::duration<double, std::micro>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The reference figures: a news server on the same articles, GROUP and then XHDR Subject of
// the last 20 (a) or of all of them (b), on a connection already open. The INN reference is
// built apart; until its figures are filled in here, the ones measured on INN beforehand (on
// 100,000 articles) stand, and the output says so.
struct reference_figure {
    double ms = 0;
    bool measured = false;  // false: measured beforehand, not in this run
    bool known = false;
};

reference_figure reference_ms(char which, std::size_t articles) {
    if (which == 'a') return {0.22, false, true};  // INN's, taken for either size
    if (which == 'b' && articles == 100000) return {295.0, false, true};
    return {};
}

// A console that shows nothing and has no keyboard.
class null_console final : public kestle::platform::console {
  public:
    void write(std::string_view) override {}
    void flush() override {}
    int column() const override { return 0; }
    int columns() const override { return 80; }
    int rows() const override { return 25; }
    bool is_screen() const override { return false; }
    void show_status(std::string_view) override {}
    void clear() override {}
    void set_attribute(int) override {}
    void clear_window(int, int, int, int, int) override {}
    void move_cursor(int, int) override {}
    void save_cursor() override {}
    void restore_cursor() override {}
    void write_cp437(unsigned char) override {}
    bool has_keyboard() const override { return false; }
    int poll_key() override { return -1; }
    int peek_key() override { return -1; }
    bool keyboard_closed() const override { return false; }
    int input_fd() const override { return -1; }
};

// A caller's line that takes everything and types nothing; it counts what it was sent.
class null_line final : public kestle::platform::line_port {
  public:
    std::size_t bytes = 0;
    void open() override {}
    int set_speed(unsigned) override { return 1; }
    int get_char() override { return -1; }
    void put_char(unsigned char) override { ++bytes; }
    void put_bytes(std::string_view b) override { bytes += b.size(); }
    void dtr_on() override {}
    void dtr_off() override {}
    bool carrier() override { return true; }
    bool char_ready() override { return false; }
    int peek_char() override { return -1; }
    void close() override {}
};

const char* const first_names[] = {"Alice", "Bob", "Carol", "Dave", "Eve", "Frank", "Grace"};
const char* const topics[] = {"segment registers in real mode",
                              "TSR programs and interrupt 2Fh",
                              "the best modem for a BBS",
                              "Borland vs. Microsoft C",
                              "EMS or XMS for a disk cache",
                              "FOSSIL drivers",
                              "a question about int 21h function 4Bh"};

// An article as a news server stores it.
std::string article_text(const std::string& group, std::size_t number) {
    char text[1024];
    const char* who = first_names[number % 7];
    const char* topic = topics[(number / 7) % 7];
    int n =
        std::snprintf(text, sizeof text,
                      "Path: news.example.net!feeder.example.org!border.example.com!not-for-mail\n"
                      "From: %s Example <%s%zu@example.org>\n"
                      "Newsgroups: %s\n"
                      "Subject: %s%s (%zu)\n"
                      "Message-ID: <%zu.%zu@news.example.net>\n"
                      "Date: Mon, %02zu Jun 2024 %02zu:%02zu:%02zu GMT\n"
                      "Lines: 3\n"
                      "\n"
                      "I have been looking at %s for a while now.\n"
                      "Does anybody here have experience with it?\n"
                      "-- \n%s\n",
                      who, who, number, group.c_str(), number % 3 ? "Re: " : "", topic, number,
                      number, number * 7919 % 100000, 1 + number % 28, number % 24, number % 60,
                      (number * 7) % 60, topic, who);
    return std::string(text, static_cast<std::size_t>(n));
}

struct forum_spool {
    std::string name;
    std::size_t articles;
};

struct figures {
    double enter_loaded_us = 0;     // from another forum: the index taken from its file
    double enter_in_memory_us = 0;  // again in the same forum: the index still in memory
    long scans_on_path = 0;
    double list_all_ms = 0;
    double list_unchecked_ms = 0;  // without looking at each article's file
    std::size_t list_bytes = 0;
    double build_s = 0;
};

class bench_run {
  public:
    bench_run(const fs::path& tree, const fs::path& spool)
        : bn_(tree / "static"), n_(bn_.get()), spool_(spool) {
        n_.console = std::make_unique<null_console>();
        auto line = std::make_unique<null_line>();
        line_ = line.get();
        n_.line.port = std::move(line);
        n_.line.kind = 2;
        n_.line.open = true;
        n_.call.local_call = 0;
        n_.call.port_idle = 0;
        n_.call.connect_speed = 38400;
        kestle::users::user_record u;
        u.name = "bench";
        kestle::users::set_flag(u, kestle::users::flag::no_pager, 1);
        n_.call.current_user = u;
        n_.out.lines_per_page = 24;
        n_.cfg.pathwidth = 64;
    }

    kestle::node& node() { return n_; }
    null_line& line() { return *line_; }

    void add_forums(const std::vector<forum_spool>& forums) {
        kestle::config::forum_set set;
        set.defaults.name = "bench";
        for (const forum_spool& f : forums) {
            kestle::config::forum_entry e;
            e.name = f.name;
            e.type = kestle::config::forum_usenet;
            e.base_dir = spool_.string();
            set.forums.push_back(e);
        }
        n_.msg.forums.sets.push_back(set);
    }

    // Selects the forum as a caller's command does: its news source installed and opened, its
    // range fetched.
    void enter(const std::string& name) {
        if (messages::select_forum(n_, name)) return;
        // The forum table's own selection is not in this build: the same steps by hand.
        auto& s = n_.msg.forums;
        for (std::size_t i = 0; i < s.sets.size(); ++i)
            for (std::size_t j = 0; j < s.sets[i].forums.size(); ++j)
                if (s.sets[i].forums[j].name == name) {
                    s.current_set = static_cast<int>(i);
                    s.current_forum = static_cast<int>(j);
                }
        if (messages::install_news_source(n_) < 0) throw bench_error("cannot open " + name);
        s.ops->news_range(n_);
    }

    void list(std::int32_t first, std::int32_t last) {
        n_.msg.forums.ops->news_list(n_, "Subject", first, last);
    }

  private:
    bench_node bn_;
    kestle::node& n_;
    fs::path spool_;
    null_line* line_ = nullptr;
};

void make_spool(const fs::path& spool, const forum_spool& f) {
    fs::path dir = spool;
    std::string group = f.name;
    std::replace(group.begin(), group.end(), '.', '/');
    dir /= group;
    fs::create_directories(dir);
    for (std::size_t i = 1; i <= f.articles; ++i)
        write_file(dir / std::to_string(i), article_text(f.name, i));
}

figures measure(bench_run& r, const forum_spool& f, const options& o) {
    figures out;
    kestle::node& n = r.node();
    auto& counters = n.msg.spool_index.counters;
    // The index is made once the spool is at rest, as it is for a spool the news transport
    // filled a while ago; then it is written and taken from its file by every later visit.
    std::this_thread::sleep_for(std::chrono::nanoseconds(n.msg.spool_index.racy_margin_ns) +
                                std::chrono::milliseconds(200));
    double t0 = now_us();
    r.enter(f.name);
    out.build_s = (now_us() - t0) / 1e6;
    if (counters.index_writes == 0)
        throw bench_error("the index of " + f.name + " was not written");
    const auto* forum = n.msg.forums.current();
    if (forum->high != static_cast<std::int32_t>(f.articles))
        throw bench_error("the range of " + f.name + " is wrong");

    auto last_twenty = [&] {
        const auto* cur = n.msg.forums.current();
        r.list(cur->high - static_cast<std::int32_t>(listed_last) + 1, cur->high);
    };
    std::size_t expected_bytes = 0;
    {
        std::size_t before = r.line().bytes;
        last_twenty();
        expected_bytes = r.line().bytes - before;
        if (expected_bytes < listed_last * 10) throw bench_error("the listing sent too little");
    }

    // One round untimed: the other forum's index is made and written too.
    r.enter("bench.other");
    r.enter(f.name);
    last_twenty();
    std::vector<double> loaded, in_memory;
    long scans_before = counters.directory_scans;
    for (int i = 0; i < o.repeat && !interrupted(); ++i) {
        r.enter("bench.other");  // elsewhere first: the forum's index is not in memory
        std::size_t before = r.line().bytes;
        double a = now_us();
        r.enter(f.name);
        last_twenty();
        double b = now_us();
        r.enter(f.name);  // the same forum again: its index still in memory
        last_twenty();
        double c = now_us();
        if (r.line().bytes - before != 2 * expected_bytes)
            throw bench_error("the listing of the last 20 changed");
        loaded.push_back(b - a);
        in_memory.push_back(c - b);
    }
    out.scans_on_path = counters.directory_scans - scans_before;
    out.enter_loaded_us = median(loaded);
    out.enter_in_memory_us = median(in_memory);

    std::vector<double> all;
    for (int i = 0; i < o.list_repeat && !interrupted(); ++i) {
        r.enter(f.name);
        const auto* cur = n.msg.forums.current();
        std::size_t before = r.line().bytes;
        double a = now_us();
        r.list(cur->low, cur->high);
        double b = now_us();
        out.list_bytes = r.line().bytes - before;
        all.push_back((b - a) / 1000);
    }
    if (interrupted()) throw bench_error("interrupted");
    out.list_all_ms = median(all);
    if (o.verbose) {
        // What the look at each listed article's file costs.
        n.msg.spool_index.check_article_files = false;
        std::vector<double> unchecked;
        for (int i = 0; i < o.list_repeat && !interrupted(); ++i) {
            const auto* cur = n.msg.forums.current();
            double a = now_us();
            r.list(cur->low, cur->high);
            unchecked.push_back((now_us() - a) / 1000);
        }
        n.msg.spool_index.check_article_files = true;
        out.list_unchecked_ms = median(unchecked);
    }
    return out;
}

int run(const options& o) {
    temp_dir tmp;
    fs::path tree = tmp.path() / "tree";
    if (run_quietly(
            {KESTLE_SETUP_BINARY, "sample", KESTLE_SOURCE_DIR "/share/sample", tree.string()}))
        throw bench_error("kestle-setup could not install the sample tree");
    fs::path spool = tmp.path() / "spool";
    std::vector<forum_spool> forums = {{"bench.other", 1}};
    if (o.small) forums.push_back({"bench.small", 1000});
    if (o.large) forums.push_back({"bench.large", 100000});
    double made = now_us();
    for (const forum_spool& f : forums)
        make_spool(spool, f);
    if (o.verbose) std::fprintf(stderr, "  spools made in %.1f s\n", (now_us() - made) / 1e6);

    bench_run r(tree, spool);
    r.add_forums(forums);
    r.enter("bench.other");

    int status = 0;
    for (const forum_spool& f : forums) {
        if (f.name == "bench.other") continue;
        figures m = measure(r, f, o);
        reference_figure ra = reference_ms('a', f.articles);
        reference_figure rb = reference_ms('b', f.articles);
        const char* label_a = ra.measured ? "INN" : "INN measured beforehand, not run here";
        const char* label_b = rb.measured ? "INN" : "INN measured beforehand, not run here";
        if (o.verbose)
            std::fprintf(stderr,
                         "  %s: index made in %.2f s; last 20 again in the same forum %.1f us;"
                         " the whole listing %zu bytes, %.1f ms without looking at the files\n",
                         f.name.c_str(), m.build_s, m.enter_in_memory_us, m.list_bytes,
                         m.list_unchecked_ms);
        double ms_a = m.enter_loaded_us / 1000;
        double ratio_a = ms_a / ra.ms;
        bool ok_a = ratio_a <= goal_enter && m.scans_on_path == 0;
        std::printf(
            "spool enter+last 20 (%zu articles): kestle %.3f ms, reference %.2f ms (%s), ratio "
            "%.2f, directory walks %ld (goal <= %g, no walks%s)\n",
            f.articles, ms_a, ra.ms, label_a, ratio_a, m.scans_on_path, goal_enter,
            ok_a ? "" : ", missed");
        if (rb.known) {
            double ratio_b = m.list_all_ms / rb.ms;
            std::printf(
                "spool list all subjects (%zu articles): kestle %.1f ms, reference %.1f ms (%s), "
                "ratio %.2f (goal <= %g%s)\n",
                f.articles, m.list_all_ms, rb.ms, label_b, ratio_b, goal_list,
                ratio_b <= goal_list ? "" : ", missed");
        } else {
            std::printf("spool list all subjects (%zu articles): kestle %.1f ms, no reference\n",
                        f.articles, m.list_all_ms);
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    install_interrupt_handlers();
    try {
        return run(parse_options(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "spool_listing: %s\n", e.what());
        return 1;
    }
}
