// NNTP listing benchmark: a node entering an NNTP forum of 100,000 articles on a news server
// (selecting it, its news source installed and its range fetched with GROUP, on the connection
// the call keeps) and listing the subjects of its last 20 articles, against the same commands
// sent to the same server directly on a connection already open. Goal: Kestle's client costs at
// most 1.2 times the bare commands.
//
// The articles carry the headers of real Usenet articles and are fed to a private INN on
// loopback; the node runs in this process over the sample tree with `nntp_tls: off`, so that the
// connection is the same plain one as the reference's. The caller is remote on a line that
// throws away what it is sent, so that every listed line is formatted and sent as to a caller.
// Which listing command Kestle sends (OVER or XHDR) is read from its own debug lines, and the
// reference sends that one.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_node.h"
#include "inn_reference.h"
#include "messages/context.h"
#include "messages/forums.h"
#include "messages/news_source.h"
#include "node/node.h"
#include "null_devices.h"
#include "pty_run.h"
#include "system/platform/line.h"
#include "usenet_articles.h"

namespace fs = std::filesystem;
using namespace kestle::bench;
namespace messages = kestle::messages;

namespace {

constexpr double goal = 1.2;
constexpr std::int32_t listed_last = 20;
constexpr int batches = 10;
const std::string group = "comp.os.msdos.programmer";

struct options {
    int repeat = 500;  // rounds of each in all
    long articles = 100000;
    bool verbose = false;
};

options parse_options(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--repeat" && i + 1 < argc)
            o.repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--articles" && i + 1 < argc)
            o.articles = std::max<long>(listed_last, std::atol(argv[++i]));
        else if (a == "--verbose")
            o.verbose = true;
        else
            throw bench_error("usage: bench_nntp_listing [--repeat N] [--articles N] [--verbose]");
    }
    return o;
}

double now_us() {
    return std::chrono::duration<double, std::micro>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// This process's processor time: what a round costs the client itself, apart from the waits
// for the server.
double cpu_us() {
    timespec t{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// A caller's line that keeps what it is sent, for the untimed rounds that check the listing and
// read the debug lines.
class keeping_line final : public kestle::platform::line_port {
  public:
    std::string text;
    void open() override {}
    int set_speed(unsigned) override { return 1; }
    int get_char() override { return -1; }
    void put_char(unsigned char c) override { text.push_back(static_cast<char>(c)); }
    void put_bytes(std::string_view b) override { text.append(b); }
    void dtr_on() override {}
    void dtr_off() override {}
    bool carrier() override { return true; }
    bool char_ready() override { return false; }
    int peek_char() override { return -1; }
    void close() override {}
};

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.emplace_back(line);
    }
    return out;
}

class bench_run {
  public:
    bench_run(const fs::path& tree, int port) : bn_(tree / "static"), n_(bn_.get()) {
        line_ = &remote_caller(n_);
        n_.cfg.nntp = "127.0.0.1:" + std::to_string(port);
        n_.cfg.nntp_tls = "off";
        kestle::config::forum_set set;
        set.defaults.name = "bench";
        kestle::config::forum_entry e;
        e.name = group;
        e.type = kestle::config::forum_nntp;
        set.forums.push_back(e);
        n_.msg.forums.sets.push_back(set);
    }

    kestle::node& node() { return n_; }
    null_line& line() { return *line_; }

    // The measured round: the forum selected as a caller's command does (its source installed,
    // opened on the connection kept, its range fetched), then the subjects of its last 20.
    void round() {
        if (!messages::select_forum(n_, group)) throw bench_error("cannot enter " + group);
        const auto* f = n_.msg.forums.current();
        n_.msg.forums.ops->news_list(n_, "Subject", f->high - listed_last + 1, f->high);
    }

    // A round with the caller's output kept rather than thrown away.
    std::string kept_round() {
        auto keeping = std::make_unique<keeping_line>();
        keeping_line& k = *keeping;
        std::unique_ptr<kestle::platform::line_port> was = std::move(n_.line.port);
        n_.line.port = std::move(keeping);
        round();
        std::string text = std::move(k.text);
        n_.line.port = std::move(was);
        return text;
    }

  private:
    bench_node bn_;
    kestle::node& n_;
    null_line* line_ = nullptr;
};

// The listing command Kestle's debug lines show it sending for the subjects; empty when none.
std::string listing_verb(const std::string& debug_text) {
    for (const std::string& line : lines_of(debug_text)) {
        if (line.rfind(">>> /", 0) != 0) continue;
        std::string_view cmd = std::string_view(line).substr(5);
        for (std::string_view verb : {"OVER ", "XOVER ", "XHDR "})
            if (cmd.substr(0, verb.size()) == verb)
                return std::string(verb.substr(0, verb.size() - 1));
    }
    return {};
}

// The listing a caller was shown: one line per article, its number and its subject.
void check_listing(const std::string& shown, std::int32_t high) {
    std::vector<std::string> got = lines_of(shown);
    std::vector<std::string> want;
    for (std::int32_t a = high - listed_last + 1; a <= high; ++a)
        want.push_back(std::to_string(a) + " " +
                       usenet_subject(group, static_cast<std::size_t>(a)));
    if (got != want) {
        std::string first = got.empty() ? std::string("nothing") : got.front();
        throw bench_error("the listing of the last 20 is wrong: " + std::to_string(got.size()) +
                          " lines, the first \"" + first + "\", where \"" + want.front() +
                          "\" was due");
    }
}

int run(const options& o) {
    std::string why;
    double started = now_us();
    std::unique_ptr<inn_spool> inn = inn_spool::start(o.articles, &why);
    if (!inn) {
        std::printf("nntp listing: not measured, INN cannot run here (%s)\n", why.c_str());
        return 1;
    }
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(o.articles));
    for (long i = 1; i <= o.articles; ++i)
        texts.push_back(usenet_article(group, static_cast<std::size_t>(i)));
    long taken = inn->feed(group, texts, &why);
    texts.clear();
    if (taken != o.articles) {
        std::printf("nntp listing: not measured, INN took %ld of %ld articles (%s)\n", taken,
                    o.articles, why.c_str());
        return 1;
    }
    if (o.verbose)
        std::fprintf(stderr, "  %ld articles fed to INN in %.1f s\n", o.articles,
                     (now_us() - started) / 1e6);

    temp_dir tmp;
    fs::path tree = tmp.path() / "tree";
    if (run_quietly(
            {KESTLE_SETUP_BINARY, "sample", KESTLE_SOURCE_DIR "/share/sample", tree.string()}))
        throw bench_error("kestle-setup could not install the sample tree");
    bench_run r(tree, inn->port());
    kestle::node& n = r.node();

    // Untimed: the connection made (and kept, as in a call), the command Kestle lists with read
    // from its debug lines, the listing checked line by line.
    n.cfg.debug_nntp = true;
    std::string debug_text = r.kept_round();
    n.cfg.debug_nntp = false;
    const std::string verb = listing_verb(debug_text);
    if (!n.msg.nntp.connected)
        throw bench_error("the node did not stay connected to INN: " + lines_of(debug_text).back());
    if (verb != "OVER" && verb != "XHDR")
        throw bench_error("the node listed the subjects with no OVER or XHDR (" +
                          (verb.empty() ? std::string("none") : verb) + ")");
    const auto* f = n.msg.forums.current();
    if (f->low != 1 || f->high != o.articles)
        throw bench_error("the forum's range is " + std::to_string(f->low) + "-" +
                          std::to_string(f->high));
    check_listing(r.kept_round(), f->high);
    std::size_t expected_bytes = 0;
    {
        std::size_t before = r.line().bytes;
        r.round();
        expected_bytes = r.line().bytes - before;
    }

    const bool over = verb == "OVER";
    std::unique_ptr<inn_timer> timer;
    std::vector<double> kestle_us, inn_us, kestle_cpu, inn_cpu;
    auto reference = [&] {
        double c = cpu_us();
        double ms = over ? timer->group_and_over_last20_ms() : timer->group_and_last20_ms();
        inn_cpu.push_back(cpu_us() - c);
        if (ms < 0) throw bench_error("INN failed: " + timer->failure());
        inn_us.push_back(ms * 1000);
    };
    auto kestle_round = [&] {
        std::size_t before = r.line().bytes;
        double c = cpu_us();
        double a = now_us();
        r.round();
        double b = now_us();
        kestle_cpu.push_back(cpu_us() - c);
        if (r.line().bytes - before != expected_bytes)
            throw bench_error("the listing of the last 20 changed");
        if (!n.msg.nntp.connected) throw bench_error("the node lost its connection to INN");
        kestle_us.push_back(b - a);
    };

    // The rounds go in batches, each on new connections of both (so on new server processes,
    // placed afresh on the processors), so that one placement does not decide the figure. In a
    // batch they go in turns, each one first every other time, so that a slow moment of the
    // machine falls on both.
    const int per_batch = (o.repeat + batches - 1) / batches;
    for (int b = 0; b < batches && !interrupted(); ++b) {
        if (b > 0) n.msg.forums.ops->news_close(n);  // the next selection connects again
        timer = inn->timer(group, &why);
        if (!timer) {
            std::printf("nntp listing: not measured, no reader on INN (%s)\n", why.c_str());
            return 1;
        }
        // One untimed round of each: a new connection, and the overview read from the disk.
        r.round();
        if (!n.msg.nntp.connected) throw bench_error("the node could not connect to INN again");
        if ((over ? timer->group_and_over_last20_ms() : timer->group_and_last20_ms()) < 0)
            throw bench_error("INN failed: " + timer->failure());
        const std::size_t from = kestle_us.size();
        for (int i = 0; i < per_batch && !interrupted(); ++i) {
            if (i % 2 == 0) {
                kestle_round();
                reference();
            } else {
                reference();
                kestle_round();
            }
        }
        if (o.verbose && kestle_us.size() > from) {
            auto part = [&](const std::vector<double>& v) {
                return median(std::vector<double>(v.begin() + static_cast<long>(from), v.end()));
            };
            std::fprintf(stderr, "  batch %d: kestle %.3f ms, INN %.3f ms, ratio %.2f\n", b + 1,
                         part(kestle_us) / 1000, part(inn_us) / 1000,
                         part(kestle_us) / part(inn_us));
        }
    }
    if (interrupted()) throw bench_error("interrupted");

    const double k = median(kestle_us) / 1000, ref = median(inn_us) / 1000;
    const double ratio = k / ref;
    if (o.verbose)
        std::fprintf(stderr,
                     "  %zu rounds each; kestle p10 %.3f p90 %.3f ms, INN p10 %.3f p90 %.3f ms; "
                     "the caller was sent %zu bytes a round\n"
                     "  this process's processor time a round (median): kestle %.1f us, the "
                     "reference's client %.1f us\n",
                     kestle_us.size(), percentile(kestle_us, 0.1) / 1000,
                     percentile(kestle_us, 0.9) / 1000, percentile(inn_us, 0.1) / 1000,
                     percentile(inn_us, 0.9) / 1000, expected_bytes, median(kestle_cpu),
                     median(inn_cpu));
    std::printf(
        "nntp enter+last 20 (%ld articles, GROUP + %s Subject, nntp_tls off): kestle %.3f ms, "
        "INN %.3f ms on an open connection, ratio %.2f (goal <= %g%s)\n",
        o.articles, verb.c_str(), k, ref, ratio, goal, ratio <= goal ? "" : ", missed");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    install_interrupt_handlers();
    try {
        return run(parse_options(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nntp_listing: %s\n", e.what());
        return 1;
    }
}
