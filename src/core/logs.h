// The admin logs: one stamped line per event or error, appended under the file lock and copied
// to the logger file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "system/platform/result.h"

namespace kestle::core {

struct context;

void log_line(context& n, std::string_view log, std::string_view text);
void log_event(context& n, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Reports a failed operation to the caller and in the errors log, with the system's error text
// for error_code (an errno value).
void log_error(context& n, std::string_view what, std::string_view detail, int error_code);
// The same for a full disk: "what: Disk Full, detail" (without the detail when there is none).
void log_disk_full(context& n, std::string_view what, std::string_view detail);
// A failed file operation, as log_error or (for a full disk) log_disk_full reports it.
void log_failure(context& n, std::string_view what, const platform::failure& f);
void insufficient_privilege(context& n);

// Shows the last count records of an admin log; count -1 or 0 means the log's default.
void show_log(context& n, std::string_view name, int count);
// Shows the last count records of any file, records ending with the separator byte.
void show_tail(context& n, const std::string& path, int count, char separator);

// Where the last count records of a file begin: the file is read backwards in blocks of 512
// bytes, each byte looked at once. read(offset, length, buffer) reads length bytes at offset.
using block_reader = bool (*)(void* source, long offset, std::size_t length, char* buffer);
long tail_start(long size, int count, char separator, block_reader read, void* source);

}  // namespace kestle::core
