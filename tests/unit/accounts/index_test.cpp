// The B-tree index of user names: a long random run against a map, the bytes of a root split,
// and the edge cases of an empty index, a name added twice and a name deleted that is not there.
#include <array>
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "accounts/index_check.h"
#include "accounts/pass.h"
#include "accounts_fixture.h"

namespace kestle::testing {
namespace {

using namespace kestle::accounts;
using namespace kestle::users;
using index_test = accounts_fixture;

std::string from_hex(std::string_view hex) {
    std::string out;
    int high = -1;
    for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
        int v = std::isdigit(static_cast<unsigned char>(c))
                    ? c - '0'
                    : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

std::string hex_of(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Every node of the index file, as the random run reads it to tell which paths an operation took.
std::vector<pw_node> all_nodes(const std::string& bytes) {
    std::vector<pw_node> nodes;
    for (std::size_t at = 0; at + node_size <= bytes.size(); at += node_size) {
        std::array<std::uint8_t, node_size> b{};
        for (std::size_t i = 0; i < node_size; ++i)
            b[i] = static_cast<std::uint8_t>(bytes[at + i]);
        nodes.push_back(decode_node(b));
    }
    return nodes;
}

std::string key_of(const pw_node& p, int slot) {
    return p.key[static_cast<std::size_t>(slot)].data();
}

// Where a name sits: its node and slot, found by the path a lookup takes.
std::pair<int, int> locate(const std::vector<pw_node>& nodes, const std::string& name) {
    int current = 0;
    for (int depth = 0; depth < 32; ++depth) {
        const pw_node& p = nodes[static_cast<std::size_t>(current)];
        int i = 1;
        for (; i <= p.key_count(); ++i) {
            if (name == key_of(p, i)) return {current, i};
            if (name < key_of(p, i)) break;
        }
        int next = p.child[static_cast<std::size_t>(i - 1)];
        if (next == 0) break;
        current = next;
    }
    return {-1, 0};
}

int empty_leaves(const std::vector<pw_node>& nodes) {
    // Only the nodes a search can reach count: a leaf that lost its slot in its parent is gone.
    int count = 0;
    std::vector<int> stack{0};
    while (!stack.empty()) {
        const pw_node& p = nodes[static_cast<std::size_t>(stack.back())];
        stack.pop_back();
        if (p.child[0] == 0) {
            count += p.key_count() == 0;
            continue;
        }
        for (int i = 0; i <= p.key_count(); ++i)
            stack.push_back(p.child[static_cast<std::size_t>(i)]);
    }
    return count;
}

// How often the run went down each of the paths of the insertion and deletion code.
struct paths_taken {
    int root_leaf_splits = 0;   // the root was full while still a leaf
    int root_inner_splits = 0;  // the root was full and had children
    int leaf_splits = 0;        // a full leaf below the root
    int inner_splits = 0;       // a full inner node below the root
    int leaf_deletes = 0;
    int inner_deletes = 0;             // the successor came from a leaf that still had names
    int deletes_over_empty_leaf = 0;   // the successor came from an inner node above it
    int deletes_of_empty_subtree = 0;  // nothing under the slot: it went with its key
    int leaves_emptied = 0;
    int duplicate_adds = 0;
    int missing_deletes = 0;
};

void count_splits(const std::vector<pw_node>& before, const std::vector<pw_node>& after,
                  paths_taken& seen) {
    int old_count = static_cast<int>(before.size());
    int first_from_root = -1;
    if (after[0].child[0] >= old_count) {  // the old root moved to a new node
        first_from_root = after[0].child[0];
        (after[static_cast<std::size_t>(first_from_root)].child[0] ? seen.root_inner_splits
                                                                   : seen.root_leaf_splits)++;
    }
    for (int i = old_count; i < static_cast<int>(after.size()); ++i) {
        if (i == first_from_root || i == first_from_root + 1) continue;
        (after[static_cast<std::size_t>(i)].child[0] ? seen.inner_splits : seen.leaf_splits)++;
    }
}

void count_delete(const std::vector<pw_node>& nodes, const std::string& name, paths_taken& seen) {
    auto [at, slot] = locate(nodes, name);
    if (at < 0) return;
    const pw_node& f = nodes[static_cast<std::size_t>(at)];
    int c = f.child[static_cast<std::size_t>(slot)];
    if (c == 0) {
        seen.leaf_deletes++;
        return;
    }
    bool any_above = false;
    for (;;) {
        const pw_node& p = nodes[static_cast<std::size_t>(c)];
        if (p.child[0] == 0) {
            if (p.key_count() > 0)
                seen.inner_deletes++;
            else
                (any_above ? seen.deletes_over_empty_leaf : seen.deletes_of_empty_subtree)++;
            return;
        }
        any_above = any_above || p.key_count() > 0;
        c = p.child[0];
    }
}

std::string random_name(std::mt19937& rng) {
    static const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    int length = std::uniform_int_distribution<int>(1, 10)(rng);
    std::string s;
    for (int i = 0; i < length; ++i)
        s.push_back(alphabet[std::uniform_int_distribution<std::size_t>(0, 35)(rng)]);
    return s;
}

// Some names are given in capitals, as a caller types them.
std::string as_typed(std::mt19937& rng, const std::string& name) {
    if (std::uniform_int_distribution<int>(0, 4)(rng) != 0) return name;
    std::string s = name;
    for (char& c : s)
        if (std::uniform_int_distribution<int>(0, 1)(rng))
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

class index_model_test : public accounts_fixture, public ::testing::WithParamInterface<unsigned> {};

// Random adds, deletes and lookups against a map of the names; after every step the index must
// give exactly the map back, by lookup and by walk, and the checker must find it sound. The run
// grows the tree for a while and then shrinks it, so that splits and emptied leaves both happen.
TEST_P(index_model_test, FollowsAMapThroughRandomChanges) {
    std::mt19937 rng(GetParam());
    std::map<std::string, int> model;
    std::set<std::string> deleted;
    std::vector<std::string> expected_errors;
    paths_taken seen;
    const int steps = 1500, phase = 300;

    auto pick_existing = [&]() {
        auto it = model.begin();
        std::advance(it, std::uniform_int_distribution<std::size_t>(0, model.size() - 1)(rng));
        return it->first;
    };

    for (int step = 0; step < steps; ++step) {
        bool growing = (step / phase) % 2 == 0;
        int roll = std::uniform_int_distribution<int>(0, 99)(rng);
        int add_below = growing ? 65 : 20, delete_below = growing ? 85 : 85;
        std::string before_bytes = index_bytes();
        std::vector<pw_node> before = all_nodes(before_bytes);
        std::string what;

        if (roll < add_below) {
            std::string name = random_name(rng);
            std::string typed = as_typed(rng, name);
            what = "add " + typed;
            if (model.count(name)) {
                EXPECT_EQ(addpw(n(), typed, 1), -4) << what;
                EXPECT_TRUE(index_bytes() == before_bytes) << what << ": the index changed";
                expected_errors.push_back("addpw: PW key already exists, " + name);
                seen.duplicate_adds++;
            } else {
                user_record r;
                r.name = typed;
                r.recno = static_cast<std::int16_t>(newpw(n()));
                EXPECT_EQ(addpw(n(), typed, r.recno), 0) << what;
                EXPECT_EQ(savepw(n(), r), r.recno) << what;
                model[name] = r.recno;
                deleted.erase(name);
                count_splits(before, all_nodes(index_bytes()), seen);
            }
        } else if (roll < delete_below && !model.empty()) {
            bool missing = std::uniform_int_distribution<int>(0, 9)(rng) == 0;
            std::string name = missing ? random_name(rng) : pick_existing();
            std::string typed = as_typed(rng, name);
            what = "delete " + typed;
            if (!model.count(name)) {
                EXPECT_EQ(deletepw(n(), typed), -1) << what;
                EXPECT_TRUE(index_bytes() == before_bytes) << what << ": the index changed";
                expected_errors.push_back("deletepw: PW key not found, " + name);
                seen.missing_deletes++;
            } else {
                count_delete(before, name, seen);
                int empty_before = empty_leaves(before);
                EXPECT_EQ(deletepw(n(), typed), locate(before, name).first) << what;
                model.erase(name);
                deleted.insert(name);
                EXPECT_EQ(lookpw(n(), name), 0) << what << ": still found";
                if (empty_leaves(all_nodes(index_bytes())) > empty_before) seen.leaves_emptied++;
            }
        } else {
            std::string name = std::uniform_int_distribution<int>(0, 1)(rng) && !model.empty()
                                   ? pick_existing()
                                   : random_name(rng);
            std::string typed = as_typed(rng, name);
            what = "look up " + typed;
            auto it = model.find(name);
            EXPECT_EQ(lookpw(n(), typed), it == model.end() ? 0 : it->second) << what;
        }

        for (const auto& [name, recno] : model)
            ASSERT_EQ(lookpw(n(), name), recno) << "step " << step << " (" << what << "): " << name;
        std::vector<std::pair<std::string, int>> expected(model.begin(), model.end());
        ASSERT_EQ(walk(), expected) << "step " << step << " (" << what << ")";
        index_report report = check_index_file(admin("index").string());
        ASSERT_TRUE(report.problems.empty())
            << "step " << step << " (" << what << "): " << report.problems.front();
        ASSERT_EQ(report.names, static_cast<int>(model.size())) << "step " << step;
        if (HasFailure()) return;
    }

    for (const std::string& name : deleted)
        EXPECT_EQ(lookpw(n(), name), 0) << name;
    EXPECT_EQ(log("errors"), expected_errors);
    EXPECT_FALSE(std::filesystem::exists(admin("events"))) << read_file(admin("events"));

    // The run is only worth something if it went down every path.
    EXPECT_GT(seen.root_leaf_splits, 0);
    EXPECT_GT(seen.root_inner_splits, 0);
    EXPECT_GT(seen.leaf_splits, 0);
    EXPECT_GT(seen.inner_splits, 0);
    EXPECT_GT(seen.leaf_deletes, 0);
    EXPECT_GT(seen.inner_deletes, 0);
    EXPECT_GT(seen.deletes_over_empty_leaf, 0);
    EXPECT_GT(seen.deletes_of_empty_subtree, 0);
    EXPECT_GT(seen.leaves_emptied, 0);
    EXPECT_GT(seen.duplicate_adds, 0);
    EXPECT_GT(seen.missing_deletes, 0);
    RecordProperty("paths", "root splits " + std::to_string(seen.root_leaf_splits) + "+" +
                                std::to_string(seen.root_inner_splits) + ", splits below " +
                                std::to_string(seen.leaf_splits) + "+" +
                                std::to_string(seen.inner_splits) + ", inner deletes " +
                                std::to_string(seen.inner_deletes) + "+" +
                                std::to_string(seen.deletes_over_empty_leaf) + "+" +
                                std::to_string(seen.deletes_of_empty_subtree) +
                                ", leaves emptied " + std::to_string(seen.leaves_emptied));
}

INSTANTIATE_TEST_SUITE_P(Seeds, index_model_test, ::testing::Values(1u, 1992u, 40503u));

TEST_F(index_test, EmptyIndexFindsNothingAndTakesItsFirstNameIntoSlotOne) {
    for (const char* name : {"bob", "a", "zzzzzzzzzz", ""})
        EXPECT_EQ(lookpw(n(), name), 0) << name;
    EXPECT_FALSE(namepw(n(), "bob").has_value());
    EXPECT_TRUE(walk().empty());

    EXPECT_EQ(addpw(n(), "Zed", 1), 0);
    std::string expected(node_size, '\0');
    expected.replace(22 + 12, 3, "zed");  // key[1]
    expected[142 + 2] = 1;                // recno[1], little-endian
    EXPECT_EQ(hex_of(index_bytes()), hex_of(expected));
    EXPECT_EQ(lookpw(n(), "ZED"), 1);
}

TEST_F(index_test, SearchLowerCasesTheCallersName) {
    make_account("mixed");
    std::string typed = "MiXeD";
    pw_node buf;
    openpw(n(), "r+b");
    EXPECT_EQ(searchpw(n(), typed, false, buf), 0);
    closepw(n());
    EXPECT_EQ(typed, "mixed");
}

// Nine names fill the root; the tenth splits it: the fifth name alone in the new root, the four
// below and the four above it in nodes 1 and 2, and the tenth in the one it belongs to.
TEST_F(index_test, SplittingAFullRootLaysOutThreeNodes) {
    const char* names[] = {"alice", "bob",   "carol", "dave", "erin",
                           "frank", "grace", "heidi", "ivan", "judy"};
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(addpw(n(), names[i], i + 1), 0) << names[i];

    const std::string zero_key = "000000000000000000000000";
    const std::string root =
        "0000"                                               // parent
        "0100 0200 0000 0000 0000 0000 0000 0000 0000 0000"  // children
        + zero_key +                                         // slot 0 is never used
        "6572696e0000000000000000"                           // erin
        + zero_key + zero_key + zero_key + zero_key + zero_key + zero_key + zero_key + zero_key +
        "0000 0500 0000 0000 0000 0000 0000 0000 0000 0000";  // record numbers
    const std::string lower =
        "0000"
        "0000 0000 0000 0000 0000 0000 0000 0000 0000 0000" +
        zero_key +
        "616c69636500000000000000"  // alice
        "626f62000000000000000000"  // bob
        "6361726f6c00000000000000"  // carol
        "646176650000000000000000"  // dave
        + zero_key + zero_key + zero_key + zero_key + zero_key +
        "0000 0100 0200 0300 0400 0000 0000 0000 0000 0000";
    const std::string upper =
        "0000"
        "0000 0000 0000 0000 0000 0000 0000 0000 0000 0000" +
        zero_key +
        "6672616e6b00000000000000"  // frank
        "677261636500000000000000"  // grace
        "686569646900000000000000"  // heidi
        "6976616e0000000000000000"  // ivan
        "6a7564790000000000000000"  // judy
        + zero_key + zero_key + zero_key + zero_key +
        "0000 0600 0700 0800 0900 0a00 0000 0000 0000 0000";

    std::string bytes = index_bytes();
    ASSERT_EQ(bytes.size(), 3 * node_size);
    EXPECT_EQ(hex_of(bytes.substr(0, node_size)), hex_of(from_hex(root)));
    EXPECT_EQ(hex_of(bytes.substr(node_size, node_size)), hex_of(from_hex(lower)));
    EXPECT_EQ(hex_of(bytes.substr(2 * node_size, node_size)), hex_of(from_hex(upper)));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(lookpw(n(), names[i]), i + 1) << names[i];
}

// The root is full, so a search that splits on its way down would split it: a name that is
// there already must leave every byte as it was.
TEST_F(index_test, AddingAnExistingNameChangesNothing) {
    const char* names[] = {"alice", "bob",   "carol", "dave", "erin",
                           "frank", "grace", "heidi", "ivan"};
    for (int i = 0; i < 9; ++i)
        ASSERT_EQ(addpw(n(), names[i], i + 1), 0);
    std::string before = index_bytes();
    EXPECT_EQ(addpw(n(), "BOB", 17), -4);
    EXPECT_EQ(hex_of(index_bytes()), hex_of(before));
    EXPECT_EQ(lookpw(n(), "bob"), 2);
    EXPECT_EQ(log("errors"), std::vector<std::string>{"addpw: PW key already exists, bob"});
}

TEST_F(index_test, DeletingAMissingNameChangesNothing) {
    ASSERT_EQ(addpw(n(), "bob", 1), 0);
    std::string before = index_bytes();
    EXPECT_EQ(deletepw(n(), "Nobody"), -1);
    EXPECT_EQ(index_bytes(), before);
    EXPECT_EQ(log("errors"), std::vector<std::string>{"deletepw: PW key not found, nobody"});
}

// A name of the root whose right leaf has lost every name: the slot goes with its empty
// subtree, and the names in the slots after it stay found (copying the empty successor up would
// have ended the root's keys there and cut them off).
TEST_F(index_test, DeletingANameOverAnEmptyLeafKeepsTheOthers) {
    const std::vector<std::string> names = {"alice", "bob",   "carol", "dave", "erin",
                                            "frank", "grace", "heidi", "ivan", "judy",
                                            "kim",   "lee",   "max",   "ned",  "oscar"};
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(addpw(n(), names[i], static_cast<int>(i) + 1), 0) << names[i];
    pw_node root = index_node(0);
    ASSERT_EQ(root.key_count(), 2);
    ASSERT_EQ(key_of(root, 1), "erin");
    ASSERT_EQ(key_of(root, 2), "judy");
    for (const char* name : {"frank", "grace", "heidi", "ivan"})
        ASSERT_EQ(deletepw(n(), name), root.child[1]) << name;
    EXPECT_EQ(index_node(root.child[1]).key_count(), 0);

    EXPECT_EQ(deletepw(n(), "erin"), 0);
    root = index_node(0);
    EXPECT_EQ(root.key_count(), 1);
    EXPECT_EQ(key_of(root, 1), "judy");
    for (std::size_t i = 0; i < names.size(); ++i) {
        bool gone = i >= 4 && i <= 8;
        EXPECT_EQ(lookpw(n(), names[i]), gone ? 0 : static_cast<int>(i) + 1) << names[i];
    }
    EXPECT_TRUE(check_index_file(admin("index").string()).problems.empty());

    // Names go in again where they belong, on both sides of the root's name.
    ASSERT_EQ(addpw(n(), "zoe", 16), 0);
    ASSERT_EQ(addpw(n(), "eve", 17), 0);
    EXPECT_EQ(lookpw(n(), "zoe"), 16);
    EXPECT_EQ(lookpw(n(), "eve"), 17);
    index_report report = check_index_file(admin("index").string());
    EXPECT_TRUE(report.problems.empty());
    EXPECT_EQ(report.names, 12);
}

// Deleting a name of the root moves its successor up from the leftmost leaf of its right side;
// the leaf shrinks and can be emptied, and searches pass through the empty leaf.
TEST_F(index_test, DeletingAnInnerNameMovesItsSuccessorUp) {
    const char* names[] = {"alice", "bob",   "carol", "dave", "erin",
                           "frank", "grace", "heidi", "ivan", "judy"};
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(addpw(n(), names[i], i + 1), 0);
    EXPECT_EQ(deletepw(n(), "erin"), 0);
    pw_node root = index_node(0);
    EXPECT_EQ(key_of(root, 1), "frank");
    EXPECT_EQ(root.recno[1], 6);
    EXPECT_EQ(index_node(2).key_count(), 4);

    for (const char* name : {"frank", "grace", "heidi", "ivan"})
        EXPECT_EQ(deletepw(n(), name), 0) << name;  // each in turn sits in the root
    EXPECT_EQ(key_of(index_node(0), 1), "judy");
    EXPECT_EQ(index_node(2).key_count(), 0);
    EXPECT_EQ(lookpw(n(), "judy"), 10);
    EXPECT_EQ(lookpw(n(), "kim"), 0);  // through the empty leaf
    ASSERT_EQ(addpw(n(), "kim", 11), 0);
    EXPECT_EQ(index_node(2).key_count(), 1);
    EXPECT_EQ(lookpw(n(), "kim"), 11);
    EXPECT_TRUE(check_index_file(admin("index").string()).problems.empty());
}

}  // namespace
}  // namespace kestle::testing
