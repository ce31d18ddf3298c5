// The reference of the spool listing benchmarks: INN on the same articles in the same run. The
// articles are fed into a private INN (tradspool, overview on), and on one reader's connection,
// already open, the two listings are timed: GROUP then XHDR Subject over the last 20 articles,
// and XHDR Subject over the whole range. The server can be kept up while a benchmark reads its
// spool directory itself, so that both read the very same files.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestle::testing {
class inn_server;
class nntp_client;
}  // namespace kestle::testing

namespace kestle::bench {

struct inn_reference {
    long articles = 0;               // what INN took of them (and numbered 1 to articles)
    double feed_seconds = 0;         // feeding them, over one NNTP stream
    double group_and_last20_ms = 0;  // median of GROUP + XHDR Subject (high-19)-high
    double xhdr_all_ms = 0;          // median of XHDR Subject low-high
    int repeat = 0;                  // timed rounds of the last 20, after one untimed round
    int repeat_all = 0;              // and of the whole range
};

// One reader's connection on a fed group, with the reference listings timed a round at a time,
// so that a benchmark can time its own in turns with them and a slow moment of the machine
// falls on both.
class inn_timer {
  public:
    ~inn_timer();
    inn_timer(const inn_timer&) = delete;
    inn_timer& operator=(const inn_timer&) = delete;

    // One round, in milliseconds: GROUP then XHDR Subject over the last 20, or XHDR Subject over
    // the whole range. Negative, with failure() saying why, when the server fails.
    double group_and_last20_ms();
    // GROUP then OVER over the last 20: what a client sends that takes the subjects from the
    // overview. Negative, with failure(), as above.
    double group_and_over_last20_ms();
    double xhdr_all_ms();
    const std::string& failure() const { return failure_; }

  private:
    friend class inn_spool;
    inn_timer() = default;
    std::unique_ptr<testing::nntp_client> client_;
    std::string group_, last20_, all_, failure_;
};

// A private INN kept up for a benchmark: groups made and fed in turn, its tradspool there to be
// read by the benchmark too, the reference listings timed on a group, everything stopped (by
// pid) and removed with it.
class inn_spool {
  public:
    // Nothing, with *why, when INN cannot run here or does not start. expected_articles, about
    // how many will be fed in all, sizes its history.
    static std::unique_ptr<inn_spool> start(long expected_articles, std::string* why = nullptr);
    ~inn_spool();
    inn_spool(const inn_spool&) = delete;
    inn_spool& operator=(const inn_spool&) = delete;

    // Makes the group and feeds it the articles in the order given (made fit for it as below):
    // INN numbers what it takes from 1 on. How many it took; *why says why not all (or none).
    long feed(const std::string& group, const std::vector<std::string>& articles,
              std::string* why = nullptr);
    // The base of the tradspool: a group's articles are in its name, dots made slashes, below.
    std::filesystem::path articles() const;
    // The server's port on 127.0.0.1, for a client of its own.
    int port() const;
    // A reader on a fed group, its range taken; nothing, with *why, when the server fails.
    std::unique_ptr<inn_timer> timer(const std::string& group, std::string* why = nullptr);
    // The reference listings of a fed group: repeat_last20 timed rounds of GROUP and XHDR over
    // the last 20, repeat_all of XHDR over the whole range, each after one untimed round.
    std::optional<inn_reference> measure(const std::string& group, int repeat_last20,
                                         int repeat_all, std::string* why = nullptr);

  private:
    inn_spool() = default;
    std::unique_ptr<testing::inn_server> server_;
    struct fed_group {
        std::string name;
        long articles = 0;
        double seconds = 0;
    };
    std::vector<fed_group> fed_;
};

// The articles of a spool directory: its files named by a number, in number order. Each is
// made fit for the group: Newsgroups names it, an Xref header goes (INN writes its own), and a
// missing Path, From, Subject, Date or Message-ID is filled in. Nothing, with *why, when INN
// cannot run here or does not take them.
std::optional<inn_reference> measure_inn(const std::filesystem::path& articles_dir,
                                         const std::string& group, int repeat = 21,
                                         std::string* why = nullptr);
// The same on article texts, fed in the order given.
std::optional<inn_reference> measure_inn(const std::vector<std::string>& articles,
                                         const std::string& group, int repeat = 21,
                                         std::string* why = nullptr);

// One article made fit for the group, as above; sequence numbers the Message-ID it may need.
std::string article_for_group(const std::string& article, const std::string& group, long sequence);

}  // namespace kestle::bench
