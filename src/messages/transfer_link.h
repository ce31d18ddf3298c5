// What the forums and mail ask of the transfers: sending one file (an article, a letter) to the
// caller with his protocol. The files part sits above and sets it when it is installed; unset,
// the caller is told that transfers are not there.
#pragma once

#include <functional>
#include <string>

namespace kestle::messages {

struct context;

struct transfer_link {
    // Sends the file at path; true when the protocol program reported success.
    std::function<bool(const std::string& path)> send_file;
};

}  // namespace kestle::messages
