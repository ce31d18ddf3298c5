// Updates of the account files as one step across both files. An update holds its writes in
// memory (reads inside it see them); its commit writes the journal beside the files and fsyncs
// it, then the files, then clears the journal. An update a crash left behind is finished, or
// undone when the disk will not take it, by the next run that opens the index for update.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "accounts/journal.h"
#include "system/platform/result.h"

namespace kestle::accounts {

struct context;

// The index open for update under its lock (an interrupted update finished first), and, for an
// update, the password file too. Leaving the scope without a commit writes nothing and lets
// the lock go; that is also what an ending that unwinds through it does.
class update_scope {
  public:
    // label names the operation in "...: NO PASSWORD FILE %s" when the password file is missing.
    update_scope(context& n, const char* label);
    ~update_scope();
    update_scope(const update_scope&) = delete;
    update_scope& operator=(const update_scope&) = delete;

    // Writes what the update holds through the journal and closes the scope. On a failure both
    // files are as they were before the update began.
    platform::status commit();

  private:
    context& n_;
    bool open_ = true;
};

// Adds a write to the update under way.
void stage(context& n, journal::file f, std::int64_t offset, std::string_view bytes);
// Reads as the files will be once the update commits; false when the range lies beyond them.
bool read_staged(context& n, journal::file f, std::int64_t offset, char* buffer,
                 std::size_t length);
// A file's length as it will be once the update commits.
std::int64_t staged_size(context& n, journal::file f);

// With the index open for update and locked: finishes (or undoes) an update that was left in
// the journal. Each step is told in the events log.
void recover(context& n);
// Before a read that takes no lock: when an update was left behind, the index is opened for
// update once so that it is finished first.
void recover_if_left(context& n);

std::string journal_path(const context& n);

}  // namespace kestle::accounts
