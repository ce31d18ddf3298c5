// Transfers: the protocol letter, downloads and uploads through the protocol programs of the
// _send and _receive extern files, the kilobytes they count and the transfer log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestle::files {

struct context;

// Reads one key and makes it the caller's protocol when _send or _receive has that entry.
void choose_protocol(context& n);
// The line of names typed after "Send: ", with every check before the transfer.
void download(context& n, std::string_view names);
// One name typed after "Receive: ".
void upload(context& n, std::string_view name);
// Bytes sent, 0 on refusal or failure; sets transfer_ok.
std::int64_t send_files(context& n, std::string_view names);
// Sets transfer_ok.
void receive_files(context& n, std::string_view names);
// "S" or "R": one line of the transfer log.
void log_transfer(context& n, char direction, std::string_view names, unsigned kilobytes);

// Minutes a download of that many bytes takes at the speed (2400 when it is 0): ten bits a byte.
unsigned estimated_minutes(std::int64_t bytes, unsigned speed);
// Runs the caller's _receive program in a directory of its own made beside target and puts the
// one file that arrived under target, which must still be free; sent_name (its last component)
// is what the program is told. True when exactly one plain file came and the program reported
// success.
bool receive_into(context& n, const std::string& target, std::string_view sent_name);
// One file of the system's own (an article, a letter) with the caller's protocol; true when the
// program reported success.
bool send_file(context& n, const std::string& path);

}  // namespace kestle::files
