// Transfers with the real lrzsz at both ends: the sample's protocol entries run sz and rz in the
// real program, and the caller's end runs the other one against the caller's connection, a
// pseudo-terminal or a telnet connection through a small telnet speaker of the test's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/pty_sample.h"
#include "support/pty_session.h"
#include "support/sample_call.h"
#include "support/telnet_listener.h"
#include "support/transfer_peer.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* login_prompt = "Login or NEW: ";
constexpr const char* command_prompt = "(?=help!) -> ";
constexpr const char* menu_prompt = "Edit> ";

bool lrzsz_missing() {
    for (const char* p : {"/usr/bin/sz", "/usr/bin/rz", "/usr/bin/sx", "/usr/bin/rx"})
        if (access(p, X_OK) != 0) return true;
    return false;
}
bool peers_required() {
    return getuid() == 0 || std::getenv("CI") != nullptr;
}
#define NEED_LRZSZ()                                                  \
    do {                                                              \
        if (lrzsz_missing()) {                                        \
            if (peers_required()) FAIL() << "lrzsz is not installed"; \
            GTEST_SKIP() << "lrzsz is not installed";                 \
        }                                                             \
    } while (0)

// XMODEM sends whole blocks of 128: what arrives is the file and ^Z up to the block's end.
bool same_but_xmodem_padding(const std::string& got, const std::string& sent) {
    if (got.size() < sent.size() || got.size() - sent.size() >= 128) return false;
    if (got.compare(0, sent.size(), sent) != 0) return false;
    return got.find_first_not_of('\x1a', sent.size()) == std::string::npos;
}

// A text of exactly two blocks, so that XMODEM adds nothing to it: twelve numbered lines of
// twenty bytes and one of sixteen.
std::string two_blocks_of_text(char extra) {
    std::string text;
    for (int i = 0; i < 12; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "uploaded line %02d %c\r\n", i, extra);
        text += line;
    }
    return text + std::string(14, 'z') + "\r\n";
}

// The caller chose a protocol in an earlier call: his record keeps its letter.
void keep_protocol(const sample_system& sys, const std::string& name, char letter) {
    constexpr std::size_t record = 1024, protocol_at = 288;
    std::string file = sys.read("kestle/admin/password");
    bool found = false;
    for (std::size_t at = 0; at + record <= file.size(); at += record)
        if (file.compare(at, name.size() + 1, std::string(name) + '\0') == 0) {
            file[at + protocol_at] = letter;
            found = true;
        }
    ASSERT_TRUE(found) << name << " has no record";
    sys.write("kestle/admin/password", file);
}

class transfer_call : public sample_call {
  protected:
    void start() {
        ASSERT_TRUE(log_in("bob", sys_.kestle({"online", "2400"}),
                           pty_options().stderr_into_file(console())));
    }
    bool bye() { return leave() == exit_status::exited(0); }
    // The caller's transfer program, run in the scratch directory.
    exit_status caller_runs(std::vector<std::string> command) {
        program p{command[0], {command.begin() + 1, command.end()}, {}};
        line_codec as_it_is;
        return s_->run_at_caller_end(p, as_it_is, sys_.scratch("").string(),
                                     sys_.scratch("caller-side").string());
    }
    std::string console() const { return sys_.scratch("console").string(); }

    line_codec as_it_is_;
};

// The news reader's download: the article's file goes out with the caller's protocol (XMODEM
// until he chooses another).
TEST_F(transfer_call, TheReaderSendsTheArticleWithRealXmodem) {
    NEED_LRZSZ();
    start();
    ASSERT_TRUE(step("swap\r", command_prompt));
    ASSERT_TRUE(step("read\r", "begin reading at 1"));
    ASSERT_TRUE(step("\r", "Post: 1 of 1", "uit: "));
    ASSERT_TRUE(step("d\r", "Download #1 via X protocol? "));
    // The answer's echo and the blank line, then the node's program talks.
    ASSERT_TRUE(step("y\r", "y\r\n\r\n"));
    const std::string got = sys_.scratch("article").string();
    EXPECT_EQ(caller_runs({"/usr/bin/rx", "-b", "-q", "article"}), exit_status::exited(0))
        << read_file(sys_.scratch("caller-side")) << read_file(console());
    EXPECT_TRUE(same_but_xmodem_padding(read_file(got), sys_.read("spool/swap/1")));
    // With XMODEM the caller's end is the first to finish: the prompt comes after it.
    ASSERT_TRUE(step("", "uit: "));
    EXPECT_EQ(s_->output().find("UNSUCCESSFUL"), std::string::npos) << s_->report();
    ASSERT_TRUE(step("q\r", command_prompt));
    EXPECT_TRUE(bye());
}

// The editor's upload with ZMODEM: the text comes through rz on the node into the caller's work
// file.
TEST_F(transfer_call, TheEditorReceivesAnUploadedTextWithRealZmodem) {
    NEED_LRZSZ();
    const std::string text = two_blocks_of_text('.');
    write_file(sys_.scratch("letter.txt"), text);
    keep_protocol(sys_, "bob", 'Z');
    start();
    ASSERT_TRUE(step("general\r", command_prompt));
    ASSERT_TRUE(step("post\r", "Subject: "));
    ASSERT_TRUE(step("uploaded\r", "  1> "));
    ASSERT_TRUE(step("/\r", menu_prompt));
    ASSERT_TRUE(step("U\r", "Upload text via Z protocol? "));
    // The answer's echo and the blank line, then the node's program talks.
    ASSERT_TRUE(step("y\r", "y\r\n\r\n"));
    EXPECT_EQ(caller_runs({"/usr/bin/sz", "-b", "-q", sys_.scratch("letter.txt").string()}),
              exit_status::exited(0))
        << read_file(sys_.scratch("caller-side")) << read_file(console());
    ASSERT_TRUE(s_->wait_for_next("line(s) received..]"));
    ASSERT_TRUE(step("S\r", "Message posted.", command_prompt));
    EXPECT_TRUE(bye());
    std::string posted = sys_.read("spool/general/7");
    EXPECT_EQ(text.size(), 256u);
    EXPECT_NE(posted.find("uploaded line 00 ."), std::string::npos) << posted;
    EXPECT_NE(posted.find("uploaded line 11 ."), std::string::npos) << posted;
}

// What the caller's record holds: a 16-bit count at an offset of it.
unsigned record_field(const sample_system& sys, const std::string& name, std::size_t offset) {
    constexpr std::size_t record = 1024;
    std::string file = sys.read("kestle/admin/password");
    for (std::size_t at = 0; at + record <= file.size(); at += record)
        if (file.compare(at, name.size() + 1, std::string(name) + '\0') == 0)
            return static_cast<unsigned char>(file[at + offset]) |
                   static_cast<unsigned char>(file[at + offset + 1]) << 8;
    ADD_FAILURE() << name << " has no record";
    return 0;
}
constexpr std::size_t kb_uploaded_at = 298, kb_downloaded_at = 300;

// A megabyte holding every byte value, the ones ZMODEM escapes (0x18, 0x11, 0x13, 0x7F, 0xFF)
// among them.
std::string megabyte_of_every_byte() {
    std::string bytes;
    bytes.reserve(1 << 20);
    for (int i = 0; i < (1 << 20); ++i)
        bytes.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    return bytes;
}

// The file section of a call at 38400 (a megabyte at 2400 would take longer than the caller's
// time), with the real sz and rz at both ends.
class file_section_call : public transfer_call {
  protected:
    void start_fast() {
        s_ = std::make_unique<pty_session>(sys_.kestle({"online", "38400"}),
                                           pty_options().stderr_into_file(console()));
        ASSERT_TRUE(s_->wait_for_next(login_prompt));
        s_->send("bob\r");
        ASSERT_TRUE(s_->wait_for_next(command_prompt));
        ASSERT_TRUE(step("files\r", file_prompt));
    }
    bool choose(char letter) {
        std::string key(1, letter);
        return step("p", "Protocol: ") && step(key, key + " protocol selected", file_prompt);
    }
    std::vector<std::string> transfer_log() const {
        std::vector<std::string> v;
        for (const std::string& line : sys_.lines("kestle/admin/transfer")) {
            std::size_t bar = line.find(" | ");
            v.push_back(bar == std::string::npos ? line : line.substr(bar + 3));
        }
        return v;
    }
    fs::path area() const { return sys_.root() / "files/public"; }
    static constexpr const char* file_prompt = "(>";
};

TEST_F(file_section_call, AMegabyteOfEveryByteGoesBothWaysWithZmodem) {
    NEED_LRZSZ();
    const std::string bytes = megabyte_of_every_byte();
    write_file(area() / "every.bin", bytes);
    fs::create_directories(sys_.scratch("in"));
    write_file(sys_.scratch("up.bin"), bytes);
    start_fast();
    ASSERT_TRUE(choose('Z'));

    ASSERT_TRUE(step("s", "Send: "));
    ASSERT_TRUE(step("every.bin\r", "8192 blocks, 1024k, with Z protocol\r\n"));
    EXPECT_EQ(
        s_->run_at_caller_end(program{"/usr/bin/rz", {"-b", "-q"}, {}}, as_it_is_,
                              sys_.scratch("in").string(), sys_.scratch("caller-side").string()),
        exit_status::exited(0))
        << read_file(sys_.scratch("caller-side"));
    EXPECT_TRUE(read_file(sys_.scratch("in/every.bin")) == bytes) << "the download differs";
    // The caller's rz is the last to end and may take the prompt after the transfer with it: the
    // next key is typed without waiting for it.

    ASSERT_TRUE(step("r", "Receive: "));
    ASSERT_TRUE(step("up.bin\r", "Description (44 chars): "));
    ASSERT_TRUE(step("a megabyte of every byte\r", "Ready to receive\r\n"));
    EXPECT_EQ(
        s_->run_at_caller_end(program{"/usr/bin/sz", {"-b", "-q", "up.bin"}, {}}, as_it_is_,
                              sys_.scratch("").string(), sys_.scratch("caller-side").string()),
        exit_status::exited(0))
        << read_file(sys_.scratch("caller-side"));
    ASSERT_TRUE(s_->wait_for_next(file_prompt));
    EXPECT_TRUE(read_file(area() / "up.bin") == bytes) << "the upload differs";
    EXPECT_NE(read_file(area() / "@files").find("up.bin a megabyte of every byte\n"),
              std::string::npos)
        << read_file(area() / "@files");
    EXPECT_EQ(s_->output().find("UNSUCCESSFUL"), std::string::npos) << s_->report();
    ASSERT_TRUE(step("q", command_prompt));
    EXPECT_TRUE(bye());

    std::vector<std::string> log = transfer_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].substr(0, 15), "S 38400 Z 1024k");
    EXPECT_TRUE(log[0].ends_with("/files/public/every.bin")) << log[0];
    EXPECT_EQ(log[1].substr(0, 15), "R 38400 Z 1024k");
    EXPECT_TRUE(log[1].ends_with("/files/public/up.bin")) << log[1];
    EXPECT_EQ(record_field(sys_, "bob", kb_downloaded_at), 1024u);
    EXPECT_EQ(record_field(sys_, "bob", kb_uploaded_at), 1024u);
}

TEST_F(file_section_call, ABatchOfThreeGoesWithZmodemAndXRefusesIt) {
    NEED_LRZSZ();
    write_file(area() / "third.txt", "the third file\n");
    fs::create_directories(sys_.scratch("in"));
    start_fast();
    ASSERT_TRUE(choose('X'));
    ASSERT_TRUE(step("s", "Send: "));
    ASSERT_TRUE(step("*.txt\r", "Sorry, X is not a batch protocol", file_prompt));

    ASSERT_TRUE(choose('Z'));
    ASSERT_TRUE(step("s", "Send: "));
    ASSERT_TRUE(step("*.txt\r", "(3 files) -- ", " with Z protocol\r\n"));
    EXPECT_EQ(
        s_->run_at_caller_end(program{"/usr/bin/rz", {"-b", "-q"}, {}}, as_it_is_,
                              sys_.scratch("in").string(), sys_.scratch("caller-side").string()),
        exit_status::exited(0))
        << read_file(sys_.scratch("caller-side"));
    for (const char* name : {"hello.txt", "readme.txt", "third.txt"})
        EXPECT_EQ(read_file(sys_.scratch("in") / name), read_file(area() / name)) << name;
    ASSERT_TRUE(step("q", command_prompt));
    EXPECT_TRUE(bye());
    std::vector<std::string> log = transfer_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("S 38400 Z    1k ")) << log[0];
    EXPECT_TRUE(log[0].ends_with("/files/public/*.txt")) << log[0];
    EXPECT_EQ(record_field(sys_, "bob", kb_downloaded_at), 1u);
}

// A telnet connection of the test's own: what it reads goes through the telnet speaker, what
// it sends too.
class telnet_connection {
  public:
    explicit telnet_connection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~telnet_connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    telnet_connection(const telnet_connection&) = delete;
    telnet_connection& operator=(const telnet_connection&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    telnet_speaker& speaker() { return speaker_; }
    const std::string& seen() const { return seen_; }

    void send(std::string_view keys) {
        std::string out;
        speaker_.to_line(keys, out);
        write_all(out);
    }
    // Waits for the text beyond what the last wait found.
    bool wait_for_next(std::string_view text, millis timeout = patience) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::size_t at = seen_.find(text, from_);
            if (at != std::string::npos) {
                from_ = at + text.size();
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "no \"" << text << "\" in\n" << visible(seen_.substr(from_));
                return false;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buf[4096];
                ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n <= 0) {
                    ADD_FAILURE() << "the connection closed\n" << visible(seen_.substr(from_));
                    return false;
                }
                std::string replies;
                speaker_.from_line(std::string_view(buf, static_cast<std::size_t>(n)), seen_,
                                   replies);
                write_all(replies);
            }
        }
    }
    // The caller's transfer program on the connection, through the speaker.
    exit_status run(const program& p, const std::string& dir, const std::string& stderr_file) {
        std::string left_over;
        // What came after the text the last wait found is the other end's program already.
        std::string early = seen_.substr(from_);
        exit_status e = run_transfer_program(fd_, p, speaker_, dir, stderr_file, early, left_over);
        from_ = seen_.size();
        seen_ += left_over;
        return e;
    }

  private:
    void write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    int fd_ = -1;
    telnet_speaker speaker_;
    std::string seen_;
    std::size_t from_ = 0;
};

bool socat_missing() {
    return access(socat_program, X_OK) != 0;
}

// Every byte value, 0xFF and the telnet commands among them, in a file that stays an article:
// the headers first, then the bytes.
std::string article_with_every_byte() {
    std::string body;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b)
            body.push_back(static_cast<char>(b));
    return "From: sysop@sample (Sysop)\nNewsgroups: swap\nSubject: every byte\nLines: 1\n\n" +
           body + "\n";
}

// On a telnet line the transfer program's bytes pass through the telnet codec: 0xFF goes out
// doubled and comes in undoubled, so a file full of them arrives as it was, both ways.
TEST(telnet_transfer, BytesOf0xFFSurviveBothWays) {
    NEED_LRZSZ();
    if (socat_missing()) {
        if (peers_required()) FAIL() << "socat is not installed";
        GTEST_SKIP() << "socat is not installed";
    }
    sample_system sys;
    const std::string article = article_with_every_byte();
    sys.write("spool/swap/1", article);
    keep_protocol(sys, "bob", 'Z');
    const std::string console_file = sys.scratch("console").string();
    one_call_listener listener(sys, console_file);
    ASSERT_TRUE(listener.listening()) << read_file(console_file);
    telnet_connection c(listener.port());
    ASSERT_TRUE(c.connected());
    const std::string caller_side = sys.scratch("caller-side").string();

    ASSERT_TRUE(c.wait_for_next(login_prompt));
    c.send("bob\r");
    ASSERT_TRUE(c.wait_for_next(command_prompt));
    c.send("swap\r");
    ASSERT_TRUE(c.wait_for_next(command_prompt));
    c.send("read\r");
    ASSERT_TRUE(c.wait_for_next("begin reading at 1"));
    c.send("\r");
    ASSERT_TRUE(c.wait_for_next("uit: "));
    c.send("d\r");
    ASSERT_TRUE(c.wait_for_next("Download #1 via Z protocol? "));
    c.send("y\r");
    ASSERT_TRUE(c.wait_for_next("y\r\n\r\n"));
    // The article's own name comes with it.
    const std::string got = sys.scratch("1").string();
    EXPECT_EQ(
        c.run(program{"/usr/bin/rz", {"-b", "-q"}, {}}, sys.scratch("").string(), caller_side),
        exit_status::exited(0))
        << read_file(caller_side) << read_file(console_file);
    // Eight clean bits for the transfer, and the network virtual terminal again after it.
    EXPECT_TRUE(c.speaker().was_binary());
    EXPECT_EQ(read_file(got), article);
    // With ZMODEM the caller's rz is the last to end and may take the prompt after the transfer
    // with it: the next key is typed without waiting for it.
    c.send("q\r");
    ASSERT_TRUE(c.wait_for_next(command_prompt));
    EXPECT_FALSE(c.speaker().binary());

    // The other way: a text with 0xFF in every line, through the editor's upload.
    const std::string text = two_blocks_of_text('\xff');
    write_file(sys.scratch("letter.txt"), text);
    c.send("general\r");
    ASSERT_TRUE(c.wait_for_next(command_prompt));
    c.send("post\r");
    ASSERT_TRUE(c.wait_for_next("Subject: "));
    c.send("uploaded\r");
    ASSERT_TRUE(c.wait_for_next("  1> "));
    c.send("/\r");
    ASSERT_TRUE(c.wait_for_next(menu_prompt));
    c.send("U\r");
    ASSERT_TRUE(c.wait_for_next("Upload text via Z protocol? "));
    c.send("y\r");
    ASSERT_TRUE(c.wait_for_next("y\r\n\r\n"));
    EXPECT_EQ(c.run(program{"/usr/bin/sz", {"-b", "-q", "letter.txt"}, {}},
                    sys.scratch("").string(), caller_side),
              exit_status::exited(0))
        << read_file(caller_side) << read_file(console_file);
    ASSERT_TRUE(c.wait_for_next("line(s) received..]"));
    c.send("S\r");
    ASSERT_TRUE(c.wait_for_next("Message posted."));
    ASSERT_TRUE(c.wait_for_next(command_prompt));
    c.send("bye\r");
    EXPECT_EQ(listener.wait_exit(), exit_status::exited(0));
    std::string posted = sys.read("spool/general/7");
    EXPECT_NE(posted.find("uploaded line 00 \xff"), std::string::npos) << visible(posted);
    EXPECT_NE(posted.find("uploaded line 11 \xff"), std::string::npos) << visible(posted);
}

// XMODEM's receiver flushes its terminal as it ends: on a terminal line it would throw away its
// own last answer before the caller's sender had it, and both ends would wait for ever.
TEST_F(file_section_call, AnXmodemUploadEndsAtBothEnds) {
    NEED_LRZSZ();
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 13);
    write_file(sys_.scratch("up.bin"), bytes);
    start_fast();
    ASSERT_TRUE(choose('X'));
    ASSERT_TRUE(step("r", "Receive: "));
    ASSERT_TRUE(step("up.bin\r", "Description (44 chars): "));
    ASSERT_TRUE(step("a test file of bytes\r", "Ready to receive\r\n"));
    EXPECT_EQ(
        s_->run_at_caller_end(program{"/usr/bin/sx", {"-b", "-q", "up.bin"}, {}}, as_it_is_,
                              sys_.scratch("").string(), sys_.scratch("caller-side").string()),
        exit_status::exited(0))
        << read_file(sys_.scratch("caller-side")) << read_file(console());
    ASSERT_TRUE(s_->wait_for_next(file_prompt)) << s_->report();
    // XMODEM sends whole blocks of 128: the file arrives with the last one padded.
    const std::string got = read_file(area() / "up.bin");
    EXPECT_EQ(got.size(), (bytes.size() + 127) / 128 * 128);
    EXPECT_TRUE(got.compare(0, bytes.size(), bytes) == 0) << "the upload differs";
    EXPECT_EQ(s_->output().find("UNSUCCESSFUL"), std::string::npos) << s_->report();
}
}  // namespace
}  // namespace kestle::testing
