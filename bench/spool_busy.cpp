// Busy spool benchmark: a USENET forum of the local spool (3,000 and 100,000 articles) that a
// feed keeps adding to, one article between every two operations, and the same forum at rest.
// Per operation, a news_stat of an article that is there, a news_range and a listing of the
// subjects of the last 20, each with the spool's index and with the walk of the directory alone,
// timed in turns. Goal: on the busy forum the index never costs more than 1.2 times the walk;
// at rest it keeps answering without walking (its figures are printed beside the walk's).
//
// The articles carry the headers of real Usenet articles and are made in a temporary directory;
// the caller is remote on a line that throws away what it is sent, so that every listed line is
// formatted and sent as to a caller.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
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
#include "null_devices.h"
#include "pty_run.h"
#include "system/platform/console.h"
#include "system/platform/line.h"
#include "usenet_articles.h"
#include "users/user_record.h"

namespace fs = std::filesystem;
using namespace kestle::bench;
namespace messages = kestle::messages;

namespace {

constexpr double goal_busy = 1.2;  // the index against the walk, on the busy forum
constexpr std::int32_t listed_last = 20;

struct options {
    int repeat = 0;  // 0: as many as suit the size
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
            o.small = which == "3000";
            o.large = which == "100000";
        } else
            throw bench_error(
                "usage: bench_spool_busy [--repeat N] [--only 3000|100000] [--verbose]");
    }
    return o;
}

double now_us() {
    return std::chrono::duration<double, std::micro>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class bench_run {
  public:
    bench_run(const fs::path& tree, const fs::path& spool)
        : bn_(tree / "static"), n_(bn_.get()), spool_(spool) {
        line_ = &remote_caller(n_);
        n_.cfg.pathwidth = 64;
    }

    kestle::node& node() { return n_; }
    null_line& line() { return *line_; }

    void add_forum(const std::string& name) {
        kestle::config::forum_set set;
        set.defaults.name = "bench";
        kestle::config::forum_entry e;
        e.name = name;
        e.type = kestle::config::forum_usenet;
        e.base_dir = spool_.string();
        set.forums.push_back(e);
        n_.msg.forums.sets.push_back(set);
    }

    // Selects the forum as a caller's command does.
    void enter(const std::string& name) {
        if (messages::select_forum(n_, name)) return;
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

  private:
    bench_node bn_;
    kestle::node& n_;
    fs::path spool_;
    null_line* line_ = nullptr;
};

struct forum_spool {
    std::string name;
    long articles;
    fs::path dir;
};

forum_spool make_spool(const fs::path& spool, const std::string& name, long articles) {
    std::string group = name;
    std::replace(group.begin(), group.end(), '.', '/');
    forum_spool f{name, articles, spool / group};
    fs::create_directories(f.dir);
    for (long i = 1; i <= articles; ++i)
        write_file(f.dir / std::to_string(i), usenet_article(name, static_cast<std::size_t>(i)));
    return f;
}

enum op { op_stat, op_range, op_list, op_count };
const char* const op_names[] = {"stat of an article that is there", "range", "list last 20"};

struct op_figures {
    std::vector<double> indexed, walked;  // microseconds
    long indexed_walks = 0;               // directory walks the indexed operations made
};

struct phase_figures {
    op_figures ops[op_count];
    long rebuilds = 0, writes = 0, appends = 0;
};

class measurer {
  public:
    measurer(bench_run& r, const forum_spool& f) : r_(r), f_(f), next_(f.articles + 1) {}

    // One more article from the feed, as a news transport writes it: aside, then renamed.
    void feed() {
        fs::path aside = f_.dir / ".incoming";
        write_file(aside, usenet_article(f_.name, static_cast<std::size_t>(next_)));
        fs::rename(aside, f_.dir / std::to_string(next_));
        ++next_;
    }

    // The operation once, with or without the index; its time in microseconds.
    double run(op which, bool indexed, long turn) {
        kestle::node& n = r_.node();
        n.msg.spool_index.enabled = indexed;
        const auto* forum = n.msg.forums.current();
        std::int32_t high = forum->high;
        // An article that is there, never the same twice running.
        auto present = static_cast<std::int32_t>(1 + (turn * 7919) % f_.articles);
        std::size_t before = r_.line().bytes;
        double a = now_us();
        switch (which) {
            case op_stat:
                if (n.msg.forums.ops->news_stat(n, present, +1) != present)
                    throw bench_error("a stat of " + std::to_string(present) + " failed");
                break;
            case op_range:
                n.msg.forums.ops->news_range(n);
                break;
            case op_list:
                n.msg.forums.ops->news_list(n, "Subject", high - listed_last + 1, high);
                break;
            default:
                break;
        }
        double b = now_us();
        if (which == op_list &&
            r_.line().bytes - before < static_cast<std::size_t>(listed_last) * 10)
            throw bench_error("the listing sent too little");
        n.msg.spool_index.enabled = true;
        return b - a;
    }

    phase_figures phase(bool busy, int repeat) {
        kestle::node& n = r_.node();
        auto& c = n.msg.spool_index.counters;
        phase_figures out;
        long rebuilds = c.rebuilds, writes = c.index_writes, appends = c.index_appends;
        for (int i = 0; i < repeat && !interrupted(); ++i)
            for (int o = 0; o < op_count; ++o) {
                auto which = static_cast<op>(o);
                // In turns, the index first one time and the walk first the next.
                for (int k = 0; k < 2; ++k) {
                    bool indexed = (i + k) % 2 == 0;
                    if (busy) feed();
                    // The forum's high kept up to date for the listing, as the reader's
                    // position would be; not timed.
                    if (which == op_list) n.msg.forums.ops->news_range(n);
                    long walks = c.directory_scans;
                    double t = run(which, indexed, i * 2 + k);
                    (indexed ? out.ops[o].indexed : out.ops[o].walked).push_back(t);
                    if (indexed) out.ops[o].indexed_walks += c.directory_scans - walks;
                }
            }
        if (interrupted()) throw bench_error("interrupted");
        out.rebuilds = c.rebuilds - rebuilds;
        out.writes = c.index_writes - writes;
        out.appends = c.index_appends - appends;
        return out;
    }

  private:
    bench_run& r_;
    const forum_spool& f_;
    long next_;
};

// One line per operation; the number of goals missed.
int report(const forum_spool& f, const char* state, const phase_figures& p, int repeat, bool busy) {
    int missed = 0;
    for (int o = 0; o < op_count; ++o) {
        double ix = median(p.ops[o].indexed), wk = median(p.ops[o].walked);
        double ratio = ix / wk;
        double walks = static_cast<double>(p.ops[o].indexed_walks) / repeat;
        if (busy) {
            bool ok = ratio <= goal_busy;
            if (!ok) ++missed;
            std::printf(
                "spool %s %s (%ld articles): index %.1f us, walk %.1f us, ratio %.2f, walks per "
                "operation with the index %.2f (goal <= %g%s)\n",
                state, op_names[o], f.articles, ix, wk, ratio, walks, goal_busy,
                ok ? "" : ", missed");
        } else {
            std::printf(
                "spool %s %s (%ld articles): index %.1f us, walk %.1f us, ratio %.2f, walks per "
                "operation with the index %.2f\n",
                state, op_names[o], f.articles, ix, wk, ratio, walks);
        }
    }
    std::printf("spool %s (%ld articles): indexes made %ld, written whole %ld, values added %ld\n",
                state, f.articles, p.rebuilds, p.writes, p.appends);
    return missed;
}

int run(const options& o) {
    temp_dir tmp;
    fs::path tree = tmp.path() / "tree";
    if (run_quietly(
            {KESTLE_SETUP_BINARY, "sample", KESTLE_SOURCE_DIR "/share/sample", tree.string()}))
        throw bench_error("kestle-setup could not install the sample tree");
    fs::path spool = tmp.path() / "spool";
    std::vector<std::pair<std::string, long>> sizes;
    if (o.small) sizes.emplace_back("bench.busy.small", 3000);
    if (o.large) sizes.emplace_back("bench.busy.large", 100000);

    for (const auto& [name, articles] : sizes) {
        double made = now_us();
        forum_spool f = make_spool(spool, name, articles);
        if (o.verbose)
            std::fprintf(stderr, "  %s made in %.1f s\n", name.c_str(), (now_us() - made) / 1e6);
        bench_run r(tree, spool);
        r.add_forum(name);
        kestle::node& n = r.node();
        // At rest first, as a spool the feed filled a while ago: the index is made and written.
        std::this_thread::sleep_for(std::chrono::nanoseconds(n.msg.spool_index.racy_margin_ns) +
                                    std::chrono::milliseconds(200));
        r.enter(name);
        if (n.msg.forums.current()->high != articles)
            throw bench_error("the range of " + name + " is wrong");
        measurer m(r, f);
        int repeat = o.repeat ? o.repeat : articles > 10000 ? 15 : 101;
        // One untimed round, so that what the listing reads is known to both.
        (void)m.phase(false, 1);
        phase_figures quiet = m.phase(false, repeat);
        (void)report(f, "at rest:", quiet, repeat, false);
        phase_figures busy = m.phase(true, repeat);
        (void)report(f, "busy:", busy, repeat, true);
        fs::remove_all(f.dir);
    }
    // A missed goal is reported in its line, not in the exit code.
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    install_interrupt_handlers();
    try {
        return run(parse_options(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "spool_busy: %s\n", e.what());
        return 1;
    }
}
