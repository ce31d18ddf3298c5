// The index checker: reads every node, walks the tree from the root and searches for every name.
#include "accounts/index_check.h"

#include <cstring>
#include <optional>
#include <set>

#include "accounts/pass.h"
#include "core/format.h"
#include "system/platform/files.h"

namespace kestle::accounts {
namespace {

// Checks the account name tree for sound structure, and then against the password file it points
// into. The nodes are decoded into memory first; walk descends from node 0, testing each node it
// reaches and collecting names, and search then looks up each collected name to prove that it can
// be found. The account check adds to those findings by comparing names and record numbers with
// the records themselves. Findings gather as text in one report, and most do not stop the check,
// so one run can tell of several.
struct checker {
    std::vector<pw_node> nodes;
    index_report report;
    std::set<int> visited;
    std::vector<std::pair<std::string, int>> names;  // in walk order, with their record numbers

    void problem(std::string text) { report.problems.push_back(std::move(text)); }

    // Keys of a node must rise and lie strictly between the bounds its parent gives it.
    void walk(int number, int parent, std::optional<std::string> low,
              std::optional<std::string> high, int depth) {
        // Comes before any use of the number as an index, since a damaged file can hold any value
        // here.
        if (number < 0 || number >= static_cast<int>(nodes.size())) {
            problem(core::format_text(96, "node %d: child %d is outside the file", parent, number));
            return;
        }
        // Besides telling of shared children, this ends the recursion when a child points back to
        // a node already walked.
        if (!visited.insert(number).second) {
            problem(core::format_text(96, "node %d is reached twice", number));
            return;
        }
        if (depth > 32) {
            problem(core::format_text(96, "node %d: the tree is deeper than any real one", number));
            return;
        }
        const pw_node& p = nodes[static_cast<std::size_t>(number)];
        // The root has no parent and stores 0, while walk is given -1 for it. Children of the root
        // also store 0, its node number.
        int expected_parent = parent < 0 ? 0 : parent;
        if (p.parent != expected_parent)
            problem(core::format_text(96, "node %d names parent %d, not %d", number, p.parent,
                                      expected_parent));
        int k = p.key_count();
        for (int s = k + 1; s <= 9; ++s)
            if (p.key[static_cast<std::size_t>(s)][0] != 0)
                problem(core::format_text(96, "node %d: slot %d is used after an empty one", number,
                                          s));
        // Child 0 means none, as node 0 is the root. A node with k keys has either no children or
        // all k + 1, so the first one decides what the rest must be.
        bool leaf = p.child[0] == 0;
        for (int i = 0; i <= k; ++i)
            if ((p.child[static_cast<std::size_t>(i)] == 0) != leaf)
                problem(core::format_text(96, "node %d: some children are missing", number));

        auto key = [&](int i) { return std::string(p.key[static_cast<std::size_t>(i)].data()); };
        // Starting from the lower bound tests the first key against the parent's key too. Equal
        // names count as out of order.
        std::optional<std::string> previous = low;
        for (int i = 1; i <= k; ++i) {
            std::string name = key(i);
            if ((previous && name <= *previous) || (high && name >= *high))
                problem(
                    core::format_text(96, "node %d: \"%s\" is out of order", number, name.c_str()));
            previous = name;
        }
        // Child i holds the names between key i and key i + 1, so taking each key before its child
        // gives the names in order. With keys "dan" and "mary", child 0 lies below "dan", child 1
        // between the two and child 2 above "mary", with the node's own bounds at the outer ends.
        for (int i = 0; i <= k; ++i) {
            if (i > 0) names.emplace_back(key(i), p.recno[static_cast<std::size_t>(i)]);
            int c = p.child[static_cast<std::size_t>(i)];
            if (c == 0) continue;
            std::optional<std::string> lo = i == 0 ? low : std::optional<std::string>(key(i));
            std::optional<std::string> hi = i == k ? high : std::optional<std::string>(key(i + 1));
            walk(c, number, lo, hi, depth + 1);
        }
    }

    // The search a lookup does, over the nodes in memory.
    int search(const std::string& name) {
        int current = 0;
        // The cap ends the search when damaged child numbers form a loop.
        for (int depth = 0; depth < 64; ++depth) {
            const pw_node& p = nodes[static_cast<std::size_t>(current)];
            int k = p.key_count(), i = 1;
            for (; i <= k; ++i) {
                int c = std::strncmp(name.c_str(), p.key[static_cast<std::size_t>(i)].data(), 12);
                if (c == 0) return p.recno[static_cast<std::size_t>(i)];
                if (c < 0) break;
            }
            // Here i is the first key above the name, or k + 1 if there is none, so i - 1 is the
            // child to enter. With keys "dan" and "mary", "fred" stops at 2 and goes to child 1;
            // "zoe" ends at 3 and goes to child 2.
            int next = p.child[static_cast<std::size_t>(i - 1)];
            if (next <= 0 || next >= static_cast<int>(nodes.size())) return 0;
            current = next;
        }
        return 0;
    }
};

}  // namespace

index_report check_index_bytes(const std::string& bytes) {
    checker c;
    if (bytes.size() < node_size || bytes.size() % node_size != 0)
        c.problem(core::format_text(96, "the file holds %zu bytes, not whole nodes", bytes.size()));
    // A partial node at the end is left out; the size test above has already told of it.
    for (std::size_t at = 0; at + node_size <= bytes.size(); at += node_size) {
        std::array<std::uint8_t, node_size> b{};
        std::memcpy(b.data(), bytes.data() + at, node_size);
        c.nodes.push_back(decode_node(b));
    }
    c.report.nodes = static_cast<int>(c.nodes.size());
    // Both walk and search begin at node 0, which must exist.
    if (c.nodes.empty()) return c.report;
    c.walk(0, -1, std::nullopt, std::nullopt, 0);
    std::set<std::string> seen;
    for (const auto& [name, recno] : c.names) {
        if (!seen.insert(name).second) c.problem("\"" + name + "\" is in the index twice");
        if (recno <= 0) c.problem("\"" + name + "\" has no record number");
        // A name held twice with different record numbers is told here as well, because the search
        // returns only one of them.
        if (c.search(name) != recno) c.problem("\"" + name + "\" cannot be found by a search");
    }
    c.report.names = static_cast<int>(c.names.size());
    return c.report;
}

index_report check_account_bytes(const std::string& index, const std::string& password) {
    checker c;
    // This replaces the whole report, so it must come before any problem is added.
    c.report = check_index_bytes(index);
    constexpr std::size_t size = users::record_size;
    if (password.size() < size || password.size() % size != 0)
        c.problem(core::format_text(96, "the password file holds %zu bytes, not whole records",
                                    password.size()));
    std::size_t records = password.size() / size;
    // A record begins with its name, which may fill all 12 bytes with no terminator, hence
    // strnlen. The number must be below records.
    auto name_of = [&](std::size_t number) {
        const char* p = password.data() + number * size;
        return std::string(p, strnlen(p, 12));
    };
    // The names again, each with its record, as a walk finds them.
    std::vector<pw_node> nodes;
    // Takes the nodes in file order, including those that the walk from the root does not reach.
    for (std::size_t at = 0; at + node_size <= index.size(); at += node_size) {
        std::array<std::uint8_t, node_size> b{};
        std::memcpy(b.data(), index.data() + at, node_size);
        nodes.push_back(decode_node(b));
    }
    std::set<int> named;
    for (const pw_node& p : nodes) {
        for (int i = 1; i <= p.key_count(); ++i) {
            std::string key(p.key[static_cast<std::size_t>(i)].data());
            int number = p.recno[static_cast<std::size_t>(i)];
            if (number <= 0) continue;  // told already
            // Records count from 0, and names may use only 1 and up: a file of 3 records allows 1
            // and 2.
            if (static_cast<std::size_t>(number) >= records) {
                c.problem(core::format_text(128, "\"%s\": record %d is beyond the password file",
                                            key.c_str(), number));
                continue;
            }
            if (!named.insert(number).second)
                c.problem(core::format_text(96, "record %d has two names", number));
            std::string held = name_of(static_cast<std::size_t>(number));
            if (held != key)
                c.problem(core::format_text(128, "\"%s\": record %d holds \"%s\"", key.c_str(),
                                            number, held.c_str()));
        }
    }
    // A record still marked unused is told here only if no name points to it; if one does, the
    // comparison above has already reported the mismatch.
    for (std::size_t number = 1; number < records; ++number)
        if (name_of(number) == "+unused+" && !named.count(static_cast<int>(number)))
            c.problem(core::format_text(96, "record %zu is half made (+unused+)", number));
    return c.report;
}

// Both files are read whole before anything is checked. If neither can be read, the index's error
// is the one told.
index_report check_account_files(const std::string& index_path, const std::string& password_path) {
    platform::result<std::string> index = platform::read_file(index_path);
    platform::result<std::string> password = platform::read_file(password_path);
    if (!index || !password) {
        index_report r;
        r.problems.push_back("cannot read " + (index ? password : index).error().text());
        return r;
    }
    return check_account_bytes(*index, *password);
}

// Checks the tree alone, without comparing its record numbers with a password file.
index_report check_index_file(const std::string& path) {
    platform::result<std::string> bytes = platform::read_file(path);
    if (!bytes) {
        index_report r;
        r.problems.push_back("cannot read " + bytes.error().text());
        return r;
    }
    return check_index_bytes(*bytes);
}

}  // namespace kestle::accounts
