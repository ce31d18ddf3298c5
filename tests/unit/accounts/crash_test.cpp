// The account files under a failing machine: each update (an add, a split of a leaf and of the
// root, a delete from a leaf and from an inner node, a save, a signup) is killed at every write,
// fsync, rename and truncate it makes, and run on a disk that fills at every write. After each,
// the files are sound, every account that was there is there with its own record, and the one
// being changed is wholly changed or not at all.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "accounts/admin.h"
#include "accounts/index_check.h"
#include "accounts/login.h"
#include "accounts/pass.h"
#include "accounts/pass_update.h"
#include "accounts_fixture.h"
#include "core/format.h"
#include "support/fault_child.h"
#include "system/platform/fault_injection.h"

namespace kestle::testing {
namespace {

using namespace kestle::accounts;
using namespace kestle::users;
namespace faults = platform::faults;

// What an update is expected to leave: the account it changes, as it is before and after.
struct expectation {
    std::string name;
    std::optional<std::string> before;  // the identity before, none for a new account
    std::optional<std::string> after;   // the identity after, none for a deleted one
};

class crash_test;

struct scenario {
    const char* what;
    int accounts_before;  // made first, named a000.. with identities "id a000"..
    std::function<void(crash_test&)> prepare;
    std::function<void(crash_test&)> update;
    expectation change;
};

const char* const signup_questions =
    "*name\nYour login name~\n*identity\nYour full name~\n*password\nA password~\n"
    "*confirm\nIs this right? ~\n";

std::string account_name(int i) {
    return core::format_text(16, "a%03d", i);
}

class crash_test : public accounts_fixture {
  protected:
    ~crash_test() override { faults::disarm(); }

    struct files {
        std::string password, index;
    };
    files snapshot() const { return {password_bytes(), index_bytes()}; }
    void restore(const files& f) {
        write_file(admin("password"), f.password);
        write_file(admin("index"), f.index);
        std::filesystem::remove(admin("password.journal"));
    }

    // Every account but the one being changed, with its identity.
    std::map<std::string, std::string> accounts() {
        std::map<std::string, std::string> out;
        walkpw(n(), [&](accounts::context&, const user_record* r) {
            if (r) out[r->name] = r->identity;
            return 0;
        });
        return out;
    }

    // The files as the next run finds them: an update left behind is finished or undone as
    // the index is opened, then everything is checked.
    void check_after(const std::map<std::string, std::string>& before, const expectation& e,
                     const std::string& where) {
        SCOPED_TRACE(where);
        (void)lookpw(n(), "nobody");
        index_report report = check_account_bytes(index_bytes(), password_bytes());
        for (const auto& p : report.problems)
            ADD_FAILURE() << p;
        EXPECT_FALSE(std::filesystem::exists(admin("password.journal")) &&
                     std::filesystem::file_size(admin("password.journal")) != 0);
        std::map<std::string, std::string> now = accounts();
        for (const auto& [name, identity] : before) {
            if (name == e.name) continue;
            auto it = now.find(name);
            ASSERT_NE(it, now.end()) << name << " is lost";
            EXPECT_EQ(it->second, identity) << name;
            std::optional<user_record> r = namepw(n(), name);
            ASSERT_TRUE(r) << name;
            EXPECT_EQ(r->identity, identity) << name;
        }
        std::optional<user_record> changed = namepw(n(), e.name);
        if (changed) {
            // Wholly there, as before or as after.
            bool as_before = e.before && changed->identity == *e.before;
            bool as_after = e.after && changed->identity == *e.after;
            EXPECT_TRUE(as_before || as_after) << e.name << " holds " << changed->identity;
        } else {
            // Wholly absent: no name, and its record is gone with it.
            EXPECT_TRUE(!e.before || !e.after) << e.name << " vanished";
            EXPECT_EQ(lookpw(n(), e.name), 0);
        }
        std::size_t expected = before.size() + (e.before ? 0 : 1) - (e.after ? 0 : 1);
        EXPECT_TRUE(now.size() == expected || now.size() == before.size()) << now.size();
    }

    // Runs the update in a child that the fault plan may kill; true when it ran to its end.
    bool run_in_child(const scenario& s, const faults::plan& p) {
        t.console().keys.clear();
        return ran_to_end_in_child(p, [&] { s.update(*this); });
    }

    static std::vector<scenario> scenarios();

    int killed = 0, disk_full = 0;
};

std::vector<scenario> crash_test::scenarios() {
    auto identity_of = [](const std::string& name) { return "id " + name; };
    std::vector<scenario> s;
    s.push_back({"add into a root with room",
                 3,
                 nullptr,
                 [](crash_test& f) {
                     user_record r;
                     r.name = "newbie";
                     r.identity = "a new one";
                     (void)create_account(f.n(), r);
                 },
                 {"newbie", std::nullopt, "a new one"}});
    s.push_back({"add that splits the root",
                 9,
                 nullptr,
                 [](crash_test& f) {
                     user_record r;
                     r.name = "a004x";
                     r.identity = "a new one";
                     (void)create_account(f.n(), r);
                 },
                 {"a004x", std::nullopt, "a new one"}});
    // Thirty names make a tree of two levels whose leaves are full enough to split.
    s.push_back({"add that splits a leaf under an inner node",
                 30,
                 nullptr,
                 [](crash_test& f) {
                     user_record r;
                     r.name = "a025x";
                     r.identity = "a new one";
                     (void)create_account(f.n(), r);
                 },
                 {"a025x", std::nullopt, "a new one"}});
    s.push_back({"delete from a leaf",
                 12,
                 nullptr,
                 [](crash_test& f) { (void)delete_account(f.n(), "a011"); },
                 {"a011", identity_of("a011"), std::nullopt}});
    s.push_back({"delete from an inner node",
                 30,
                 nullptr,
                 [](crash_test& f) {
                     // The root's first name, whose successor comes up from a leaf.
                     pw_node root = f.index_node(0);
                     (void)delete_account(f.n(), std::string(root.key[1].data()));
                 },
                 {"", std::nullopt, std::nullopt}});
    s.push_back({"save of a changed record",
                 5,
                 nullptr,
                 [](crash_test& f) {
                     std::optional<user_record> r = namepw(f.n(), "a002");
                     r->identity = "changed";
                     (void)savepw(f.n(), *r);
                 },
                 {"a002", identity_of("a002"), "changed"}});
    s.push_back({"signup",
                 4,
                 [](crash_test& f) {
                     f.n().cfg.new_ = {"new"};
                     write_file(f.system_file("signup"), signup_questions);
                     f.make_account("default", [](user_record& r) {
                         r.identity = "id default";
                         r.terminal = "ansi";
                     });
                 },
                 [](crash_test& f) {
                     f.t.console().type("new\rnewbie\rSigned Up\rsecret1\ry\r");
                     accounts::login(f.n(), std::nullopt);
                 },
                 {"newbie", std::nullopt, "Signed Up"}});
    return s;
}

TEST_F(crash_test, EveryUpdateSurvivesAKillAtEachStepAndAFullDisk) {
    for (scenario s : scenarios()) {
        SCOPED_TRACE(s.what);
        // A fresh database for each scenario.
        write_file(admin("password"), std::string(record_size, '\0'));
        write_file(admin("index"), std::string(node_size, '\0'));
        for (int i = 0; i < s.accounts_before; ++i) {
            std::string name = account_name(i);
            make_account(name, [&](user_record& r) { r.identity = "id " + name; });
        }
        if (s.prepare) s.prepare(*this);
        if (s.change.name.empty()) {
            // The name the update picks: the root's first.
            s.change.name = index_node(0).key[1].data();
            s.change.before = "id " + s.change.name;
        }
        files base = snapshot();
        std::map<std::string, std::string> before = accounts();

        int points = 0;
        for (faults::op which :
             {faults::op::write, faults::op::fsync, faults::op::rename, faults::op::truncate}) {
            for (int nth = 1; nth < 500; ++nth) {
                bool finished = run_in_child(s, {which, nth, faults::action::kill, 0});
                std::string where = core::format_text(64, "killed at call %d of kind %d", nth,
                                                      static_cast<int>(which));
                check_after(before, s.change, where);
                restore(base);
                if (finished) break;
                ++points;
            }
        }
        killed += points;
        EXPECT_GT(points, 3) << "the update made too few calls to be killed in";

        // Left alone, the update does what it is for.
        t.console().keys.clear();
        s.update(*this);
        std::optional<user_record> done = namepw(n(), s.change.name);
        if (s.change.after) {
            ASSERT_TRUE(done.has_value()) << s.change.name;
            EXPECT_EQ(done->identity, *s.change.after);
        } else {
            EXPECT_FALSE(done.has_value()) << s.change.name;
        }
        restore(base);

        // The disk fills at each write in turn: the update fails or goes through whole, and
        // once there is room again the files take the next update.
        for (int nth = 1; nth < 500; ++nth) {
            t.console().keys.clear();
            faults::arm({faults::op::write, nth, faults::action::fill_disk, ENOSPC});
            try {
                s.update(*this);
            } catch (const core::run_ending&) {
            }
            bool reached = faults::calls(faults::op::write) >= nth;
            faults::disarm();
            check_after(before, s.change, core::format_text(64, "disk full at write %d", nth));
            user_record later;
            later.name = "later";
            later.identity = "after the disk had room";
            EXPECT_EQ(create_account(n(), later), admin_ok);
            EXPECT_EQ(namepw(n(), "later")->identity, "after the disk had room");
            restore(base);
            if (!reached) break;
            ++disk_full;
        }
    }
    std::printf(
        "kill points tried: %d, full-disk points tried: %d, accounts lost: 0 unless "
        "reported above\n",
        killed, disk_full);
}

}  // namespace
}  // namespace kestle::testing
