// The fixture of the address and delivery tests: a local call over a system tree with an
// account database of a few users, this system's names, the system alias table and the users'
// forward files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/pass.h"
#include "mail/addresses.h"
#include "mail/context.h"
#include "messages_fixture.h"
#include "support/files.h"
#include "users/user_record.h"

namespace kestle::testing {

class recipients_fixture : public messages_fixture {
  protected:
    recipients_fixture() {
        // A new database, as the setup tool makes it: one reserved record, one empty root.
        write_file(t.root() / "kestle/admin/password", std::string(users::record_size, '\0'));
        write_file(t.root() / "kestle/admin/index", std::string(accounts::node_size, '\0'));
        n().cfg.node = "testnode";
        n().cfg.uucpname = "testuucp";
        n().cfg.alias = {"gateway", "OldName"};
        n().cfg.numlist = 20;
    }

    void account(const std::string& name, int access_level = 0) {
        users::user_record r;
        r.name = name;
        r.identity = name + " identity";
        r.access_level = static_cast<std::int8_t>(access_level);
        ASSERT_GT(accounts::createpw(n(), r), 0) << name;
    }
    void aliases(std::string_view text) {
        put("kestle/system/aliases", text);
        mail::load_system_aliases(n());
    }
    void forward(const std::string& user, std::string_view text) {
        put("user/" + user + "/forward", text);
    }
    const std::vector<std::string>& recipients() { return n().mail.recipients.entries; }
    int problems() { return n().mail.recipients.problems; }
};

}  // namespace kestle::testing
