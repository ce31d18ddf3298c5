// The spool index: every operation answers as the walk of the directory does, whether the
// index is fresh, stale (the spool changed under it), racy (changed within the tick it was made
// in), missing, damaged or unwritable, and when writing it is cut short; and once it is made,
// the operations stop walking the directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "messages/context.h"
#include "messages/spool_index.h"
#include "spool_fixture.h"
#include "system/platform/directory.h"
#include "system/platform/fault_injection.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;

// Long enough for any local file system's clock tick; the tests wait it out where they need a
// spool at rest.
constexpr std::int64_t test_margin_ns = 50'000'000;

class spool_index_test : public spool_fixture {
  public:
    spool_index_test() { cache().racy_margin_ns = test_margin_ns; }
    ~spool_index_test() override { platform::clock_doubles() = {}; }

    messages::spool_index_cache& cache() { return n().msg.spool_index; }
    messages::spool_counters& counters() { return cache().counters; }
    fs::path index_file() { return messages::spool_index_file(n(), dir().string()); }
    // Waits until what was just written counts as at rest.
    void settle() {
        std::this_thread::sleep_for(std::chrono::nanoseconds(cache().racy_margin_ns + 10'000'000));
    }
    // The directory's stamp as the spool sees it (through the clock double).
    std::pair<std::int64_t, std::int64_t> dir_stamp() {
        platform::result<platform::file_status> st = platform::status_of(dir().string());
        return st ? std::pair{st->modified_ns, st->changed_ns}
                  : std::pair<std::int64_t, std::int64_t>{};
    }
    // Waits until a tick of the calendar clock has just begun.
    static void tick_start(std::int64_t tick) {
        for (;;) {
            std::int64_t r = platform::wall_clock_ns() % tick;
            if (r > 10'000'000 && r < 30'000'000) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void start_over() {
        fs::remove_all(t.root() / "spool");
        fs::remove_all(t.root() / "kestle" / "index");
        forget_index();
    }
    // A new run: nothing of the index in memory.
    void forget_index() {
        cache().loaded.reset();
        cache().directory.clear();
    }

    std::string header_set() {
        std::string out;
        for (const auto& e : n().msg.hdr.table)
            out += e.value + "|";
        return out;
    }

    // Everything the operations tell of the spool, from number `from` to `to`.
    std::string observe(bool indexed, std::int32_t from = -1, std::int32_t to = 25) {
        cache().enabled = indexed;
        std::ostringstream o;
        ops().news_range(n());
        o << "range " << forum().low << ".." << forum().high << "\n";
        for (std::int32_t i = from; i <= to; ++i)
            for (int direction : {+1, -1}) {
                n().msg.forums.current_article = 999;
                std::int32_t r = ops().news_stat(n(), i, direction);
                o << "stat " << i << " " << direction << " = " << r << " at "
                  << n().msg.forums.current_article << "\n";
            }
        const std::pair<std::int32_t, std::int32_t> ranges[] = {{from, to}, {1, 3},       {4, 9},
                                                                {10, to},   {to, to + 5}, {7, 7}};
        for (auto [first, last] : ranges)
            for (const char* name : {"Subject", "From"}) {
                forget_shown();
                messages::clear_headers(n());
                n().msg.forums.current_article = 999;
                ops().news_list(n(), name, first, last);
                o << "list " << name << " " << first << ".." << last << ":\n"
                  << shown() << "at " << n().msg.forums.current_article << " " << header_set()
                  << "\n";
            }
        for (std::int32_t i = from; i <= to; ++i) {
            ops().news_peek(n(), i);
            o << "peek " << i << " " << header_set() << "\n";
        }
        cache().enabled = true;
        return o.str();
    }

    // The walk and the index agree on everything.
    void expect_same(const std::string& what) {
        std::string walked = observe(false);
        std::string indexed = observe(true);
        EXPECT_EQ(indexed, walked) << what;
    }

    void gaps() {
        article(5, "Five");
        article(9, "Nine");
        article(12, "Twelve");
        put("00", "Subject: zero\n\n");
        put("notes", "Subject: notes\n\n");
        fs::create_directories(dir() / "7");
    }

    // The index made and written over a spool at rest.
    void made_and_written() {
        settle();
        long writes = counters().index_writes;
        ops().news_range(n());
        ASSERT_EQ(counters().index_writes, writes + 1);
        ASSERT_TRUE(fs::exists(index_file()));
    }
};

TEST_F(spool_index_test, once_made_the_index_answers_without_walking_the_directory) {
    gaps();
    made_and_written();
    EXPECT_EQ(counters().directory_scans, 1);
    EXPECT_EQ(counters().header_reads, 0) << "the numbers come from the names alone";
    EXPECT_EQ(forum().low, 5);
    EXPECT_EQ(forum().high, 12);
    EXPECT_EQ(ops().news_stat(n(), 6, +1), 9);
    EXPECT_EQ(ops().news_stat(n(), 6, -1), 5);
    EXPECT_EQ(ops().news_stat(n(), 13, +1), 0);
    ops().news_list(n(), "Subject", 1, 20);
    EXPECT_EQ(shown(), "005: Five\n009: Nine\n012: Twelve\n");
    EXPECT_EQ(counters().header_reads, 3) << "each read when first listed";
    ops().news_peek(n(), 9);
    EXPECT_EQ(header("Subject"), "Nine");
    ops().news_range(n());
    EXPECT_EQ(counters().directory_scans, 1);
    EXPECT_EQ(counters().header_reads, 3);
}

TEST_F(spool_index_test, it_lives_in_the_system_tree_under_an_escaped_name_for_owner_and_group) {
    gaps();
    made_and_written();
    fs::path file = index_file();
    EXPECT_EQ(file.parent_path(), t.root() / "kestle" / "index");
    std::string name = file.filename().string();
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name.rfind("%2F", 0), 0u) << name;
    for (char c : name)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("%._-", c)) << name;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07, 0u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07, 0u);
    // Nothing is written into the spool itself.
    for (const auto& e : fs::directory_iterator(dir()))
        EXPECT_NE(e.path().extension(), ".spx");

    // Two paths that escape alike would still not share an index: the path is inside.
    EXPECT_NE(messages::spool_index_file(n(), "/a/b"), messages::spool_index_file(n(), "/a%2Fb"));
    std::string deep = "/" + std::string(300, 'x');
    EXPECT_LE(fs::path(messages::spool_index_file(n(), deep)).filename().string().size(), 255u);
    EXPECT_NE(messages::spool_index_file(n(), deep), messages::spool_index_file(n(), deep + "y"));
}

TEST_F(spool_index_test, a_new_run_takes_the_index_from_its_file) {
    gaps();
    made_and_written();
    // The values a listing read are added to the file as the listing ends, once.
    ops().news_list(n(), "Subject", 1, 20);
    ops().news_list(n(), "Subject", 1, 20);
    forget_shown();
    EXPECT_EQ(counters().index_appends, 1);
    EXPECT_EQ(counters().index_writes, 1);
    forget_index();
    long scans = counters().directory_scans, reads = counters().header_reads;
    ops().news_range(n());
    EXPECT_EQ(counters().index_loads, 1);
    EXPECT_EQ(forum().low, 5);
    EXPECT_EQ(forum().high, 12);
    ops().news_list(n(), "Subject", 1, 20);
    EXPECT_EQ(shown(), "005: Five\n009: Nine\n012: Twelve\n");
    EXPECT_EQ(counters().directory_scans, scans);
    EXPECT_EQ(counters().header_reads, reads);
    expect_same("loaded from its file");
}

TEST_F(spool_index_test, a_spool_that_changed_under_the_index_is_walked_again) {
    struct change {
        const char* what;
        std::function<void(spool_index_test&)> apply;
    };
    const std::vector<change> changes = {
        {"an article added", [](spool_index_test& s) { s.article(14, "Fourteen"); }},
        {"an article removed", [](spool_index_test& s) { s.remove(9); }},
        {"the highest removed", [](spool_index_test& s) { s.remove(12); }},
        {"the lowest removed", [](spool_index_test& s) { s.remove(5); }},
        {"an article replaced by a rename",
         [](spool_index_test& s) {
             s.put("tmp", "Subject: Nine again\n\n");
             fs::rename(s.dir() / "tmp", s.dir() / "9");
         }},
        {"an article rewritten in place",
         [](spool_index_test& s) {
             std::ofstream(s.dir() / "9", std::ios::trunc) << "Subject: Nine, rewritten\n\n";
         }},
        {"a name that only reads as a number",
         [](spool_index_test& s) { s.put("0013", "Subject: thirteen\n\n"); }},
        {"a directory named as an article",
         [](spool_index_test& s) { fs::create_directories(s.dir() / "11"); }},
        {"an article's file made a directory",
         [](spool_index_test& s) {
             s.remove(9);
             fs::create_directories(s.dir() / "9");
         }},
        {"everything removed",
         [](spool_index_test& s) {
             for (int i : {5, 9, 12})
                 s.remove(i);
         }},
        {"the directory removed", [](spool_index_test& s) { fs::remove_all(s.dir()); }},
        {"the directory's times set back",
         [](spool_index_test& s) {
             struct stat st {};
             ::stat(s.dir().c_str(), &st);
             s.article(15, "Fifteen");
             struct timespec times[2] = {st.st_atim, st.st_mtim};
             ::utimensat(AT_FDCWD, s.dir().c_str(), times, 0);
         }},
    };
    for (const change& c : changes) {
        fs::remove_all(t.root() / "spool");
        fs::remove_all(t.root() / "kestle" / "index");
        forget_index();
        gaps();
        settle();
        expect_same(std::string("before: ") + c.what);
        c.apply(*this);
        // At once, within the same tick as the index, and again once the spool is at rest.
        expect_same(c.what);
        settle();
        expect_same(std::string("at rest: ") + c.what);
        forget_index();
        expect_same(std::string("a new run: ") + c.what);
    }
}

TEST_F(spool_index_test, an_index_made_within_the_directorys_tick_is_checked_again_and_not_kept) {
    cache().racy_margin_ns = 3'600'000'000'000;  // an hour: the spool never comes to rest
    gaps();
    ops().news_range(n());
    ops().news_range(n());
    EXPECT_EQ(counters().directory_scans, 2);
    EXPECT_EQ(counters().index_writes, 0) << "an index that cannot be trusted is not written";
    expect_same("racy");
}

TEST(spool_index_stamps, an_index_is_trusted_only_when_made_clearly_after_the_last_change) {
    struct c {
        std::int64_t built, changed, margin;
        bool clear;
    };
    for (auto [built, changed, margin, clear] : std::vector<c>{
             {1000, 999, 0, true},
             {1000, 1000, 0, false},  // the same tick
             {1000, 1001, 0, false},  // a clock that runs behind the file system's
             {1000, 500, 499, true},
             {1000, 500, 500, false},
         })
        EXPECT_EQ(messages::stamp_is_clear(built, changed, margin), clear)
            << built << " " << changed << " " << margin;
}

TEST_F(spool_index_test, this_systems_own_post_is_noted_and_seen) {
    gaps();
    made_and_written();
    article(13, "Thirteen");
    messages::spool_index_note_article(n(), 13);
    long scans = counters().directory_scans;
    ops().news_list(n(), "Subject", 12, 20);
    EXPECT_EQ(shown(), "012: Twelve\n013: Thirteen\n");
    EXPECT_EQ(counters().directory_scans, scans + 1);
    settle();
    expect_same("after a post");
}

// A feed adds an article between the operations. A stat of an article that is there looks at
// nothing but that name; a range walks the names once; values read once are not read again;
// nothing is made or written until the spool comes to rest, and then once.
TEST_F(spool_index_test, a_busy_forum_is_answered_from_one_walk_of_names_and_not_rebuilt) {
    for (int i = 1; i <= 30; ++i)
        article(i, "Article " + std::to_string(i));
    made_and_written();
    ops().news_list(n(), "Subject", 1, 30);
    forget_shown();
    const messages::spool_counters quiet = counters();
    for (int step = 0; step < 10; ++step) {
        std::int32_t fed = 31 + step;
        article(fed, "Fed " + std::to_string(step));
        messages::spool_counters before = counters();
        for (std::int32_t i : {5, 17, 30})
            EXPECT_EQ(ops().news_stat(n(), i, +1), i);
        EXPECT_EQ(counters().directory_scans, before.directory_scans) << step;
        EXPECT_EQ(counters().header_reads, before.header_reads) << step;
        EXPECT_EQ(counters().index_loads, before.index_loads) << step;

        ops().news_range(n());
        EXPECT_EQ(forum().low, 1);
        EXPECT_EQ(forum().high, fed);
        EXPECT_EQ(counters().directory_scans, before.directory_scans + 1) << step;

        long reads = counters().header_reads;
        ops().news_list(n(), "Subject", 1, 30);
        EXPECT_EQ(counters().header_reads, reads) << "read before the feed came: kept";
        // With the articles just fed, as the walk lists them: only those are read.
        forget_shown();
        cache().enabled = false;
        ops().news_list(n(), "Subject", 25, 100);
        std::string walked = shown();
        cache().enabled = true;
        forget_shown();
        reads = counters().header_reads;
        ops().news_list(n(), "Subject", 25, 100);
        EXPECT_EQ(shown(), walked) << step;
        EXPECT_LE(counters().header_reads - reads, step + 1) << step;
        forget_shown();
    }
    EXPECT_EQ(counters().rebuilds, quiet.rebuilds) << "nothing made while the feed runs";
    EXPECT_EQ(counters().index_writes, quiet.index_writes);
    EXPECT_EQ(counters().index_appends, quiet.index_appends);

    // At rest: made once, written once, then used.
    settle();
    ops().news_range(n());
    EXPECT_EQ(forum().high, 40);
    EXPECT_EQ(counters().rebuilds, quiet.rebuilds + 1);
    EXPECT_EQ(counters().index_writes, quiet.index_writes + 1);
    long scans = counters().directory_scans;
    ops().news_list(n(), "Subject", 1, 40);  // the fed ones are read again, now at rest
    ops().news_list(n(), "Subject", 1, 40);
    ops().news_range(n());
    EXPECT_EQ(counters().directory_scans, scans);
    EXPECT_EQ(counters().index_writes, quiet.index_writes + 1);
    EXPECT_EQ(counters().index_appends, quiet.index_appends + 1);
    expect_same("after the feed");
}

// The neighbour searches of one listing over gaps share one walk of the directory.
TEST_F(spool_index_test, one_operation_walks_a_busy_directory_at_most_once) {
    for (int i = 3; i <= 60; i += 3)
        article(i, "Article " + std::to_string(i));
    made_and_written();
    for (int step = 0; step < 5; ++step) {
        article(61 + 2 * step, "Fed");
        cache().enabled = false;
        ops().news_list(n(), "Subject", 1, 80);
        std::string walked = shown();
        std::int32_t walked_at = current();
        cache().enabled = true;
        forget_shown();
        long scans = counters().directory_scans;
        ops().news_list(n(), "Subject", 1, 80);
        EXPECT_EQ(counters().directory_scans, scans + 1) << step;
        EXPECT_EQ(shown(), walked) << step;
        EXPECT_EQ(current(), walked_at) << step;
        forget_shown();
    }
}

// News servers link crossposts across file systems. What a link points to can come and go while
// the directory stays as it was: the index looks at its links each time it uses them.
TEST_F(spool_index_test, symbolic_links_are_looked_at_each_time_they_are_used) {
    struct link_case {
        const char* what;
        const char* name;
        bool target_first;
        std::function<void(const fs::path&)> then;
        const char* range;  // as the walk gives it after then
    };
    const fs::path targets = t.root() / "elsewhere";
    const std::vector<link_case> cases = {
        {"the link's target removed", "6", true, [](const fs::path& p) { fs::remove(p); }, "5..5"},
        {"a link made before its target", "7", false,
         [](const fs::path& p) { write_file(p, "Subject: Seven, at last\n\nbody\n"); }, "5..7"},
        {"a link's target made a directory", "8", true,
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_directories(p);
         },
         "5..5"},
        {"a link below the lowest, made before its target", "2", false,
         [](const fs::path& p) { write_file(p, "Subject: Two\n\n"); }, "2..5"},
        {"a link under a name that only reads as its number", "0009", false,
         [](const fs::path& p) { write_file(p, "Subject: Nine\n\n"); }, "5..9"},
    };
    for (const link_case& c : cases) {
        start_over();
        fs::remove_all(targets);
        fs::create_directories(targets);
        article(5, "Five");
        fs::path target = targets / c.name;
        if (c.target_first) write_file(target, "Subject: linked\n\nbody\n");
        fs::create_symlink(target, dir() / c.name);
        made_and_written();
        expect_same(std::string("made: ") + c.what);
        auto stamp = dir_stamp();
        c.then(target);
        ASSERT_EQ(dir_stamp(), stamp) << c.what << ": the directory itself did not change";
        ops().news_range(n());
        EXPECT_EQ(std::to_string(forum().low) + ".." + std::to_string(forum().high), c.range)
            << c.what;
        expect_same(c.what);
        forget_index();
        expect_same(std::string("a new run: ") + c.what);
    }
}

// A file system whose clock runs 3 s behind this node's (an NFS server), or ahead, and ticks
// coarsely: a change within the tick of the walk leaves the directory's stamp as it was. No
// index made by such a walk answers, whatever the two clocks say.
TEST_F(spool_index_test, a_change_in_the_tick_of_the_walk_is_never_missed_whatever_the_clocks) {
    constexpr std::int64_t tick = 250'000'000;
    cache().racy_margin_ns = 300'000'000;
    for (std::int64_t behind : {3'000'000'000LL, 0LL, -3'000'000'000LL}) {
        platform::clock_doubles().file_system_behind_ns = behind;
        platform::clock_doubles().file_system_tick_ns = tick;
        cache().fs_clock = {};  // read again on the file system as it is now
        bool same_tick = false;
        for (int attempt = 0; attempt < 5 && !same_tick; ++attempt) {
            start_over();
            article(5, "Five");
            article(9, "Nine");
            settle();
            tick_start(tick);
            article(12, "Twelve");
            ops().news_range(n());
            EXPECT_EQ(forum().high, 12);
            auto stamp = dir_stamp();
            article(14, "Fourteen");
            if (dir_stamp() != stamp) continue;  // the tick ended in between: once more
            same_tick = true;
            ops().news_range(n());
            EXPECT_EQ(forum().high, 14) << "file system behind by " << behind;
            EXPECT_EQ(ops().news_stat(n(), 13, +1), 14) << behind;
            expect_same("behind by " + std::to_string(behind));
        }
        EXPECT_TRUE(same_tick) << "no two changes fell within one tick";
    }
}

// Another node's index file is taken as it is only when the file system's own clock proves that
// its walk began after the directory's last change; otherwise its names are walked again here.
TEST_F(spool_index_test, another_nodes_index_is_proved_by_the_file_systems_clock_or_walked) {
    constexpr std::int64_t tick = 250'000'000;
    const std::string node_a(16, 'a'), node_b(16, 'b');
    cache().racy_margin_ns = 300'000'000;
    platform::clock_doubles().file_system_behind_ns = 3'000'000'000;
    platform::clock_doubles().file_system_tick_ns = tick;

    // Node B walked a spool long at rest: node A takes the file as it is.
    gaps();
    settle();
    platform::clock_doubles().clock_id = node_b;
    made_and_written();
    forget_index();
    platform::clock_doubles().clock_id = node_a;
    long scans = counters().directory_scans;
    ops().news_range(n());
    EXPECT_EQ(counters().directory_scans, scans) << "proved: no walk";
    expect_same("proved");

    // Node B judged a directory at rest that was not (a node whose judgement this one cannot
    // check): within the same tick a change followed its walk, and the stamp stayed.
    bool same_tick = false;
    for (int attempt = 0; attempt < 5 && !same_tick; ++attempt) {
        start_over();
        gaps();
        settle();
        platform::clock_doubles().clock_id = node_b;
        cache().racy_margin_ns = 0;
        tick_start(tick);
        article(13, "Thirteen");
        ops().news_range(n());
        auto stamp = dir_stamp();
        article(14, "Fourteen");
        cache().racy_margin_ns = 300'000'000;
        if (dir_stamp() != stamp || !fs::exists(index_file())) continue;
        same_tick = true;
        forget_index();
        platform::clock_doubles().clock_id = node_a;
        scans = counters().directory_scans;
        long loads = counters().index_loads;
        ops().news_range(n());
        EXPECT_EQ(counters().index_loads, loads + 1);
        EXPECT_EQ(counters().directory_scans, scans + 1) << "not proved: the names are walked";
        EXPECT_EQ(forum().high, 14);
        expect_same("not proved");
    }
    EXPECT_TRUE(same_tick) << "no two changes fell within one tick";
}

// Where the file system's clock cannot be read, a stamp is at rest once this node has seen it
// unchanged for the margin; its next runs take the file it wrote as it is, other nodes do not.
TEST_F(spool_index_test,
       by_this_nodes_own_clock_a_spool_is_at_rest_once_seen_unchanged_long_enough) {
    cache().use_file_system_clock = false;
    gaps();
    settle();
    ops().news_range(n());
    ops().news_range(n());
    EXPECT_EQ(counters().directory_scans, 2) << "first seen just now: not known to be at rest";
    EXPECT_EQ(counters().rebuilds, 0);
    EXPECT_EQ(counters().index_writes, 0);
    settle();
    ops().news_range(n());
    EXPECT_EQ(counters().directory_scans, 3);
    EXPECT_EQ(counters().rebuilds, 1);
    EXPECT_EQ(counters().index_writes, 1);
    ops().news_range(n());
    EXPECT_EQ(counters().directory_scans, 3);
    EXPECT_EQ(counters().clock_probes, 0);

    forget_index();  // a new run of this node, on the same clock
    ops().news_range(n());
    EXPECT_EQ(counters().index_loads, 1);
    EXPECT_EQ(counters().directory_scans, 3);

    forget_index();  // another node
    platform::clock_doubles().clock_id = std::string(16, 'z');
    ops().news_range(n());
    EXPECT_EQ(counters().index_loads, 2);
    EXPECT_EQ(counters().directory_scans, 4);
    expect_same("another node");
}

enum class damage { emptied, halved, header_byte, block_byte, record_byte, appended, magic };

TEST_F(spool_index_test, a_damaged_index_is_detected_and_made_again) {
    for (damage d : {damage::emptied, damage::halved, damage::header_byte, damage::block_byte,
                     damage::record_byte, damage::appended, damage::magic}) {
        fs::remove_all(t.root() / "kestle" / "index");
        fs::remove_all(t.root() / "spool");
        forget_index();
        counters() = {};
        gaps();
        for (int i = 20; i < 40; ++i)
            article(i, "Article " + std::to_string(i));
        made_and_written();
        ops().news_list(n(), "Subject", 1, 40);  // the values go to the file too
        forget_shown();
        std::string bytes = read_file(index_file());
        ASSERT_NE(bytes.find("Article 23"), std::string::npos);
        switch (d) {
            case damage::emptied:
                bytes.clear();
                break;
            case damage::halved:
                bytes.resize(bytes.size() / 2);
                break;
            case damage::header_byte:
                bytes[70] ^= 1;  // the lowest number
                break;
            case damage::block_byte: {
                std::size_t entries = 0;  // the offset of the entries, at 96
                for (int i = 7; i >= 0; --i)
                    entries = entries << 8 | static_cast<unsigned char>(bytes[96 + i]);
                bytes[entries + 5 * 56 + 1] ^= 0x10;  // the sixth entry's number
                break;
            }
            case damage::record_byte:
                bytes[bytes.find("Article 23") + 8] ^= 0x20;
                break;
            case damage::appended:
                bytes += "garbage";
                break;
            case damage::magic:
                bytes[0] = 'X';
                break;
        }
        {
            std::ofstream out(index_file(), std::ios::binary | std::ios::trunc);
            out << bytes;
        }
        forget_index();
        expect_same("damage " + std::to_string(static_cast<int>(d)));
        EXPECT_GE(counters().damaged, 1) << static_cast<int>(d);
        // Made again and written again in good order.
        forget_index();
        long loads = counters().index_loads;
        ops().news_range(n());
        EXPECT_EQ(counters().index_loads, loads + 1) << static_cast<int>(d);
        EXPECT_EQ(forum().high, 39);
    }
}

TEST_F(spool_index_test, an_index_that_cannot_be_written_only_costs_the_walk) {
    gaps();
    write_file(t.root() / "kestle" / "index", "a file where the folder would be");
    settle();
    expect_same("no folder");
    // Without the folder the file system's clock cannot be read there either: the spool is at
    // rest once this node has seen it unchanged for the margin, and a write is tried then.
    settle();
    expect_same("no folder, at rest");
    EXPECT_EQ(counters().index_writes, 0);
    // One line in the errors log, not one per operation.
    std::string log = read_file(t.root() / "kestle" / "admin" / "errors");
    EXPECT_NE(log.find("spool index"), std::string::npos) << log;
    EXPECT_EQ(log.find("spool index"), log.rfind("spool index"));

    // An index file that is a directory can be neither read nor replaced.
    fs::remove(t.root() / "kestle" / "index");
    fs::create_directories(index_file());
    forget_index();
    expect_same("a directory in its place");
    EXPECT_TRUE(fs::is_directory(index_file()));
}

TEST_F(spool_index_test, a_failure_while_writing_leaves_the_old_index_or_none) {
    namespace faults = platform::faults;
    for (faults::op op : {faults::op::write, faults::op::fsync, faults::op::rename}) {
        fs::remove_all(t.root() / "kestle" / "index");
        fs::remove_all(t.root() / "spool");
        forget_index();
        gaps();
        made_and_written();
        std::string old = read_file(index_file());
        article(14, "Fourteen");
        settle();
        faults::arm({op, 1, faults::action::fail, EIO});
        ops().news_range(n());
        faults::disarm();
        EXPECT_EQ(forum().high, 14);
        EXPECT_EQ(read_file(index_file()), old) << "the old index stays whole";
        forget_index();
        expect_same("after a failed write");
    }
}

TEST_F(spool_index_test, a_run_killed_while_writing_leaves_the_old_index_or_none) {
    namespace faults = platform::faults;
    for (faults::op op : {faults::op::write, faults::op::fsync, faults::op::rename}) {
        for (bool had_one : {false, true}) {
            fs::remove_all(t.root() / "kestle" / "index");
            fs::remove_all(t.root() / "spool");
            forget_index();
            gaps();
            std::string old;
            if (had_one) {
                made_and_written();
                old = read_file(index_file());
                article(14, "Fourteen");
            }
            settle();
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                faults::arm({op, 1, faults::action::kill, 0});
                ops().news_range(n());
                ::_exit(0);  // not reached: the write kills the run
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            if (had_one)
                EXPECT_EQ(read_file(index_file()), old);
            else
                EXPECT_FALSE(fs::exists(index_file()));
            forget_index();
            expect_same("after a killed write");
        }
    }
}

TEST_F(spool_index_test, a_large_index_read_a_block_at_a_time_answers_as_the_walk) {
    std::vector<std::int32_t> numbers;
    for (std::int32_t i = 1; numbers.size() < 2600; ++i)
        if (i % 7 != 0) numbers.push_back(i * 3);
    for (std::int32_t i : numbers)
        article(i, "Number " + std::to_string(i));
    made_and_written();
    n().out.lines_per_page = 100000;
    // Around the ends of the blocks the file is read in, and the ends of the whole.
    std::vector<std::int32_t> probes = {0, 1, numbers.front(), numbers.back(), numbers.back() + 1};
    for (std::size_t at : {1023u, 1024u, 2047u, 2048u})
        for (int d = -1; d <= 1; ++d)
            probes.push_back(numbers[at] + d);
    auto answers = [&](bool indexed) {
        cache().enabled = indexed;
        std::ostringstream o;
        ops().news_range(n());
        o << forum().low << ".." << forum().high << "\n";
        for (std::int32_t p : probes)
            for (int direction : {+1, -1})
                o << p << " " << direction << " " << ops().news_stat(n(), p, direction) << "\n";
        forget_shown();
        ops().news_list(n(), "Subject", numbers[1020], numbers[1028]);
        ops().news_list(n(), "Subject", numbers[2045], numbers[2050]);
        ops().news_list(n(), "Subject", numbers.back() - 10, numbers.back() + 30);
        ops().news_peek(n(), numbers[1024]);
        o << shown() << header_set();
        return o.str();
    };
    std::string walked = answers(false);
    forget_index();
    EXPECT_EQ(answers(true), walked);
    EXPECT_EQ(counters().index_loads, 1);
    EXPECT_EQ(counters().damaged, 0);
}

// Random spools with random changes between the operations: the index, whatever state it is in,
// answers as the walk does.
TEST_F(spool_index_test, random_spools_answer_alike_with_and_without_the_index) {
    cache().racy_margin_ns = 20'000'000;  // more steps at rest in the same time
    std::mt19937 rng(20240611);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const char* subjects[] = {"Hello", "Re: Hello", "", "A much longer subject line than most",
                              "Tabs\tand\x1b[1mescapes"};
    for (int spool = 0; spool < 8; ++spool) {
        fs::remove_all(t.root() / "spool");
        fs::remove_all(t.root() / "kestle" / "index");
        forget_index();
        for (int step = 0; step < 25; ++step) {
            int changes = pick(0, 3);
            for (int k = 0; k < changes; ++k) {
                int number = pick(1, 24);
                std::string name = std::to_string(number);
                switch (pick(0, 11)) {
                    case 0:
                    case 1:
                    case 2: {
                        std::string s = subjects[pick(0, 4)];
                        remove(number);
                        if (s.empty())
                            put(name, "From: nobody\n\nno subject\n");
                        else
                            article(number, s + " " + std::to_string(pick(0, 99)));
                        break;
                    }
                    case 3:
                        remove(number);
                        break;
                    case 4:
                        put("0" + name, "Subject: padded\n\n");
                        break;
                    case 5:
                        put(name + "x", "Subject: suffixed\n\n");
                        break;
                    case 6:
                        remove(number);
                        fs::create_directories(dir() / name);
                        break;
                    case 7:
                    case 10:
                    case 11:
                        if (fs::is_regular_file(dir() / name))
                            std::ofstream(dir() / name, std::ios::trunc)
                                << "Subject: in place " << pick(0, 9) << "\n\n";
                        break;
                    case 8:
                        put("tmp", "Subject: renamed " + std::to_string(pick(0, 9)) + "\n\n");
                        remove(number);
                        fs::rename(dir() / "tmp", dir() / name);
                        break;
                    case 9:
                        put("00", "Subject: zero\n\n");
                        break;
                }
            }
            switch (pick(0, 5)) {
                case 0:
                case 3:
                    settle();
                    break;
                case 1:
                    forget_index();  // a new run
                    break;
                case 2:
                    if (fs::exists(index_file())) {
                        std::string b = read_file(index_file());
                        if (!b.empty())
                            b[static_cast<std::size_t>(pick(0, static_cast<int>(b.size()) - 1))] ^=
                                0x41;
                        std::ofstream(index_file(), std::ios::binary | std::ios::trunc) << b;
                        forget_index();
                    }
                    break;
                default:
                    break;
            }
            std::string walked = observe(false, -1, 26);
            std::string indexed = observe(true, -1, 26);
            ASSERT_EQ(indexed, walked) << "spool " << spool << " step " << step;
        }
    }
    EXPECT_GT(counters().index_writes, 0);
    EXPECT_GT(counters().index_loads, 0);
    EXPECT_GT(counters().damaged, 0);
}

}  // namespace
}  // namespace kestle::testing
