// kestle-setup: what a sysop runs to start a system: it installs the bundled sample tree, makes
// an empty account database with its "default" account, adds accounts (a password only from
// standard input, never a built-in one), changes passwords and checks the index. It never
// overwrites a file that is already there.
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "accounts/admin.h"
#include "accounts/index_check.h"
#include "accounts/pass.h"
#include "accounts/password.h"
#include "config/text.h"
#include "config/version.h"
#include "core/ending.h"
#include "core/startup.h"
#include "node/node.h"
#include "system/platform/clock.h"
#include "system/platform/console.h"
#include "system/platform/files.h"

namespace platform = kestle::platform;

namespace {

constexpr std::size_t record_size = kestle::users::record_size;  // one user record
constexpr std::size_t node_size = kestle::accounts::node_size;   // one node of the index

// The directories of a system tree, made when missing.
constexpr const char* layout[] = {"kestle/admin", "kestle/system", "kestle/text", "kestle/menus",
                                  "kestle/words", "kestle/help",   "kestle/info", "kestle/extern",
                                  "kestle/vote",  "kestle/bin",    "user",        "spool",
                                  "spool/outbox"};

int usage() {
    std::fprintf(stderr,
                 "usage: kestle-setup database <kestle-directory>\n"
                 "       kestle-setup --version\n"
                 "       kestle-setup sample <sample-directory> <target-directory>\n"
                 "       kestle-setup add <static-file> <name> [--identity TEXT] [--level N]\n"
                 "                        [--privilege N] [--password-stdin]\n"
                 "       kestle-setup passwd <static-file> <name>   (the password on stdin)\n"
                 "       kestle-setup check <static-file>\n");
    return 2;
}

// A new file of zero bytes, for the account files (owner and group only); an existing one is
// kept as it is.
bool write_new_file(const std::string& path, std::size_t zero_bytes) {
    if (platform::exists(path)) {
        std::printf("kept %s (already there)\n", path.c_str());
        return true;
    }
    platform::status s = platform::replace_file(path, std::string(zero_bytes, '\0'));
    if (!s) {
        std::fprintf(stderr, "kestle-setup: %s\n", s.error().text().c_str());
        return false;
    }
    std::printf("made %s\n", path.c_str());
    return true;
}

// An empty database: a password file of one reserved record and an index of one empty root.
int make_database(const std::string& kestle_dir) {
    if (platform::status s = platform::make_directories(kestle_dir + "/admin"); !s) {
        std::fprintf(stderr, "kestle-setup: %s\n", s.error().text().c_str());
        return 1;
    }
    bool ok = write_new_file(kestle_dir + "/admin/password", record_size) &&
              write_new_file(kestle_dir + "/admin/index", node_size);
    return ok ? 0 : 1;
}

// Runs f on a node started over the system of a static file, as the program starts up.
int with_system(const std::string& static_file, const std::function<int(kestle::node&)>& f) {
    using namespace kestle;
    node n(std::make_unique<platform::system_clock>(), platform::make_stream_console(-1, 1, false));
    try {
        core::start_system(n, static_file);
        return f(n);
    } catch (const core::run_ending& e) {
        return e.what == core::run_ending::kind::terminate ? e.code : 1;
    }
}

// An account that cannot log in itself: "default", the record new accounts are copies of, and
// "system", the mailbox that feedback reaches and the sysop reads with sysmail.
int make_closed_account(kestle::node& n, const char* name, const char* identity,
                        const char* fake_level) {
    using namespace kestle::accounts;
    using kestle::users::user_record;
    if (lookpw(n, name) != 0) {
        std::printf("kept the \"%s\" account (already there)\n", name);
        return 0;
    }
    user_record r;
    r.name = name;
    r.identity = identity;
    r.terminal = "ansi";
    r.editor = "none";
    r.fake_level = fake_level;
    set_password(r, "*");
    if (create_account(n, r) != 0) return 1;
    std::printf("made the \"%s\" account\n", name);
    return 0;
}

std::string read_password() {
    std::string line;
    if (!std::getline(std::cin, line)) return {};
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line;
}

// Adds an account as a copy of "default", with the options given.
int add_user(const std::string& static_file, std::string name, int argc, char** argv) {
    std::string identity, password;
    int level = -1000, privilege = -1000;
    bool with_password = false;
    for (int i = 0; i < argc; ++i) {
        std::string opt = argv[i];
        if (opt == "--identity" && i + 1 < argc)
            identity = argv[++i];
        else if (opt == "--level" && i + 1 < argc)
            level = std::atoi(argv[++i]);
        else if (opt == "--privilege" && i + 1 < argc)
            privilege = std::atoi(argv[++i]);
        else if (opt == "--password-stdin")
            with_password = true;
        else
            return usage();
    }
    if (with_password) {
        password = read_password();
        if (password.size() < 4 || password[0] == '*') {
            std::fprintf(
                stderr,
                "kestle-setup: a password needs at least 4 characters and no leading \"*\"\n");
            return 1;
        }
    }
    return with_system(static_file, [&](kestle::node& n) {
        using namespace kestle::accounts;
        using kestle::users::user_record;
        name = kestle::config::lower_case(name);
        if (name.empty() || name.size() > 10) {
            std::fprintf(stderr, "kestle-setup: a name has 1 to 10 characters\n");
            return 1;
        }
        // The rules every new account's name keeps, so that its owner can log in with it.
        if (std::string problem = name_problem(name); !problem.empty()) {
            std::fprintf(stderr, "kestle-setup: \"%s\" cannot be a name: %s\n", name.c_str(),
                         problem.c_str());
            return 1;
        }
        if (lookpw(n, name) != 0) {
            std::fprintf(stderr, "kestle-setup: \"%s\" already exists\n", name.c_str());
            return 1;
        }
        std::optional<user_record> def = namepw(n, "default");
        user_record r = def ? *def : user_record{};
        // Without a "default" to copy, the terminal type is the one every new caller gets.
        if (r.terminal.empty()) r.terminal = "ansi";
        r.name = name;
        r.identity = identity.empty() ? name : identity;
        if (level != -1000) r.access_level = static_cast<std::int8_t>(level);
        if (privilege != -1000) r.privilege = static_cast<std::int8_t>(privilege);
        std::int32_t now = static_cast<std::int32_t>(n.now());
        r.first_login = r.created_a = r.created_b = now;
        if (!set_password(r, with_password ? password : "")) {
            std::fprintf(stderr, "kestle-setup: the system could not hash the password\n");
            return 1;
        }
        int made = create_account(n, r);
        if (made != 0) {
            std::fprintf(stderr, "kestle-setup: \"%s\" not added: %s\n", name.c_str(),
                         made == password_file_full     ? "the password file is full"
                         : made == account_files_failed ? "the account files could not be written"
                                                        : "the name is taken");
            return 1;
        }
        // Only a name the index gives back is an account.
        if (lookpw(n, name) != r.recno) {
            std::fprintf(stderr,
                         "kestle-setup: \"%s\" did not reach the index (see admin/events)\n",
                         name.c_str());
            return 1;
        }
        std::printf("added \"%s\"%s\n", name.c_str(), with_password ? "" : " (no password)");
        return 0;
    });
}

int change_password(const std::string& static_file, const std::string& name) {
    std::string password = read_password();
    if (password.size() < 4 || password[0] == '*') {
        std::fprintf(stderr,
                     "kestle-setup: a password needs at least 4 characters and no leading \"*\"\n");
        return 1;
    }
    return with_system(static_file, [&](kestle::node& n) {
        using namespace kestle::accounts;
        std::optional<kestle::users::user_record> r = namepw(n, name);
        if (!r) {
            std::fprintf(stderr, "kestle-setup: no account \"%s\"\n", name.c_str());
            return 1;
        }
        if (!set_password(*r, password) || savepw(n, *r) == 0) return 1;
        std::printf("password of \"%s\" changed\n", r->name.c_str());
        return 0;
    });
}

int check(const std::string& static_file) {
    return with_system(static_file, [](kestle::node& n) {
        kestle::accounts::index_report r =
            kestle::accounts::check_account_files(n.cfg.index_file, n.cfg.password_file);
        for (const auto& p : r.problems)
            std::printf("%s\n", p.c_str());
        std::printf(
            "%d names in %d nodes: %s\n", r.names, r.nodes,
            r.problems.empty() ? "the account files are sound" : "the account files are damaged");
        return r.problems.empty() ? 0 : 1;
    });
}

// Copies one directory of the sample tree and everything under it; "@ROOT@" in any file becomes
// the target's absolute path. A file that is there already is kept.
bool copy_tree(const std::string& from, const std::string& to, const std::string& root) {
    if (platform::status s = platform::make_directories(to); !s) {
        std::fprintf(stderr, "kestle-setup: %s\n", s.error().text().c_str());
        return false;
    }
    platform::result<std::vector<std::string>> names = platform::list_directory(from);
    if (!names) {
        std::fprintf(stderr, "kestle-setup: %s\n", names.error().text().c_str());
        return false;
    }
    for (const std::string& name : *names) {
        std::string source = from + "/" + name, target = to + "/" + name;
        if (platform::is_directory(source)) {
            if (!copy_tree(source, target, root)) return false;
            continue;
        }
        if (name == ".keep" || platform::exists(target)) continue;
        platform::result<std::string> text = platform::read_file(source);
        platform::status s = text.as_status();
        if (s) {
            for (std::size_t at = text->find("@ROOT@"); at != std::string::npos;
                 at = text->find("@ROOT@", at + root.size()))
                text->replace(at, 6, root);
            // The sample's texts and settings are the sysop's to read and change; its programs
            // (the doors of its bin directory) stay programs.
            s = platform::replace_file(target, *text,
                                       platform::is_executable(source) ? 0775 : 0664);
        }
        if (!s) {
            std::fprintf(stderr, "kestle-setup: %s\n", s.error().text().c_str());
            return false;
        }
    }
    return true;
}

int install_sample(const std::string& from, const std::string& to) {
    if (!platform::is_directory(from)) {
        std::fprintf(stderr, "kestle-setup: %s is not a sample directory\n", from.c_str());
        return 1;
    }
    std::string root = platform::absolute_path(to);
    for (const char* dir : layout) {
        if (platform::status s = platform::make_directories(root + "/" + dir); !s) {
            std::fprintf(stderr, "kestle-setup: %s\n", s.error().text().c_str());
            return 1;
        }
    }
    if (!copy_tree(from, root, root)) return 1;
    if (int r = make_database(root + "/kestle"); r != 0) return r;
    return with_system(root + "/static", [](kestle::node& n) {
        if (int r = make_closed_account(n, "default", "New user", "New"); r != 0) return r;
        return make_closed_account(n, "system", "System mailbox", "");
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kestle-setup of %.*s\n", static_cast<int>(kestle::version_line.size()),
                    kestle::version_line.data());
        return 0;
    }
    if (argc < 2) return usage();
    std::string verb = argv[1];
    if (verb == "database" && argc == 3) return make_database(argv[2]);
    if (verb == "sample" && argc == 4) return install_sample(argv[2], argv[3]);
    if (verb == "add" && argc >= 4) return add_user(argv[2], argv[3], argc - 4, argv + 4);
    if (verb == "passwd" && argc == 4) return change_password(argv[2], argv[3]);
    if (verb == "check" && argc == 3) return check(argv[2]);
    return usage();
}
