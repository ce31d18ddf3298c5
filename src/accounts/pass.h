// The account database: the password file of 1024-byte records and its B-tree index of 162-byte
// nodes mapping each lower-case user name to its record number. Record 0 is never a user.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "users/user_record.h"

namespace kestle::accounts {

struct context;

inline constexpr std::size_t node_size = 162;
inline constexpr int node_keys = 9;              // names per node; slot 0 is never used
inline constexpr int max_record_number = 32767;  // record numbers are 16 bits in the index

// What the operations that change the account files answer besides their own results.
inline constexpr int name_exists = -4;        // the name is in the index already
inline constexpr int records_full = -6;       // the password file holds all the records it can
inline constexpr int files_not_written = -7;  // the disk would not take it: nothing changed

struct pw_node {
    std::int16_t parent = 0;
    std::array<std::int16_t, 10> child{};
    std::array<std::array<char, 12>, 10> key{};
    std::array<std::int16_t, 10> recno{};

    int key_count() const;
};

std::array<std::uint8_t, node_size> encode_node(const pw_node& p);
pw_node decode_node(std::span<const std::uint8_t, node_size> bytes);

// Record operations.
int initpw(context& n, const char* mode);
std::optional<users::user_record> loadpw(context& n, int number);
std::optional<users::user_record> namepw(context& n, std::string name);
int savepw(context& n, users::user_record& record);
// The number of a new "+unused+" record, or 0 when the file holds all the records it can.
int newpw(context& n);
void freepw(context& n, const users::user_record* record);
int clearpw(context& n, std::string name);
// A new account in one update: the record appended whole and its name put in the index, or
// neither. The record's number (its recno is set), or name_exists, records_full,
// files_not_written.
int createpw(context& n, users::user_record& record);
// An account taken out in one update: its record blanked and its name out of the index. The
// record's number, -1 when the name is unknown, or files_not_written.
int removepw(context& n, std::string name);

// Index operations.
void openpw(context& n, const char* mode);
void closepw(context& n);
void pwlock(context& n);
void pwunlock(context& n);
void readnode(context& n, int number, pw_node& buffer);
void writenode(context& n, int number, const pw_node& buffer);
int nodecount(context& n);
inline constexpr int corrupt_index = -2;  // a search found the index's links going round

// Lower-cases name in place; the node where it was found, or -1 with the buffer holding the
// node where it belongs, or corrupt_index when the search went deeper than the file's nodes.
int searchpw(context& n, std::string& name, bool insert, pw_node& buffer);
void insertkey(context& n, const char* name, int right_child, int record, pw_node& p);
void reparent(context& n, int number);
void removekey(const std::string& name, pw_node& p);
int lookpw(context& n, std::string name);
// 0 (added, or not added because of a corrupt node), name_exists, or files_not_written.
int addpw(context& n, std::string name, int record);
int deletepw(context& n, std::string name);
// Every account in name order; the callback gets each record (or none for one that failed to
// load) and stops the walk by returning non-zero. The index is closed while it runs.
void walkpw(context& n, const std::function<int(context&, const users::user_record*)>& callback);

}  // namespace kestle::accounts
