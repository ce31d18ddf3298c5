// Transfers through protocol programs of the test's own: small shell scripts that write down
// the arguments they were given and make or read files, as sz and rz would.
#include "files/transfers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "files/areas.h"
#include "messages_fixture.h"
#include "node/node.h"
#include "system/platform/files.h"
#include "users/user_record.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;

// The working directory for a test, and the one before it again on every way out.
class working_directory {
  public:
    explicit working_directory(const fs::path& dir) : before_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~working_directory() { fs::current_path(before_); }
    working_directory(const working_directory&) = delete;
    working_directory& operator=(const working_directory&) = delete;

  private:
    fs::path before_;
};

class transfers_test : public messages_fixture {
  protected:
    transfers_test() : area_(t.root() / "area"), here_((fs::create_directories(area_), area_)) {
        fs::create_directories(t.root() / "kestle/extern");
        fs::create_directories(n().cfg.bin);
        n().up.save_user = [this](users::user_record& u) { saved.push_back(u); };
        t.log_in("bob");
        auto& u = *n().call.current_user;
        users::set_flag(u, users::flag::uf_batch, 1);
        users::set_flag(u, users::flag::uf_upload, 1);
        users::set_flag(u, users::flag::uf_download, 1);
        n().call.protocol_letter = 'Z';
        n().call.login_time = n().now();
        n().call.time_limit = 60;
        // Each program writes down its arguments, one a line, and where it ran.
        program("send", "pwd > " + out("where") +
                            "\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; "
                            "done > " +
                            out("args") + "\nexit ${SEND_STATUS:-0}");
        program("fail", "exit 1");
        protocols(
            "Z /command=\"send %i\"\nX /command=\"send %i\"\n"
            "S /shell /command=\"" +
                n().cfg.bin + "/send %i\"\nF /command=fail\n",
            "Z /command=\"receive %i\"\nX /command=\"receive %i\"\nF /command=fail\n");
        receiver("printf 'x' > \"$1\"");
    }

    users::user_record& user() { return *n().call.current_user; }
    std::string out(const std::string& name) const { return (scratch.path() / name).string(); }
    std::string read_out(const std::string& name) const { return read_file(scratch.path() / name); }

    void program(const std::string& name, const std::string& body) {
        fs::path p = fs::path(n().cfg.bin) / name;
        write_file(p, "#!/bin/sh\n" + body + "\n");
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
    }
    // What the receiving program does, in the directory it runs in, with the name as $1.
    void receiver(const std::string& body) {
        program("receive", "pwd > " + out("where") + "\n" + body);
    }
    void protocols(const std::string& send, const std::string& receive) {
        write_file(t.root() / "kestle/extern/_send", send);
        write_file(t.root() / "kestle/extern/_receive", receive);
    }
    void area_file(const std::string& name, std::string_view bytes) {
        write_file(area_ / name, bytes);
    }
    void area_file_of_size(const std::string& name, std::uintmax_t size) {
        write_file(area_ / name, "");
        fs::resize_file(area_ / name, size);
    }

    // The arguments the sending program was last given.
    std::vector<std::string> args_given() const {
        std::vector<std::string> v;
        std::istringstream in(read_out("args"));
        for (std::string line; std::getline(in, line);)
            v.push_back(line.size() >= 2 ? line.substr(1, line.size() - 2) : line);
        return v;
    }
    bool program_ran() const { return fs::exists(scratch.path() / "where"); }

    // The texts of the transfer log, without the stamp and the "who" column.
    std::vector<std::string> transfer_log() const {
        std::vector<std::string> v;
        std::istringstream in(read_file(t.root() / "kestle/admin/transfer"));
        for (std::string line; std::getline(in, line);) {
            std::size_t bar = line.find(" | ");
            v.push_back(bar == std::string::npos ? line : line.substr(bar + 3));
        }
        return v;
    }
    std::string where_shown() const { return files::display_form(platform::current_directory()); }

    // What went out on the scripted line, line ends as the program wrote them.
    std::string line_sent() {
        std::string o;
        for (char c : t.line().sent)
            if (c != '\r') o.push_back(c);
        return o;
    }
    void remote_at(unsigned speed) {
        t.go_remote(speed);
        t.line().drop_carrier_when_empty = false;
    }

    fs::path area_;
    working_directory here_;
    temp_dir scratch{"kestle-transfer-out"};
    std::vector<users::user_record> saved;
};

// Ten bits a byte: 720,000 bytes at 2400 take 50 minutes, and a caller may run ten minutes past
// his time, no more.
TEST_F(transfers_test, TheTimeEstimateLetsATransferRunTenMinutesPastTheCallersTime) {
    EXPECT_EQ(files::estimated_minutes(720'000, 2400), 50u);
    EXPECT_EQ(files::estimated_minutes(720'000, 0), 50u);  // a local call's estimate: 2400
    EXPECT_EQ(files::estimated_minutes(720'000, 14400), 8u);
    area_file_of_size("big.zip", 720'000);
    remote_at(2400);
    struct {
        int minutes_left;
        bool sent;
    } cases[] = {{39, false}, {40, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes_left);
        fs::remove(scratch.path() / "where");
        t.line().sent.clear();
        n().call.login_time = n().now();
        n().call.time_limit = c.minutes_left;
        files::download(n(), "big.zip");
        std::string seen = t.line().sent;
        EXPECT_EQ(program_ran(), c.sent) << seen;
        EXPECT_EQ(seen.find("Sorry, not enough time remaining.") != std::string::npos, !c.sent)
            << seen;
        EXPECT_NE(seen.find("5625 blocks, 704k, with Z protocol"), std::string::npos) << seen;
    }
}

// A download counts every part of a kilobyte whole, an upload only whole ones.
TEST_F(transfers_test, AOneByteFileIsOneKilobyteDownAndNoneUp) {
    area_file("one", "1");
    files::download(n(), "one");
    EXPECT_EQ(user().kb_downloaded, 1);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.back().kb_downloaded, 1);

    keys("a one-byte file\r");
    files::upload(n(), "new");
    EXPECT_TRUE(fs::exists(area_ / "new"));
    EXPECT_EQ(fs::file_size(area_ / "new"), 1u);
    EXPECT_EQ(user().kb_uploaded, 0);
    std::vector<std::string> log = transfer_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "S    0 Z    1k " + where_shown() + "/one");
    EXPECT_EQ(log[1], "R    0 Z    0k " + where_shown() + "/new");
}

TEST_F(transfers_test, XSendsOneFileAndABatchNeedsAnotherProtocolAndTheBatchFlag) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        area_file(name, "text");
    struct {
        char letter;
        bool batch_flag;
        const char* shown;
        bool sent;
    } cases[] = {
        {'X', true, "Sorry, X is not a batch protocol\n", false},
        {'Z', false, "Sorry, you don't have batch access..\n", false},
        {'Z', true, "(3 files) -- 1 blocks, 1k, with Z protocol\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letter);
        forget_shown();
        fs::remove(scratch.path() / "where");
        n().call.protocol_letter = c.letter;
        users::set_flag(user(), users::flag::uf_batch, c.batch_flag ? 1 : 0);
        files::download(n(), "a.txt b.txt c.txt");
        EXPECT_NE(shown().find(c.shown), std::string::npos) << shown();
        EXPECT_EQ(program_ran(), c.sent);
    }
    EXPECT_EQ(args_given(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    // X sends a single file all the same.
    n().call.protocol_letter = 'X';
    forget_shown();
    files::download(n(), "b.txt");
    EXPECT_EQ(args_given(), (std::vector<std::string>{"b.txt"}));
    EXPECT_EQ(shown().find("(1 files)"), std::string::npos) << shown();
}

TEST_F(transfers_test, MaxfilesRefusesALargerBatch) {
    for (int i = 1; i <= 6; ++i)
        area_file("f" + std::to_string(i), "x");
    n().cfg.maxfiles = 5;
    files::download(n(), "f*");
    EXPECT_NE(shown().find("Sending too many files..!\n"), std::string::npos) << shown();
    EXPECT_FALSE(program_ran());
    EXPECT_EQ(user().kb_downloaded, 0);
    n().cfg.maxfiles = 6;
    files::download(n(), "f*");
    EXPECT_EQ(args_given(), (std::vector<std::string>{"f1", "f2", "f3", "f4", "f5", "f6"}));
}

// The description file and other "@" names are never sent; "." names only to a sysop.
TEST_F(transfers_test, AtNamesAreNeverCountedAndDotNamesOnlyForTheSysop) {
    area_file("@files", "a.txt  a text\n");
    area_file(".hidden", "secret");
    area_file("a.txt", "text");
    EXPECT_EQ(files::send_files(n(), "*"), 4);
    EXPECT_EQ(args_given(), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(files::send_files(n(), "@*"), 0);
    EXPECT_NE(shown().find("File not found, @*\n"), std::string::npos) << shown();
    EXPECT_EQ(files::send_files(n(), ".h*"), 0);
    EXPECT_NE(shown().find("File not found, .h*\n"), std::string::npos) << shown();
    n().call.sysop = true;
    EXPECT_EQ(files::send_files(n(), ".h*"), 6);
    EXPECT_EQ(args_given(), (std::vector<std::string>{".hidden"}));
}

// The program gets the files the checks counted, one argument each, matched in the area: a name
// made of shell syntax stays a name, and one the caller's pattern does not name is not sent.
TEST_F(transfers_test, TheProgramGetsTheMatchedNamesAsDataNeverTheCallersText) {
    const std::vector<std::string> names = {"$(touch${IFS}pwned)", "-rf", "a;touch${IFS}pwned",
                                            "x`id`"};
    for (const auto& name : names)
        area_file(name, "data");
    area_file("with blank", "data");  // cannot be one word of a command line: never offered
    n().call.sysop = true;            // so that the check lets the pattern's characters through
    for (char letter : {'Z', 'S'}) {  // the program started directly, and through the shell
        SCOPED_TRACE(letter);
        n().call.protocol_letter = letter;
        EXPECT_EQ(files::send_files(n(), "*"), 16);
        EXPECT_EQ(args_given(), (std::vector<std::string>{"$(touch${IFS}pwned)", "./-rf",
                                                          "a;touch${IFS}pwned", "x`id`"}));
        EXPECT_FALSE(fs::exists(area_ / "pwned"));
        EXPECT_FALSE(fs::exists(scratch.path() / "pwned"));
    }
}

TEST_F(transfers_test, AFailedProgramIsAnUnsuccessfulTransferWithNoAccounting) {
    area_file("a.txt", "text");
    n().call.protocol_letter = 'F';
    files::download(n(), "a.txt");
    EXPECT_NE(shown().find("\n< UNSUCCESSFUL TRANSFER >\n"), std::string::npos) << shown();
    EXPECT_EQ(user().kb_downloaded, 0);
    EXPECT_TRUE(saved.empty());
    EXPECT_TRUE(transfer_log().empty());
    // A protocol with no entry at all fails the same way.
    n().call.protocol_letter = 'Q';
    forget_shown();
    files::download(n(), "a.txt");
    EXPECT_NE(shown().find("< UNSUCCESSFUL TRANSFER >"), std::string::npos) << shown();
    EXPECT_TRUE(transfer_log().empty());
}

TEST_F(transfers_test, ANameThatMatchesNothingEndsTheDownload) {
    area_file("a.txt", "text");
    files::download(n(), "a.txt nothing*");
    EXPECT_NE(shown().find("File not found, nothing*\n"), std::string::npos) << shown();
    EXPECT_FALSE(program_ran());
}

// The checks before any file is looked at: line speed, the caller's right, the area's options.
TEST_F(transfers_test, DownloadsAreRefusedForSpeedRightsAndAreaOptions) {
    area_file("a.txt", "text");
    struct {
        const char* what;
        unsigned speed;  // 0: a local call
        bool may_download;
        bool deposit;
        int area_level;
        const char* shown;
    } cases[] = {
        {"a local call is never too slow", 0, true, false, -100, "1 blocks, 1k, with Z"},
        {"slow line", 1200, true, false, -100, "Must be at least 2400 baud to download..\n"},
        {"no right", 2400, false, false, -100, "You are not permitted to download..\n"},
        {"deposit area", 2400, true, true, -100, "Cannot download from this area.\n"},
        {"area level", 2400, true, false, 5, "Sorry, need level 5 to download in this area..\n"},
    };
    n().cfg.dl_slow = 2400;
    n().call.level_index = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.speed) remote_at(c.speed);
        users::set_flag(user(), users::flag::uf_download, c.may_download ? 1 : 0);
        n().files.current_area.deposit = c.deposit;
        n().files.current_area.download = c.area_level;
        forget_shown();
        if (c.speed) t.line().sent.clear();
        files::download(n(), "a.txt");
        std::string seen = c.speed ? line_sent() : shown();
        EXPECT_NE(seen.find(c.shown), std::string::npos) << seen;
    }
    // The sysop is held by neither area option.
    n().call.sysop = true;
    n().files.current_area.deposit = true;
    n().files.current_area.download = 9;
    t.line().sent.clear();
    files::download(n(), "a.txt");
    EXPECT_NE(t.line().sent.find("1 blocks, 1k, with Z protocol"), std::string::npos)
        << t.line().sent;
}

TEST_F(transfers_test, UploadsAreRefusedForSpeedRightsAndAFixedDescriptionLayout) {
    struct {
        const char* what;
        unsigned speed;
        bool may_upload;
        int column;
        const char* shown;
    } cases[] = {
        {"slow line", 1200, true, 0, "Must be at least 2400 to upload..\n"},
        {"no right", 2400, false, 0, "You are not permitted to upload..\n"},
        {"fixed layout", 2400, true, 31, "Please upload to a different directory.\n"},
        {"a name that is no plain name", 2400, true, 0, "Illegal filename.\n"},
    };
    n().cfg.ul_slow = 2400;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        remote_at(c.speed);
        users::set_flag(user(), users::flag::uf_upload, c.may_upload ? 1 : 0);
        n().files.current_area.column = c.column;
        t.line().sent.clear();
        files::upload(n(), std::string(c.what).starts_with("a name") ? "../up" : "up");
        EXPECT_NE(line_sent().find(c.shown), std::string::npos) << line_sent();
        EXPECT_FALSE(program_ran());
    }
}

// A short description is asked about; an answer other than yes receives nothing.
TEST_F(transfers_test, AShortDescriptionAsksWhetherToGoOn) {
    keys("abc\rn\r");
    files::upload(n(), "up");
    EXPECT_NE(shown().find("Description (44 chars): abc\n\nContinue with upload (y/n)? "),
              std::string::npos)
        << shown();
    EXPECT_FALSE(program_ran());
    EXPECT_FALSE(fs::exists(area_ / "up"));

    forget_shown();
    keys("\ry\r");
    files::upload(n(), "up");
    EXPECT_NE(shown().find("Continue with upload (y/n)? y\n\nReady to receive\n"),
              std::string::npos)
        << shown();
    EXPECT_TRUE(fs::exists(area_ / "up"));
}

TEST_F(transfers_test, AnUploadUnderATakenNameIsRefused) {
    area_file("up", "old");
    files::upload(n(), "up");
    EXPECT_NE(shown().find("File exists - use another name.\n"), std::string::npos) << shown();
    EXPECT_FALSE(program_ran());
    EXPECT_EQ(read_file(area_ / "up"), "old");
}

// The receiving program runs in a directory of its own; the one file that comes is put under
// the name the caller gave, whatever the sender called it, and nothing else lands anywhere.
TEST_F(transfers_test, AnUploadLandsUnderTheCheckedNameOnly) {
    receiver("printf 'data' > sender-chose-this");
    keys("the description of it\r");
    files::upload(n(), "mine");
    EXPECT_EQ(read_file(area_ / "mine"), "data");
    EXPECT_FALSE(fs::exists(area_ / "sender-chose-this"));
    std::string where = read_out("where");
    EXPECT_NE(where.find((fs::canonical(area_) / ".kestle-receive-").string()), std::string::npos)
        << where;
    // Its directory is gone afterwards, and nobody but the call could reach it meanwhile.
    for (const auto& e : fs::directory_iterator(area_))
        EXPECT_EQ(e.path().filename().string().find(".kestle-receive-"), std::string::npos)
            << e.path();
    EXPECT_EQ(transfer_log().size(), 1u);
    // The description goes in once the file is there.
    EXPECT_EQ(read_file(area_ / "@files"), "mine the description of it\n");
}

// A name that begins with "-" reaches the receiving program as a file name, never as one of its
// options, and the upload still lands under the name the caller gave.
TEST_F(transfers_test, ADashNameIsNeverAnOptionOfTheReceivingProgram) {
    receiver("for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > " + out("args") +
             "\ncase \"$1\" in -*) exit 2;; esac\nprintf 'data' > \"$1\"");
    for (const char* name : {"-x.txt", "--tcp-server"}) {
        SCOPED_TRACE(name);
        keys("a file with a dash in front\r");
        files::upload(n(), name);
        std::vector<std::string> args = args_given();
        ASSERT_EQ(args.size(), 1u);
        EXPECT_NE(args[0][0], '-') << args[0];
        EXPECT_TRUE(n().files.transfer_ok);
        EXPECT_EQ(read_file(area_ / name), "data");
    }
}

// What did not arrive as one whole file is no upload: nothing credited, logged or kept.
TEST_F(transfers_test, AnUploadThatDidNotArriveWholeCountsForNothing) {
    struct {
        const char* what;
        const char* receiving;
    } cases[] = {
        {"the program failed", "printf 'half' > \"$1\"; exit 1"},
        {"nothing came", "exit 0"},
        {"two files came", "printf a > one; printf b > two"},
        {"a directory came", "mkdir \"$1\""},
        {"the name was taken meanwhile", "printf new > \"$1\"; printf other > ../up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(area_ / "up");
        receiver(c.receiving);
        forget_shown();
        keys("a description of the file\r");
        files::upload(n(), "up");
        EXPECT_NE(shown().find("\n< UNSUCCESSFUL TRANSFER >\n"), std::string::npos) << shown();
        EXPECT_FALSE(n().files.transfer_ok);
        EXPECT_EQ(user().kb_uploaded, 0);
        EXPECT_TRUE(saved.empty());
        EXPECT_TRUE(transfer_log().empty());
        if (fs::exists(area_ / "up")) {
            EXPECT_EQ(read_file(area_ / "up"), "other");
        }
        for (const auto& e : fs::directory_iterator(area_))
            EXPECT_EQ(e.path().filename().string().find(".kestle-"), std::string::npos);
        // No description is kept for a file that did not come.
        EXPECT_FALSE(fs::exists(area_ / "@files"));
    }
    EXPECT_NE(shown().find("File exists - use another name.\n"), std::string::npos) << shown();
}

TEST_F(transfers_test, TheUploadCreditsWholeKilobytes) {
    receiver("head -c 5000 /dev/zero > \"$1\"");
    keys("five thousand bytes\r");
    files::upload(n(), "zeros");
    EXPECT_EQ(fs::file_size(area_ / "zeros"), 5000u);
    EXPECT_EQ(user().kb_uploaded, 4);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].kb_uploaded, 4);
}

// The log line names the directory and the names, or only the names when they are a full path
// or the directory is a single character.
TEST_F(transfers_test, TheTransferLogHasBothForms) {
    n().call.connect_speed = 2400;
    files::log_transfer(n(), 'S', "a.txt b.txt", 12);
    files::log_transfer(n(), 'R', "/abs/up.zip", 3);
    files::log_transfer(n(), 'S', "c:stuff", 1);
    {
        working_directory root("/");
        files::log_transfer(n(), 'S', "etc", 1);
    }
    std::vector<std::string> log = transfer_log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "S 2400 Z   12k " + where_shown() + "/a.txt b.txt");
    EXPECT_EQ(log[1], "R 2400 Z    3k /abs/up.zip");
    EXPECT_EQ(log[2], "S 2400 Z    1k c:stuff");
    EXPECT_EQ(log[3], "S 2400 Z    1k /etc");
}

TEST_F(transfers_test, ChoosingAProtocolKeepsItInTheCallersRecord) {
    struct {
        const char* key;
        const char* shown;
        char letter;  // the protocol afterwards
    } cases[] = {
        {"x", "Protocol: X\nX protocol selected\n", 'X'},
        {"q", "Protocol: \nQ is not a valid protocol\n", 'X'},
        {"1", "Protocol: ?\nthe protocols menu", 'X'},
        {"z", "Protocol: Z\nZ protocol selected\n", 'Z'},
    };
    write_file(t.root() / "kestle/menus/protocols", "the protocols menu\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        forget_shown();
        keys(c.key);
        files::choose_protocol(n());
        EXPECT_NE(shown().find(c.shown), std::string::npos) << shown();
        EXPECT_EQ(n().call.protocol_letter, c.letter);
        EXPECT_EQ(user().protocol, c.letter);
    }
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved.back().protocol, 'Z');
}

// An entry whose level the caller does not reach is no protocol of his.
TEST_F(transfers_test, AProtocolAboveTheCallersLevelIsNotValid) {
    protocols("K /access=5 /command=send\n", "");
    user().access_level = 2;
    user().protocol = 'Z';
    keys("k");
    files::choose_protocol(n());
    EXPECT_NE(shown().find("\nK is not a valid protocol\n"), std::string::npos) << shown();
    EXPECT_EQ(user().protocol, 'Z');
}

// The reader's and the mailbox's download: one file of the system's own, by its path.
TEST_F(transfers_test, SendingOneFileOfTheSystemsOwn) {
    std::string letter = put("user/bob.12", "a letter\n");
    EXPECT_TRUE(files::send_file(n(), letter));
    EXPECT_EQ(args_given(), (std::vector<std::string>{letter}));
    n().call.protocol_letter = 'F';
    EXPECT_FALSE(files::send_file(n(), letter));
    EXPECT_NE(shown().find("< UNSUCCESSFUL TRANSFER >"), std::string::npos) << shown();
}

// The editor's upload: the text comes into the path it gives, and a failure leaves nothing.
TEST_F(transfers_test, TheEditorsUploadReceivesIntoItsPath) {
    std::string target = path("user/_upload");
    fs::create_directories(t.root() / "user");
    receiver("printf 'line one\\n' > whatever.txt");
    EXPECT_TRUE(files::receive_into(n(), target, target));
    EXPECT_EQ(read_file(target), "line one\n");
    fs::remove(target);
    receiver("exit 2");
    EXPECT_FALSE(files::receive_into(n(), target, target));
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace kestle::testing
