// The password file and its B-tree index.
#include "accounts/pass.h"

#include <algorithm>
#include <cstring>

#include "accounts/context.h"
#include "accounts/pass_update.h"
#include "config/text.h"
#include "core/ending.h"
#include "core/format.h"
#include "core/logs.h"
#include "core/output.h"
#include "core/shared_files.h"
#include "system/platform/files.h"

namespace kestle::accounts {
namespace {

using node_bytes = std::array<std::uint8_t, node_size>;
using record_bytes = std::array<std::uint8_t, users::record_size>;

[[noreturn]] void fatal(context& n) {
    core::terminate(n, n.cfg.fail);
}

void put16(node_bytes& b, std::size_t at, std::int16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
}

std::int16_t get16(std::span<const std::uint8_t, node_size> b, std::size_t at) {
    return static_cast<std::int16_t>(b[at] | (b[at + 1] << 8));
}

const char* key_text(const pw_node& p, int slot) {
    return p.key[static_cast<std::size_t>(slot)].data();
}

int compare(const std::string& name, const pw_node& p, int slot) {
    return std::strncmp(name.c_str(), key_text(p, slot), 12);
}

void set_key(pw_node& p, int slot, const char* name) {
    auto& k = p.key[static_cast<std::size_t>(slot)];
    k.fill(0);
    if (name) std::strncpy(k.data(), name, 11);
}

void move_slot(pw_node& p, int from, int to) {
    p.child[static_cast<std::size_t>(to)] = p.child[static_cast<std::size_t>(from)];
    p.recno[static_cast<std::size_t>(to)] = p.recno[static_cast<std::size_t>(from)];
    p.key[static_cast<std::size_t>(to)] = p.key[static_cast<std::size_t>(from)];
}

void clear_slot(pw_node& p, int slot) {
    p.child[static_cast<std::size_t>(slot)] = 0;
    p.recno[static_cast<std::size_t>(slot)] = 0;
    p.key[static_cast<std::size_t>(slot)].fill(0);
}

// Names are lower case and at most 11 characters, as an index slot holds them.
void normalise(std::string& name) {
    name = config::lower_case(name);
    if (name.size() > 11) name.resize(11);
}

// The slot that holds the name, 0 when none does.
int slot_of(const std::string& name, const pw_node& p) {
    for (int i = 1; i <= p.key_count(); ++i)
        if (compare(name, p, i) == 0) return i;
    return 0;
}

// Removes the key of a slot together with the child to its left: used when everything under
// that child is empty, so the node keeps one child more than keys.
void remove_key_and_left_child(pw_node& p, int slot) {
    int k = p.key_count();
    p.child[static_cast<std::size_t>(slot - 1)] = p.child[static_cast<std::size_t>(slot)];
    for (int s = slot; s < k; ++s)
        move_slot(p, s + 1, s);
    clear_slot(p, k);
}

void splitnode(context& n, pw_node& buf) {
    int current = n.pass.current_node;
    int next = nodecount(n);
    pw_node left = buf, right;
    right.parent = left.parent;
    std::array<char, 12> median = left.key[5];
    std::int16_t median_record = left.recno[5];
    for (int s = 5; s <= 9; ++s) {
        right.child[static_cast<std::size_t>(s - 5)] = left.child[static_cast<std::size_t>(s)];
        right.recno[static_cast<std::size_t>(s - 5)] = left.recno[static_cast<std::size_t>(s)];
        right.key[static_cast<std::size_t>(s - 5)] = left.key[static_cast<std::size_t>(s)];
        clear_slot(left, s);
    }
    right.recno[0] = 0;
    right.key[0].fill(0);

    if (current != 0) {
        int parent_number = left.parent;
        pw_node parent;
        readnode(n, parent_number, parent);
        insertkey(n, median.data(), next, median_record, parent);
        writenode(n, parent_number, parent);
        writenode(n, next, right);
        writenode(n, current, left);
        reparent(n, next);
        n.pass.current_node = parent_number;
        readnode(n, parent_number, buf);
    } else {
        pw_node root;
        insertkey(n, nullptr, next, 0, root);
        insertkey(n, median.data(), next + 1, median_record, root);
        writenode(n, next, left);
        writenode(n, next + 1, right);
        writenode(n, 0, root);
        reparent(n, next + 1);
        reparent(n, next);
        n.pass.current_node = 0;
        readnode(n, 0, buf);
    }
}

// Takes the smallest name under the subtree of slot i of f (node number f_number) up into that
// slot. Leaves may be empty after deletions: the name then comes from the lowest node on the way
// down that still has one, taken with the empty child to its left; when the whole subtree is
// empty, the slot goes with it.
// False when the way down never ends (a corrupt index whose links go round): nothing is changed.
bool replace_by_successor(context& n, pw_node& f, int f_number, int i) {
    struct step {
        int number;
        pw_node p;
    };
    std::vector<step> path;
    int c = f.child[static_cast<std::size_t>(i)];
    int nodes = nodecount(n);
    while (c != 0) {
        // A way down longer than the file has nodes visits one of them twice.
        if (static_cast<int>(path.size()) >= nodes) {
            core::log_event(n, "PW file corrupt (too deep)");
            return false;
        }
        step s{c, {}};
        readnode(n, c, s.p);
        path.push_back(s);
        c = s.p.child[0];
    }
    // The leftmost leaf, when it holds a name, gives it up as the design intends.
    for (std::size_t d = path.size(); d-- > 0;) {
        step& s = path[d];
        if (s.p.key_count() == 0) continue;
        f.key[static_cast<std::size_t>(i)] = s.p.key[1];
        f.recno[static_cast<std::size_t>(i)] = s.p.recno[1];
        if (d + 1 == path.size()) {
            std::string taken(key_text(s.p, 1));
            removekey(taken, s.p);  // a leaf: its names shift left
        } else {
            remove_key_and_left_child(s.p, 1);  // an inner node over an empty left subtree
        }
        writenode(n, s.number, s.p);
        writenode(n, f_number, f);
        return true;
    }
    // Nothing at all under the slot: its key goes with its empty right subtree.
    int k = f.key_count();
    for (int s = i; s < k; ++s)
        move_slot(f, s + 1, s);
    clear_slot(f, k);
    writenode(n, f_number, f);
    return true;
}

}  // namespace

int pw_node::key_count() const {
    int k = 0;
    while (k < 9 && key[static_cast<std::size_t>(k + 1)][0] != 0)
        ++k;
    return k;
}

std::array<std::uint8_t, node_size> encode_node(const pw_node& p) {
    node_bytes b{};
    put16(b, 0, p.parent);
    for (std::size_t i = 0; i < 10; ++i)
        put16(b, 2 + 2 * i, p.child[i]);
    for (std::size_t i = 0; i < 10; ++i)
        std::memcpy(b.data() + 22 + 12 * i, p.key[i].data(), 12);
    for (std::size_t i = 0; i < 10; ++i)
        put16(b, 142 + 2 * i, p.recno[i]);
    return b;
}

pw_node decode_node(std::span<const std::uint8_t, node_size> b) {
    pw_node p;
    p.parent = get16(b, 0);
    for (std::size_t i = 0; i < 10; ++i)
        p.child[i] = get16(b, 2 + 2 * i);
    for (std::size_t i = 0; i < 10; ++i) {
        std::memcpy(p.key[i].data(), b.data() + 22 + 12 * i, 12);
        p.key[i][11] = 0;  // a slot always ends its name
    }
    for (std::size_t i = 0; i < 10; ++i)
        p.recno[i] = get16(b, 142 + 2 * i);
    return p;
}

int initpw(context& n, const char* mode) {
    auto& ps = n.pass;
    ps.password = platform::file();
    bool update = std::strcmp(mode, "r+b") == 0;
    platform::result<platform::file> f = platform::file::open(
        n.cfg.password_file, update ? platform::open_mode::update : platform::open_mode::read);
    if (!f) {
        core::log_event(n, "initpw: NO PASSWORD FILE %s", n.cfg.password_file.c_str());
        core::console_printf(n, "kestle -- %s\n", f.error().text().c_str());
        fatal(n);
    }
    ps.password = std::move(*f);
    long count = static_cast<long>(ps.password.size().value_or(0) /
                                   static_cast<std::int64_t>(users::record_size));
    ps.highest_record = static_cast<int>(count) - 1;
    return static_cast<int>(count);
}

namespace {

void close_password(context& n) {
    n.pass.password = platform::file();
}

std::int64_t record_offset(int number) {
    return static_cast<std::int64_t>(number) * static_cast<std::int64_t>(users::record_size);
}

std::string_view as_text(const record_bytes& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The number of records the password file will hold once the update under way commits.
long staged_records(context& n) {
    return static_cast<long>(staged_size(n, journal::file::password) /
                             static_cast<std::int64_t>(users::record_size));
}

// The record number of a name, with the index open: 0 when it is not there.
int record_of(context& n, std::string name) {
    pw_node buf;
    if (searchpw(n, name, false, buf) < 0) return 0;
    return buf.recno[static_cast<std::size_t>(slot_of(name, buf))];
}

// Takes a name out of the index, with the index open for an update: the node it was in, -1
// when it is not there, corrupt_index when the way down goes round.
int remove_name(context& n, std::string name) {
    pw_node f;
    int found = searchpw(n, name, false, f);
    if (found < 0) return found;
    int i = slot_of(name, f);
    if (f.child[static_cast<std::size_t>(i)] == 0) {
        removekey(name, f);
        writenode(n, found, f);
        return found;
    }
    return replace_by_successor(n, f, found, i) ? found : corrupt_index;
}

// Puts a name into the index, with the index open for an update: 0, name_exists, or
// corrupt_index when nothing could go in.
int insert_name(context& n, std::string name, int record) {
    pw_node buf;
    // A name that is there already leaves the index as it was: the search that splits full
    // nodes on the way down only runs for a name that goes in.
    int found = searchpw(n, name, false, buf);
    if (found == corrupt_index) return corrupt_index;
    if (found >= 0) return name_exists;
    if (searchpw(n, name, true, buf) == corrupt_index) return corrupt_index;
    if (buf.key_count() >= node_keys) {
        core::log_event(n, "PW file corrupt (impossible split)");
        return corrupt_index;
    }
    insertkey(n, name.c_str(), 0, record, buf);
    writenode(n, n.pass.current_node, buf);
    return 0;
}

void log_unwritten(context& n, const char* label, const platform::failure& f) {
    core::log_event(n, "%s: CAN'T WRITE ACCOUNT FILES, %s", label, f.text().c_str());
}

}  // namespace

std::optional<users::user_record> loadpw(context& n, int number) {
    recover_if_left(n);
    int count = initpw(n, "rb");
    if (number < 0 || number >= count) {
        close_password(n);
        return std::nullopt;
    }
    record_bytes b{};
    platform::status s = n.pass.password.read_exact_at(record_offset(number),
                                                       reinterpret_cast<char*>(b.data()), b.size());
    close_password(n);
    if (!s) {
        core::log_event(n, "loadpw: err %d with num=%d", s.error().error, number);
        return std::nullopt;
    }
    users::user_record r = users::decode_record(b);
    r.recno = static_cast<std::int16_t>(number);
    return r;
}

std::optional<users::user_record> namepw(context& n, std::string name) {
    if (name.empty()) return std::nullopt;
    int number = lookpw(n, name);
    if (number == 0) return std::nullopt;
    std::optional<users::user_record> r = loadpw(n, number);
    // A record that does not hold the name it was found under (one half made by a crash of an
    // older run, or a damaged index) is nobody's: it never logs anybody in.
    normalise(name);
    if (r && config::lower_case(r->name) != name) {
        core::log_event(n, "namepw: record %d holds \"%.11s\", not \"%s\"", number, r->name.c_str(),
                        name.c_str());
        return std::nullopt;
    }
    return r;
}

int savepw(context& n, users::user_record& record) {
    record.name = config::lower_case(record.name);
    int number = record.recno;
    if (number == 0) number = lookpw(n, record.name);
    if (number == 0) {
        core::log_event(n, "savepw: DON'T KNOW WHERE TO PUT, %s", record.name.c_str());
        return 0;
    }
    record.recno = static_cast<std::int16_t>(number);
    update_scope update(n, "savepw");
    stage(n, journal::file::password, record_offset(number), as_text(users::encode_record(record)));
    if (platform::status s = update.commit(); !s) {
        core::log_event(n, "savepw: err %d num=%d", s.error().error, number);
        return 0;
    }
    return number;
}

int newpw(context& n) {
    update_scope update(n, "initpw");
    long records = staged_records(n);
    if (records > max_record_number) {
        // Record numbers are 16 bits in the index: a file this full takes no more accounts.
        core::log_event(n, "newpw: PASSWORD FILE FULL");
        return 0;
    }
    int count = static_cast<int>(records);
    record_bytes block{};
    std::memcpy(block.data(), "+unused+", 9);
    stage(n, journal::file::password, record_offset(count), as_text(block));
    if (platform::status s = update.commit(); !s) {
        core::console_printf(n, "password: %s\n", std::strerror(s.error().error));
        core::log_event(n, "newpw: OUT OF DISK SPACE ?");
        fatal(n);
    }
    n.pass.highest_record = count;
    return count;
}

int createpw(context& n, users::user_record& record) {
    record.name = config::lower_case(record.name);
    update_scope update(n, "initpw");
    std::string name = record.name;
    if (record_of(n, name) != 0) {
        core::log_line(n, "errors",
                       core::format_text(128, "addpw: PW key already exists, %s", name.c_str()));
        return name_exists;
    }
    long records = staged_records(n);
    if (records > max_record_number) {
        core::log_event(n, "newpw: PASSWORD FILE FULL");
        return records_full;
    }
    int number = static_cast<int>(records);
    record.recno = static_cast<std::int16_t>(number);
    // The whole record and its name go in together, or neither does.
    stage(n, journal::file::password, record_offset(number), as_text(users::encode_record(record)));
    if (insert_name(n, name, number) != 0) return files_not_written;
    if (platform::status s = update.commit(); !s) {
        core::console_printf(n, "password: %s\n", std::strerror(s.error().error));
        core::log_event(n, "newpw: OUT OF DISK SPACE ?");
        return files_not_written;
    }
    n.pass.highest_record = number;
    return number;
}

void freepw(context& n, const users::user_record* record) {
    if (!record) core::log_event(n, "freepw: ATTEMPT TO FREE NIL");
}

int clearpw(context& n, std::string name) {
    update_scope update(n, "initpw");
    int number = record_of(n, name);
    if (number > 0) {
        // The design reports nothing here: a name that stays is still found by its index entry.
        stage(n, journal::file::password, record_offset(number), std::string_view("\0", 1));
        (void)update.commit();
    }
    return number;
}

int removepw(context& n, std::string name) {
    normalise(name);
    update_scope update(n, "initpw");
    int number = record_of(n, name);
    if (number == 0) {
        core::log_line(n, "errors",
                       core::format_text(128, "deletepw: PW key not found, %s", name.c_str()));
        return -1;
    }
    // The record is blanked and its name taken out in one step.
    stage(n, journal::file::password, record_offset(number), std::string_view("\0", 1));
    if (remove_name(n, name) < 0) return files_not_written;
    if (platform::status s = update.commit(); !s) {
        log_unwritten(n, "deletepw", s.error());
        return files_not_written;
    }
    return number;
}

void openpw(context& n, const char* mode) {
    auto& ps = n.pass;
    if (ps.index.is_open()) {
        core::log_event(n, "pass: pw file already open");
        return;
    }
    bool update = std::strcmp(mode, "r+b") == 0;
    platform::result<platform::file> f =
        update ? core::open_shared(n, n.cfg.index_file, platform::open_mode::update)
               : platform::file::open(n.cfg.index_file, platform::open_mode::read);
    if (!f) {
        core::log_event(n, "openpw: CAN'T OPEN INDEX FILE, %s", n.cfg.index_file.c_str());
        core::console_printf(n, "kestle -- %s\n", f.error().text().c_str());
        fatal(n);
    }
    ps.index = std::move(*f);
    pwlock(n);
    // Under the lock, before anything is read: an update another run left half done is
    // finished (or undone) first.
    if (update) recover(n);
}

void closepw(context& n) {
    pwunlock(n);
    n.pass.index_lock.reset();
    n.pass.lock_count = 0;
    n.pass.index = platform::file();
}

void pwlock(context& n) {
    auto& ps = n.pass;
    if (ps.lock_count++ > 0) return;
    if (!ps.index.is_open()) {
        core::console_print(n, "pwlock - it wasn't open\n");
        platform::result<platform::file> f =
            platform::file::open(n.cfg.index_file, platform::open_mode::update);
        if (!f) return;
        ps.index = std::move(*f);
    }
    ps.index_lock.emplace(n, ps.index);
}

void pwunlock(context& n) {
    auto& ps = n.pass;
    if (ps.lock_count > 0) --ps.lock_count;
    if (ps.lock_count <= 0 && ps.index_lock) {
        ps.index_lock->release();
        ps.index_lock.reset();
    }
}

void readnode(context& n, int number, pw_node& buffer) {
    node_bytes b{};
    const platform::file& f = n.pass.index;
    std::int64_t at = static_cast<std::int64_t>(number) * static_cast<std::int64_t>(node_size);
    // Nodes are read straight from the file (so it is always what another node last wrote), or
    // as the update under way will leave them.
    bool ok =
        number >= 0 && f.is_open() &&
        (n.pass.update
             ? read_staged(n, journal::file::index, at, reinterpret_cast<char*>(b.data()), b.size())
             : f.read_exact_at(at, reinterpret_cast<char*>(b.data()), b.size()).ok());
    if (!ok) {
        core::log_event(n, "readnode: CAN'T READ INDEX FILE, node %d", number);
        fatal(n);
    }
    buffer = decode_node(b);
}

void writenode(context& n, int number, const pw_node& buffer) {
    if (number == 0 && buffer.parent != 0) core::log_event(n, "PW file corrupt (root with parent)");
    if (!n.pass.index.is_open() || !n.pass.update) return;
    node_bytes b = encode_node(buffer);
    // Held with the rest of the update, and written with it through the journal.
    stage(n, journal::file::index,
          static_cast<std::int64_t>(number) * static_cast<std::int64_t>(node_size),
          std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

int nodecount(context& n) {
    const platform::file& f = n.pass.index;
    if (!f.is_open()) return 0;
    std::int64_t size = n.pass.update ? staged_size(n, journal::file::index) : f.size().value_or(0);
    return static_cast<int>(size / static_cast<std::int64_t>(node_size));
}

int searchpw(context& n, std::string& name, bool insert, pw_node& buffer) {
    normalise(name);
    n.pass.current_node = 0;
    readnode(n, 0, buffer);
    // A search that goes down more levels than the file has nodes (or than any real tree has)
    // is going round in a corrupt one.
    int levels = std::min(64, nodecount(n));
    for (int depth = 0; depth < levels; ++depth) {
        int k = buffer.key_count();
        if (insert && k == node_keys) {
            splitnode(n, buffer);
            k = buffer.key_count();
            levels = std::min(64, levels + 2);  // a split adds at most a level and two nodes
        }
        int i = 1;
        for (; i <= k; ++i) {
            int c = compare(name, buffer, i);
            if (c == 0) return n.pass.current_node;
            if (c < 0) break;
        }
        int next = buffer.child[static_cast<std::size_t>(i - 1)];
        if (next == 0) return -1;
        n.pass.current_node = next;
        readnode(n, next, buffer);
    }
    core::log_event(n, "PW file corrupt (too deep)");
    return corrupt_index;
}

void insertkey(context& n, const char* name, int right_child, int record, pw_node& p) {
    int k = p.key_count();
    if (k >= node_keys) {
        core::log_event(n, "PW file corrupt (too many leaves)");
        return;  // no room for a tenth name
    }
    if (!name) {
        p.child[0] = static_cast<std::int16_t>(right_child);
        p.recno[0] = static_cast<std::int16_t>(record);
        return;
    }
    std::string nm(name);
    int j = k + 1;
    while (j > 0 && compare(nm, p, j - 1) < 0) {
        move_slot(p, j - 1, j);
        --j;
    }
    p.child[static_cast<std::size_t>(j)] = static_cast<std::int16_t>(right_child);
    p.recno[static_cast<std::size_t>(j)] = static_cast<std::int16_t>(record);
    set_key(p, j, name);
}

void reparent(context& n, int number) {
    pw_node p;
    readnode(n, number, p);
    for (int i = 0; i <= p.key_count(); ++i) {
        int c = p.child[static_cast<std::size_t>(i)];
        if (c == 0) continue;
        pw_node child;
        readnode(n, c, child);
        if (child.parent != number) {
            child.parent = static_cast<std::int16_t>(number);
            writenode(n, c, child);
        }
    }
}

void removekey(const std::string& name, pw_node& p) {
    int i = slot_of(name, p);
    if (i == 0) return;
    int k = p.key_count();
    for (int s = i; s < k; ++s) {
        p.recno[static_cast<std::size_t>(s)] = p.recno[static_cast<std::size_t>(s + 1)];
        p.key[static_cast<std::size_t>(s)] = p.key[static_cast<std::size_t>(s + 1)];
    }
    clear_slot(p, k);
}

int lookpw(context& n, std::string name) {
    // The index goes with an ending that unwinds from a read it could not make.
    struct closing {
        context& n;
        ~closing() {
            n.pass.index_lock.reset();
            n.pass.lock_count = 0;
            n.pass.index = platform::file();
        }
    } guard{n};
    openpw(n, "r+b");
    int result = record_of(n, name);
    closepw(n);
    return result;
}

int addpw(context& n, std::string name, int record) {
    normalise(name);
    update_scope update(n, "initpw");
    int result = insert_name(n, name, record);
    if (result == name_exists) {
        core::log_line(n, "errors",
                       core::format_text(128, "addpw: PW key already exists, %s", name.c_str()));
        return name_exists;
    }
    if (result != 0) return 0;  // a corrupt index takes nothing, as its event line says
    if (platform::status s = update.commit(); !s) {
        log_unwritten(n, "addpw", s.error());
        return files_not_written;
    }
    return 0;
}

int deletepw(context& n, std::string name) {
    normalise(name);
    update_scope update(n, "initpw");
    int found = remove_name(n, name);
    if (found == -1) {
        core::log_line(n, "errors",
                       core::format_text(128, "deletepw: PW key not found, %s", name.c_str()));
        return -1;
    }
    if (found < 0) return -1;  // a corrupt index: nothing taken out
    if (platform::status s = update.commit(); !s) {
        log_unwritten(n, "deletepw", s.error());
        return -1;
    }
    return found;
}

namespace {

// Hands the queued records to the callback with the index closed, then opens it again.
int flush_walk(context& n,
               const std::function<int(context&, const users::user_record*)>& callback) {
    auto& ps = n.pass;
    if (ps.walk_stop) return ps.walk_stop;
    ps.index = platform::file();
    std::vector<std::int16_t> queue = std::move(ps.walk_queue);
    ps.walk_queue.clear();
    for (std::int16_t number : queue) {
        std::optional<users::user_record> r = loadpw(n, number);
        int stop = callback(n, r ? &*r : nullptr);
        if (stop) {
            ps.walk_stop = stop;
            break;
        }
    }
    if (auto f = platform::file::open(n.cfg.index_file, platform::open_mode::read))
        ps.index = std::move(*f);
    else if (!ps.walk_stop)
        ps.walk_stop = -1;
    return ps.walk_stop;
}

int queue_record(context& n, std::int16_t number,
                 const std::function<int(context&, const users::user_record*)>& callback) {
    n.pass.walk_queue.push_back(number);
    if (n.pass.walk_queue.size() < 16) return 0;
    return flush_walk(n, callback);
}

// Visits a node and everything under it. Each node of a sound tree is visited once: a walk that
// visits more nodes than the file holds goes round in a corrupt one and stops.
int visit(context& n, const pw_node& p,
          const std::function<int(context&, const users::user_record*)>& callback, int& visits,
          int nodes) {
    if (++visits > nodes) {
        core::log_event(n, "PW file corrupt (too deep)");
        return -1;
    }
    for (int i = 0; i <= p.key_count(); ++i) {
        if (i > 0 && queue_record(n, p.recno[static_cast<std::size_t>(i)], callback)) return 1;
        int c = p.child[static_cast<std::size_t>(i)];
        if (c == 0) continue;
        pw_node child;
        readnode(n, c, child);
        if (visit(n, child, callback, visits, nodes) || n.pass.walk_stop) return 1;
    }
    return 0;
}

}  // namespace

void walkpw(context& n, const std::function<int(context&, const users::user_record*)>& callback) {
    auto& ps = n.pass;
    ps.walk_queue.clear();
    ps.walk_stop = 0;
    if (ps.index.is_open()) {
        core::log_event(n, "pass: pw file already open");
        return;
    }
    recover_if_left(n);
    platform::result<platform::file> f =
        platform::file::open(n.cfg.index_file, platform::open_mode::read);
    if (!f) return;
    ps.index = std::move(*f);
    struct closing {
        context& n;
        ~closing() { n.pass.index = platform::file(); }
    } guard{n};
    pw_node root;
    readnode(n, 0, root);
    int visits = 0;
    visit(n, root, callback, visits, nodecount(n));
    if (!ps.walk_queue.empty()) (void)flush_walk(n, callback);
}

}  // namespace kestle::accounts
