// Spool listing benchmark: a node entering a USENET forum of the local spool (selecting it,
// installing its news source, fetching its range) and listing the subjects of its last 20
// articles, and listing the subjects of all its articles, with the spool's index made and at
// rest. The reference is INN in the same run on the same articles, answering GROUP and XHDR on
// a connection already open; goal: (a) within INN's time, the same at 1,000 as at 100,000
// articles, with no walk of the spool directory on that path, (b) within 1.5 times INN's.
//
// The articles carry the headers of real Usenet articles. They are fed to a private INN, and
// the forums are INN's own group directories: both read the very same files. Where INN cannot
// run the articles go into a spool of our own, and the figures INN gave beforehand stand in,
// said so in every line. The caller is remote on a line that throws away what it is sent, so
// that every line is formatted and sent as to a caller; the console is one that shows nothing.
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
#include "inn_reference.h"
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

constexpr double goal_enter = 1.0;  // (a): within the reference's time
constexpr double goal_same = 1.25;  // (a): at 100,000 as at 1,000, within the figures' noise
constexpr double goal_list = 1.5;   // (b): within 1.5 times the reference's time
constexpr std::size_t listed_last = 20;

struct options {
    int repeat = 201;
    int list_repeat = 11;
    bool small = true, large = true;
    bool verbose = false;
    bool inn = true;  // --no-inn: the figures INN gave beforehand, as where it cannot run
};

options parse_options(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--repeat" && i + 1 < argc)
            o.repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--list-repeat" && i + 1 < argc)
            o.list_repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--verbose")
            o.verbose = true;
        else if (a == "--no-inn")
            o.inn = false;
        else if (a == "--only" && i + 1 < argc) {
            std::string_view which = argv[++i];
            o.small = which == "1000";
            o.large = which == "100000";
        } else
            throw bench_error(
                "usage: bench_spool_listing [--repeat N] [--list-repeat N] [--only 1000|100000] "
                "[--no-inn] [--verbose]");
    }
    return o;
}

double now_us() {
    return std::chrono::duration<double, std::micro>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What INN gave beforehand, for a run where it cannot be measured: INN 2.7.1 (tradspool,
// tradindexed overview) on these articles, GROUP and XHDR Subject of the last 20 (a) and XHDR
// Subject of all (b) on a connection already open, timed in turns with Kestle: the middle one
// of three runs of this benchmark.
struct earlier_figure {
    std::size_t articles;
    double last20_ms, all_ms;
};
constexpr earlier_figure inn_beforehand[] = {{1000, 0.239, 3.8}, {100000, 0.185, 276.6}};

struct reference_figure {
    double ms = 0;
    bool measured = false;  // false: measured beforehand, not in this run
    bool known = false;
};

reference_figure reference_beforehand(char which, std::size_t articles) {
    for (const earlier_figure& e : inn_beforehand)
        if (e.articles == articles) return {which == 'a' ? e.last20_ms : e.all_ms, false, true};
    return {};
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
    // INN's, timed in turns with Kestle's; not measured when the server failed (inn_failure
    // says how).
    bool inn_measured = false;
    double inn_last20_ms = 0, inn_all_ms = 0;
    std::string inn_failure;
};

// INN's rounds beside Kestle's: each kept while the server answers; on its first failure the
// reference is given up for this forum.
class inn_rounds {
  public:
    explicit inn_rounds(inn_timer* t) : t_(t) {}
    void last20() { take(&inn_timer::group_and_last20_ms, last20_); }
    void all() { take(&inn_timer::xhdr_all_ms, all_); }
    void untimed() {
        std::vector<double> ignored;
        take(&inn_timer::group_and_last20_ms, ignored);
        take(&inn_timer::xhdr_all_ms, ignored);
    }
    void report(figures& out) const {
        out.inn_failure = failure_;
        out.inn_measured = t_ && !last20_.empty() && !all_.empty();
        if (!out.inn_measured) return;
        out.inn_last20_ms = median(last20_);
        out.inn_all_ms = median(all_);
    }

  private:
    void take(double (inn_timer::*one)(), std::vector<double>& into) {
        if (!t_) return;
        double ms = (t_->*one)();
        if (ms >= 0) {
            into.push_back(ms);
            return;
        }
        failure_ = t_->failure();
        t_ = nullptr;
    }
    inn_timer* t_;
    std::vector<double> last20_, all_;
    std::string failure_;
};

class bench_run {
  public:
    bench_run(const fs::path& tree, const fs::path& spool)
        : bn_(tree / "static"), n_(bn_.get()), spool_(spool) {
        line_ = &remote_caller(n_);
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

std::vector<std::string> articles_of(const forum_spool& f) {
    std::vector<std::string> texts;
    texts.reserve(f.articles);
    for (std::size_t i = 1; i <= f.articles; ++i)
        texts.push_back(usenet_article(f.name, i));
    return texts;
}

// The articles as a spool of our own, where INN cannot hold them.
void make_spool(const fs::path& spool, const forum_spool& f,
                const std::vector<std::string>& texts) {
    fs::path dir = spool;
    std::string group = f.name;
    std::replace(group.begin(), group.end(), '.', '/');
    dir /= group;
    fs::create_directories(dir);
    for (std::size_t i = 0; i < texts.size(); ++i)
        write_file(dir / std::to_string(i + 1), texts[i]);
}

// Kestle's figures on a forum, and INN's on the same group (when t is there) in turns with them.
figures measure(bench_run& r, const forum_spool& f, const options& o, inn_timer* t) {
    figures out;
    inn_rounds inn(t);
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

    // One round untimed: the other forum's index is made and written too, and INN reads the
    // group's overview from the disk.
    r.enter("bench.other");
    r.enter(f.name);
    last_twenty();
    inn.untimed();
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
        inn.last20();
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
        inn.all();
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
    inn.report(out);
    return out;
}

// One size's figures, Kestle's and the reference's.
struct size_result {
    std::size_t articles = 0;
    figures kestle;
    reference_figure last20, all;
};

void print_result(const size_result& r) {
    auto reference = [](const reference_figure& f, int decimals) {
        char text[96];
        std::snprintf(
            text, sizeof text,
            f.measured ? "INN %.*f ms" : "INN %.*f ms measured beforehand, not in this run",
            decimals, f.ms);
        return std::string(text);
    };
    double ms_a = r.kestle.enter_loaded_us / 1000;
    double ratio_a = ms_a / r.last20.ms;
    bool ok_a = ratio_a <= goal_enter && r.kestle.scans_on_path == 0;
    std::printf(
        "spool enter+last 20 (%zu articles): kestle %.3f ms, %s, ratio %.2f, directory walks %ld "
        "(goal <= %g, no walks%s)\n",
        r.articles, ms_a, reference(r.last20, 3).c_str(), ratio_a, r.kestle.scans_on_path,
        goal_enter, ok_a ? "" : ", missed");
    if (r.all.known) {
        double ratio_b = r.kestle.list_all_ms / r.all.ms;
        std::printf(
            "spool list all subjects (%zu articles): kestle %.1f ms, %s, ratio %.2f (goal <= "
            "%g%s)\n",
            r.articles, r.kestle.list_all_ms, reference(r.all, 1).c_str(), ratio_b, goal_list,
            ratio_b <= goal_list ? "" : ", missed");
    } else {
        std::printf("spool list all subjects (%zu articles): kestle %.1f ms, no reference\n",
                    r.articles, r.kestle.list_all_ms);
    }
}

int run(const options& o) {
    temp_dir tmp;
    fs::path tree = tmp.path() / "tree";
    if (run_quietly(
            {KESTLE_SETUP_BINARY, "sample", KESTLE_SOURCE_DIR "/share/sample", tree.string()}))
        throw bench_error("kestle-setup could not install the sample tree");
    std::vector<forum_spool> forums = {{"bench.other", 1}};
    if (o.small) forums.push_back({"bench.small", 1000});
    if (o.large) forums.push_back({"bench.large", 100000});
    std::size_t total = 0;
    for (const forum_spool& f : forums)
        total += f.articles;

    // The articles go to INN, and the forums are its group directories; without it, to a spool
    // of our own.
    int status = 0;
    std::string why = "turned off by --no-inn";
    std::unique_ptr<inn_spool> inn;
    if (o.inn) inn = inn_spool::start(static_cast<long>(total), &why);
    fs::path spool;
    double made = now_us();
    if (inn) {
        for (const forum_spool& f : forums) {
            std::string no;
            long taken = inn->feed(f.name, articles_of(f), &no);
            if (taken != static_cast<long>(f.articles)) {
                // INN runs but will not hold them: the run goes on without it, and says so.
                why = f.name + ": " +
                      (no.empty() ? "INN took " + std::to_string(taken) + " of its articles" : no);
                inn.reset();
                status = 1;
                break;
            }
        }
    }
    if (inn) {
        spool = inn->articles();
        if (o.verbose)
            std::fprintf(stderr, "  %zu articles fed to INN in %.1f s; the forums read its spool\n",
                         total, (now_us() - made) / 1e6);
    } else {
        std::printf(
            "spool listing: INN not measured in this run (%s); its figures measured beforehand "
            "stand in\n",
            why.c_str());
        spool = tmp.path() / "spool";
        for (const forum_spool& f : forums)
            make_spool(spool, f, articles_of(f));
        if (o.verbose) std::fprintf(stderr, "  spools made in %.1f s\n", (now_us() - made) / 1e6);
    }

    bench_run r(tree, spool);
    r.add_forums(forums);
    r.enter("bench.other");

    std::vector<size_result> results;
    for (const forum_spool& f : forums) {
        if (f.name == "bench.other") continue;
        size_result res;
        res.articles = f.articles;
        std::string no;
        std::unique_ptr<inn_timer> timer = inn ? inn->timer(f.name, &no) : nullptr;
        res.kestle = measure(r, f, o, timer.get());
        res.last20 = reference_beforehand('a', f.articles);
        res.all = reference_beforehand('b', f.articles);
        if (res.kestle.inn_measured) {
            res.last20 = {res.kestle.inn_last20_ms, true, true};
            res.all = {res.kestle.inn_all_ms, true, true};
        } else if (inn) {
            std::printf("spool listing: INN not measured on %s (%s)\n", f.name.c_str(),
                        (timer ? res.kestle.inn_failure : no).c_str());
            status = 1;
        }
        if (interrupted()) throw bench_error("interrupted");
        const figures& m = res.kestle;
        if (o.verbose)
            std::fprintf(stderr,
                         "  %s: index made in %.2f s; last 20 again in the same forum %.1f us;"
                         " the whole listing %zu bytes, %.1f ms without looking at the files\n",
                         f.name.c_str(), m.build_s, m.enter_in_memory_us, m.list_bytes,
                         m.list_unchecked_ms);
        print_result(res);
        results.push_back(res);
    }
    if (results.size() == 2) {
        // (a) does not grow with the forum: entering reads the head of the index file, the last
        // 20 one block of its entries and their records, whatever the count.
        double small = results[0].kestle.enter_loaded_us / 1000;
        double large = results[1].kestle.enter_loaded_us / 1000;
        double ratio = large / small;
        std::printf(
            "spool enter+last 20, %zu against %zu articles: kestle %.3f ms against %.3f ms, ratio "
            "%.2f (goal: the same, <= %g%s)\n",
            results[1].articles, results[0].articles, large, small, ratio, goal_same,
            ratio <= goal_same ? "" : ", missed");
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
