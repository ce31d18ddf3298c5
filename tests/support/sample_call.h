// A call on a fresh sample system through the real program: a caller logged in by name, keys
// typed and the texts that answer them waited for in turn, and the call left with bye.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "support/pty_sample.h"
#include "support/pty_session.h"

namespace kestle::testing {

class sample_call : public ::testing::Test {
  protected:
    // A new run of the program (at the console unless p says otherwise) with name logged in at
    // its login prompt; false when the main prompt did not come.
    bool log_in(const std::string& name, const program& p, const pty_options& options = {});
    bool log_in(const std::string& name) { return log_in(name, sys_.kestle({"local"})); }

    // Types a line (or keys) and waits for each text in turn.
    template <class... T>
    bool step(std::string_view keys, T... texts) {
        s_->send(keys);
        return (s_->wait_for_next(texts) && ...);
    }

    // Types bye and gives how the run ended; the session is gone then.
    exit_status leave();

    sample_system sys_;
    std::unique_ptr<pty_session> s_;
};

}  // namespace kestle::testing
