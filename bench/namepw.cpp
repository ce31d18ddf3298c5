// Login-lookup benchmark: namepw of random existing names in a large account database, with the
// page cache dropped before each lookup (cold) and kept (warm), against the floor a lookup
// cannot go below: pread of the index nodes on that name's search path and of its record, on
// descriptors opened beforehand. Goal: within twice the floor, cold and warm.
//
// The database is made through the real path, as the administration commands add accounts:
// create_account (newpw, addpw, savepw) of copies of "default" under random names, in random
// order, on a sample system with its file sharing on. It is as large as the index can number
// (record 32767 is the last; --accounts makes it smaller). With --verbose it also shows the
// floor's reads done with both files opened, locked and closed around each lookup, as a lookup
// must that keeps no file open between operations.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/admin.h"
#include "accounts/index_check.h"
#include "accounts/pass.h"
#include "bench_node.h"
#include "core/dates.h"
#include "core/ending.h"
#include "core/startup.h"
#include "node/node.h"
#include "pty_run.h"
#include "system/platform/clock.h"
#include "system/platform/console.h"

namespace fs = std::filesystem;
using namespace kestle::bench;
namespace accounts = kestle::accounts;

namespace {

constexpr double goal_ratio = 2.0;
// Record numbers are 16-bit signed in the index: record 0 is reserved, so 32767 is the last one.
constexpr int highest_record = 32767;

struct options {
    int accounts = 0;  // 0: as many as the index can number, beside the sample's own
    int repeat = 1001;
    bool warm = true, cold = true;
    bool verbose = false;
};

options parse_options(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--repeat" && i + 1 < argc)
            o.repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--accounts" && i + 1 < argc)
            o.accounts = std::max(1, std::atoi(argv[++i]));
        else if (a == "--verbose")
            o.verbose = true;
        else if (a == "--only" && i + 1 < argc &&
                 (argv[i + 1] == std::string_view("warm") ||
                  argv[i + 1] == std::string_view("cold"))) {
            // One of the two, for a profiler to see it alone.
            o.warm = argv[++i] == std::string_view("warm");
            o.cold = !o.warm;
        } else
            throw bench_error(
                "usage: bench_namepw [--accounts N] [--repeat N] [--only warm|cold] [--verbose]");
    }
    return o;
}

double now_us() {
    return std::chrono::duration<double, std::micro>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Distinct names of 3 to 10 letters and digits, starting with a letter, in random order.
std::vector<std::string> random_names(std::size_t count, std::mt19937_64& rng,
                                      const std::set<std::string>& taken) {
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz";
    static constexpr std::string_view others = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::set<std::string> seen = taken;
    std::vector<std::string> out;
    std::uniform_int_distribution<int> length(3, 10);
    while (out.size() < count) {
        std::string name(1, letters[rng() % letters.size()]);
        for (int i = length(rng); i > 1; --i)
            name += others[rng() % others.size()];
        if (seen.insert(name).second) out.push_back(name);
    }
    return out;
}

// Where a lookup of one name goes: the nodes of its search path and its record.
struct search_path {
    std::vector<int> nodes;
    int record = 0;
};

search_path path_of(const std::vector<accounts::pw_node>& index, const std::string& name) {
    search_path p;
    int current = 0;
    for (int depth = 0; depth < 64; ++depth) {
        p.nodes.push_back(current);
        const accounts::pw_node& b = index[static_cast<std::size_t>(current)];
        int k = b.key_count(), i = 1;
        for (; i <= k; ++i) {
            int c = std::strncmp(name.c_str(), b.key[static_cast<std::size_t>(i)].data(), 12);
            if (c == 0) {
                p.record = b.recno[static_cast<std::size_t>(i)];
                return p;
            }
            if (c < 0) break;
        }
        current = b.child[static_cast<std::size_t>(i - 1)];
        if (current <= 0) break;
    }
    throw bench_error("the index has no path to \"" + name + "\"");
}

std::vector<accounts::pw_node> read_index(const fs::path& file) {
    std::string bytes = read_file(file);
    std::vector<accounts::pw_node> nodes;
    for (std::size_t at = 0; at + accounts::node_size <= bytes.size(); at += accounts::node_size) {
        std::array<std::uint8_t, accounts::node_size> b{};
        std::memcpy(b.data(), bytes.data() + at, b.size());
        nodes.push_back(accounts::decode_node(b));
    }
    return nodes;
}

class descriptor {
  public:
    explicit descriptor(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) throw bench_error("cannot open " + path.string());
    }
    ~descriptor() { ::close(fd_); }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// The floor: the path's nodes and the record, read with pread on descriptors already open.
bool floor_lookup(const descriptor& index, const descriptor& password, const search_path& p,
                  std::array<char, kestle::users::record_size>& record) {
    std::array<char, accounts::node_size> node{};
    for (int number : p.nodes)
        if (pread(index.fd(), node.data(), node.size(),
                  static_cast<off_t>(number) * static_cast<off_t>(node.size())) !=
            static_cast<ssize_t>(node.size()))
            return false;
    return pread(password.fd(), record.data(), record.size(),
                 static_cast<off_t>(p.record) * static_cast<off_t>(record.size())) ==
           static_cast<ssize_t>(record.size());
}

// The floor's reads, with the files opened, the index locked on its first four bytes, and both
// closed again around them, as a lookup does that keeps no file open between operations.
bool reopening_lookup(const fs::path& index_file, const fs::path& password_file,
                      const search_path& p, std::array<char, kestle::users::record_size>& record) {
    int index = ::open(index_file.c_str(), O_RDWR | O_CLOEXEC);
    if (index < 0) return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 4;
    bool ok = fcntl(index, F_OFD_SETLKW, &fl) == 0;
    std::array<char, accounts::node_size> node{};
    for (int number : p.nodes)
        ok = ok && pread(index, node.data(), node.size(),
                         static_cast<off_t>(number) * static_cast<off_t>(node.size())) ==
                       static_cast<ssize_t>(node.size());
    fl.l_type = F_UNLCK;
    ok = fcntl(index, F_OFD_SETLK, &fl) == 0 && ok;
    ::close(index);
    int password = ::open(password_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (password < 0) return false;
    ok = ok && pread(password, record.data(), record.size(),
                     static_cast<off_t>(p.record) * static_cast<off_t>(record.size())) ==
                   static_cast<ssize_t>(record.size());
    ::close(password);
    return ok;
}

// Clean pages of both files leave the page cache; the next read goes to the disk.
void drop_cache(const descriptor& index, const descriptor& password) {
    posix_fadvise(index.fd(), 0, 0, POSIX_FADV_DONTNEED);
    posix_fadvise(password.fd(), 0, 0, POSIX_FADV_DONTNEED);
}

// Pages of a file that are in the page cache, and all its pages.
std::pair<std::size_t, std::size_t> resident_pages(const descriptor& d) {
    struct stat st {};
    if (fstat(d.fd(), &st) != 0 || st.st_size == 0) return {0, 0};
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t length = static_cast<std::size_t>(st.st_size);
    std::size_t pages = (length + page - 1) / page;
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, d.fd(), 0);
    if (map == MAP_FAILED) return {0, pages};
    std::vector<unsigned char> in(pages);
    std::size_t resident = 0;
    if (mincore(map, length, in.data()) == 0)
        for (unsigned char c : in)
            resident += c & 1;
    munmap(map, length);
    return {resident, pages};
}

void sync_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || fdatasync(fd) != 0) throw bench_error("cannot sync " + path.string());
    ::close(fd);
}

struct measured {
    double kestle_us = 0, floor_us = 0, reopening_us = 0;
};

int run(const options& o) {
    temp_dir tmp;
    fs::path tree = tmp.path() / "tree";
    if (run_quietly(
            {KESTLE_SETUP_BINARY, "sample", KESTLE_SOURCE_DIR "/share/sample", tree.string()}))
        throw bench_error("kestle-setup could not install the sample tree");
    fs::path index_file = tree / "kestle" / "admin" / "index";
    fs::path password_file = tree / "kestle" / "admin" / "password";

    bench_node bn(tree / "static");
    kestle::node& n = bn.get();
    if (!n.share.share_active) throw bench_error("the sample system does not share its files");

    // What the sample already holds: "default", and possibly more.
    std::set<std::string> existing;
    accounts::walkpw(n, [&](accounts::context&, const kestle::users::user_record* r) {
        if (r) existing.insert(r->name);
        return 0;
    });
    std::optional<kestle::users::user_record> def = accounts::namepw(n, "default");
    if (!def) throw bench_error("the sample system has no \"default\" account");
    int records = static_cast<int>(fs::file_size(password_file) / kestle::users::record_size);
    int room = highest_record + 1 - records;
    int wanted = o.accounts ? o.accounts : room;
    if (wanted > room)
        throw bench_error("the index numbers records up to " + std::to_string(highest_record) +
                          ": room for " + std::to_string(room) + " more accounts, not " +
                          std::to_string(wanted));

    std::mt19937_64 rng(20240611);
    std::vector<std::string> names = random_names(static_cast<std::size_t>(wanted), rng, existing);
    double build_start = now_us();
    for (const std::string& name : names) {
        kestle::users::user_record r = *def;
        r.recno = 0;
        r.name = name;
        if (accounts::create_account(n, r) != 0)
            throw bench_error("create_account refused \"" + name + "\"");
    }
    double build_s = (now_us() - build_start) / 1e6;
    sync_file(index_file);
    sync_file(password_file);

    accounts::index_report report = accounts::check_index_file(index_file.string());
    if (!report.problems.empty())
        throw bench_error("the index built is corrupt: " + report.problems.front());
    if (report.names != static_cast<int>(names.size() + existing.size()))
        throw bench_error("the index holds " + std::to_string(report.names) + " names, not " +
                          std::to_string(names.size() + existing.size()));

    // The same random names for kestle and the floor, each with its search path.
    std::vector<accounts::pw_node> index = read_index(index_file);
    std::vector<std::string> sample;
    std::vector<search_path> paths;
    std::uniform_int_distribution<std::size_t> pick(0, names.size() - 1);
    std::size_t depth_sum = 0, deepest = 0;
    for (int i = 0; i < o.repeat; ++i) {
        sample.push_back(names[pick(rng)]);
        paths.push_back(path_of(index, sample.back()));
        depth_sum += paths.back().nodes.size();
        deepest = std::max(deepest, paths.back().nodes.size());
    }

    descriptor index_fd(index_file), password_fd(password_file);
    std::array<char, kestle::users::record_size> record{};
    std::size_t cold_left_resident = 0, cold_checks = 0;

    // The three ways to one record, each checked for giving the right one.
    auto by_kestle = [&](std::size_t i) {
        std::optional<kestle::users::user_record> r = accounts::namepw(n, sample[i]);
        return r && r->name == sample[i] && r->recno == paths[i].record;
    };
    auto by_floor = [&](std::size_t i) {
        return floor_lookup(index_fd, password_fd, paths[i], record) &&
               std::strncmp(record.data(), sample[i].c_str(), 11) == 0;
    };
    auto by_reopening = [&](std::size_t i) {
        return reopening_lookup(index_file, password_file, paths[i], record) &&
               std::strncmp(record.data(), sample[i].c_str(), 11) == 0;
    };
    const std::array<std::function<bool(std::size_t)>, 3> ways = {by_kestle, by_floor,
                                                                  by_reopening};
    constexpr std::array<const char*, 3> way_names = {"namepw", "the floor", "the reference"};

    auto measure = [&](bool cold) {
        std::array<std::vector<double>, 3> us;
        for (std::size_t i = 0; i < sample.size() && !interrupted(); ++i) {
            // Taken in turns, so that a slow moment of the machine falls on all three.
            for (std::size_t turn = 0; turn < ways.size(); ++turn) {
                std::size_t w = (i + turn) % ways.size();
                if (cold) {
                    drop_cache(index_fd, password_fd);
                    // Now and then, make sure the drop left nothing behind.
                    if (i % 50 == 0 && turn == 0) {
                        cold_left_resident +=
                            resident_pages(index_fd).first + resident_pages(password_fd).first;
                        ++cold_checks;
                    }
                }
                double t0 = now_us();
                bool ok = ways[w](i);
                double t = now_us() - t0;
                if (!ok)
                    throw bench_error(std::string(way_names[w]) + " did not find \"" + sample[i] +
                                      "\"");
                us[w].push_back(t);
            }
        }
        if (interrupted()) throw bench_error("interrupted");
        return measured{median(us[0]), median(us[1]), median(us[2])};
    };

    measured warm, cold;
    if (o.warm) {
        measure(false);  // one pass untimed, so that the warm figures start warm
        warm = measure(false);
    }
    if (o.cold) cold = measure(true);

    if (o.verbose) {
        std::fprintf(
            stderr, "  %zu accounts made by create_account in %.1f s (%.0f a second); %d nodes\n",
            names.size(), build_s, static_cast<double>(names.size()) / build_s, report.nodes);
        std::fprintf(stderr,
                     "  %d lookups each way, medians; search path %.2f nodes on average,"
                     " %zu at most\n",
                     o.repeat, static_cast<double>(depth_sum) / static_cast<double>(o.repeat),
                     deepest);
        if (o.cold)
            std::fprintf(stderr,
                         "  after dropping the cache: %zu pages still resident in %zu checks\n",
                         cold_left_resident, cold_checks);
        // The same reads with both files opened, the index locked, and both closed again for
        // each lookup: how near the floor a lookup can come that opens its files every time.
        auto reference = [](const char* what, const measured& m) {
            std::fprintf(stderr, "  %s: opening per lookup %.2f us, ratio %.2f to the floor\n",
                         what, m.reopening_us, m.reopening_us / m.floor_us);
        };
        if (o.warm) reference("warm", warm);
        if (o.cold) reference("cold", cold);
    }
    auto line = [](const char* what, const measured& m) {
        double ratio = m.kestle_us / m.floor_us;
        std::printf("namepw %s: kestle %.2f us, floor %.2f us, ratio %.2f (goal <= %g%s)\n", what,
                    m.kestle_us, m.floor_us, ratio, goal_ratio,
                    ratio <= goal_ratio ? "" : ", missed");
    };
    if (o.warm) line("warm", warm);
    if (o.cold && cold_left_resident)
        std::printf("namepw cold: not measured, the page cache kept %zu pages of the files\n",
                    cold_left_resident);
    else if (o.cold)
        line("cold", cold);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    install_interrupt_handlers();
    try {
        return run(parse_options(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "namepw: %s\n", e.what());
        return 1;
    }
}
