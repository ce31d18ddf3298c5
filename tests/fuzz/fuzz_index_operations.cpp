// Fuzzes the account operations over a damaged index: the input is the index file (and the
// names to look up, add and delete), and every operation must end, with an answer or with the
// design's corruption message and the fail code, never a hang or a crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "accounts/pass.h"
#include "config/static_file.h"
#include "core/ending.h"
#include "node/node.h"
#include "system/platform/clock.h"
#include "system/platform/console.h"
#include "system/platform/files.h"
#include "system/platform/temporary_directory.h"
#include "users/user_record.h"

using namespace kestle;

namespace {

// One system tree for the whole run; each input writes its own index into it.
struct tree {
    platform::temporary_directory dir{"kestle-fuzz"};
    std::string kestle = dir.path() + "/kestle";
    tree() { (void)platform::make_directories(kestle + "/admin"); }
};

tree& the_tree() {
    static tree t;
    return t;
}

// Runs one operation; an ending (the corruption message's fail code) is a fine answer.
template <class F>
void attempt(F&& f) {
    try {
        f();
    } catch (const core::run_ending&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tree& t = the_tree();
    // The first bytes name the operations' names; the rest is the index file.
    std::size_t cut = size < 8 ? size : 8;
    std::string names(reinterpret_cast<const char*>(data), cut);
    std::string index(reinterpret_cast<const char*>(data) + cut, size - cut);
    if (!platform::replace_file(t.kestle + "/admin/index", index)) return 0;
    // A password file of eight records, named after the slots they stand in.
    std::string password;
    for (int i = 0; i < 8; ++i) {
        users::user_record r;
        r.name = i == 0 ? "" : std::string(1, static_cast<char>('a' + i));
        auto b = users::encode_record(r);
        password.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    if (!platform::replace_file(t.kestle + "/admin/password", password)) return 0;

    node n(std::make_unique<platform::fake_clock>(), platform::make_stream_console(-1, -1, false));
    n.cfg.kestle = t.kestle;
    n.cfg.user = t.dir.path();
    config::derive_settings(n.cfg);
    n.share.share_active = true;

    std::string a = names.substr(0, cut / 2), b = names.substr(cut / 2);
    attempt([&] { (void)accounts::lookpw(n, a); });
    attempt([&] { (void)accounts::namepw(n, b); });
    attempt([&] { (void)accounts::addpw(n, a, 3); });
    attempt([&] { (void)accounts::deletepw(n, b); });
    attempt([&] { (void)accounts::deletepw(n, a); });
    attempt([&] {
        int seen = 0;
        accounts::walkpw(n, [&](accounts::context&, const users::user_record*) {
            return ++seen > 100000 ? 1 : 0;
        });
    });
    return 0;
}
