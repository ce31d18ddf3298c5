// The reference of the spool listing benchmarks: INN on the same articles in the same run. The
// articles are fed into a private INN (tradspool, overview on), and on one reader's connection,
// already open, the two listings are timed: GROUP then XHDR Subject over the last 20 articles,
// and XHDR Subject over the whole range.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestle::bench {

struct inn_reference {
    long articles = 0;               // what INN took of them (and numbered 1 to articles)
    double feed_seconds = 0;         // feeding them, over one NNTP stream
    double group_and_last20_ms = 0;  // median of GROUP + XHDR Subject (high-19)-high
    double xhdr_all_ms = 0;          // median of XHDR Subject low-high
    int repeat = 0;                  // timed rounds of each, after one untimed round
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
