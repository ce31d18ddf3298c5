// Letters leaving the outbox: the sample's mail-out program, fed a queue file as the delivery
// writes it (by the message writer of a node of the test's own), hands Internet letters to a
// private exim, whose queue then holds them with their headers as written, and bang paths to a
// private Taylor UUCP as rmail jobs for the first host. A caller's hostile recipient is refused
// or reaches the transport as one piece of data; it never runs anything.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/context.h"
#include "mail/delivery.h"
#include "messages/headers.h"
#include "support/mail_peers.h"
#include "support/pty_sample.h"
#include "support/test_node.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;
using messages::header;

fs::path mail_out() {
    return source_dir() / "share" / "sample" / "kestle" / "bin" / "mail-out";
}

const std::string body = "Hello from the board.\n.\nA line that was a single dot, above.\n";

// Variables of the test's own environment for as long as it lives, which the programs a node
// starts inherit; the values before come back after.
class environment_scope {
  public:
    explicit environment_scope(const environment& vars) {
        for (const auto& [name, value] : vars) {
            const char* old = ::getenv(name.c_str());
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~environment_scope() {
        for (const auto& [name, value] : saved_)
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
    }
    environment_scope(const environment_scope&) = delete;
    environment_scope& operator=(const environment_scope&) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class mail_out_script : public ::testing::Test {
  protected:
    void SetUp() override {
        KESTLE_NEED_MAIL_PEERS();
        exim = std::make_unique<private_exim>();
        uucp = std::make_unique<private_uucp>();
        t.log_in("alice");
    }

    void TearDown() override {
        // Neither transport leaves anything running: exim only queues, uux only queues.
        if (exim) {
            EXPECT_TRUE(processes_under(exim->root()).empty());
        }
        if (uucp) {
            EXPECT_TRUE(processes_under(uucp->root()).empty());
        }
    }

    // The queue file of a letter to this recipient, as the network delivery writes it: the
    // From line of the netmail template, the default headers, the envelope line first.
    fs::path queue_file(const std::string& to, const std::string& subject = "Board news") {
        auto& n = t.n();
        messages::clear_headers(n);
        n.msg.hdr[header::to] = to;
        n.msg.hdr[header::subject] = subject;
        messages::fill_default_headers(n, &n.cfg.netmail);
        const fs::path text = t.root() / "body";
        write_file(text, body);
        const fs::path path = t.root() / ("queued." + std::to_string(++letters));
        n.msg.hdr.envelope_requested = true;
        EXPECT_EQ(messages::write_message(n, {1, text.string(), 0, 0}, path.string(), 0), 0);
        return path;
    }

    // mail-out run as the mail entry runs it: the arguments, the letter on standard input, the
    // transports' variables in its environment.
    program_run send(const std::vector<std::string>& args, const fs::path& letter,
                     const environment& extra = {}) {
        program p{mail_out().string(), args, exim->for_mail_out()};
        for (const auto& v : uucp->for_mail_out())
            p.env.push_back(v);
        for (const auto& v : extra)
            p.env.push_back(v);
        return run_program(p, letter);
    }

    // The header lines of a queue file (after its envelope line), as "Name: value".
    static std::vector<std::string> written_headers(const fs::path& path) {
        std::vector<std::string> headers;
        std::string text = read_file(path);
        std::size_t at = text.find('\n') + 1;  // past the "From " line
        for (std::size_t end; (end = text.find('\n', at)) != std::string::npos && end > at;
             at = end + 1)
            headers.push_back(text.substr(at, end - at));
        return headers;
    }

    test_node t;
    std::unique_ptr<private_exim> exim;
    std::unique_ptr<private_uucp> uucp;
    int letters = 0;
};

TEST_F(mail_out_script, AnInternetLetterLandsInTheQueueWithItsHeadersAsWritten) {
    const fs::path letter = queue_file("someone@example.invalid");
    ASSERT_EQ(read_file(letter).rfind("From alice  ", 0), 0u) << read_file(letter);
    program_run r = send({"someone@example.invalid"}, letter);
    ASSERT_EQ(r.status, exit_status::exited(0)) << r.err << r.out;

    std::vector<queued_letter> q = exim->queue();
    ASSERT_EQ(q.size(), 1u) << exim->log();
    const queued_letter& l = q[0];
    // The sender of the envelope line; exim puts its own domain to a bare name.
    EXPECT_EQ(l.sender, "alice@kestle.invalid");
    EXPECT_EQ(l.recipients, std::vector<std::string>{"someone@example.invalid"});
    // Every header written reaches the transport unchanged (exim adds only its Received).
    const std::vector<std::string> written = written_headers(letter);
    for (const char* name : {"To", "Subject", "From", "Message-ID", "Date"}) {
        SCOPED_TRACE(name);
        std::string line;
        for (const auto& w : written)
            if (w.rfind(std::string(name) + ": ", 0) == 0) line = w;
        ASSERT_FALSE(line.empty()) << "the queue file has no " << name;
        EXPECT_EQ(std::string(name) + ": " + header_value(l, name), line);
        EXPECT_EQ(header_count(l, name), 1);
    }
    EXPECT_EQ(header_value(l, "Subject"), "Board news");
    EXPECT_EQ(header_value(l, "From"), "alice@testnode (alice)");
    for (const auto& h : l.headers)
        EXPECT_NE(h.rfind("From ", 0), 0u) << "the envelope line came through as " << h;
    EXPECT_EQ(l.body, body);
    // Queued and nothing else: no delivery was tried.
    EXPECT_EQ(exim->log().find(" => "), std::string::npos) << exim->log();
    EXPECT_EQ(exim->log().find(" == "), std::string::npos) << exim->log();
    EXPECT_TRUE(uucp->jobs().empty());
    // The queue file is the outbox's, and stays as it was.
    EXPECT_EQ(read_file(letter).rfind("From alice  ", 0), 0u);
}

TEST_F(mail_out_script, ABangPathBecomesAnRmailJobForTheFirstHost) {
    const fs::path letter = queue_file("far!mid!bob");
    program_run r = send({"far!mid!bob"}, letter);
    ASSERT_EQ(r.status, exit_status::exited(0)) << r.err << r.out;

    std::vector<uucp_job> jobs = uucp->jobs();
    ASSERT_EQ(jobs.size(), 1u) << uucp->uustat();
    EXPECT_EQ(jobs[0].system, "far");
    EXPECT_EQ(jobs[0].command, "rmail mid!bob");
    // rmail gets the letter whole, its envelope line first.
    EXPECT_EQ(jobs[0].input, read_file(letter));
    EXPECT_EQ(jobs[0].input.rfind("From alice  ", 0), 0u);
    EXPECT_NE(jobs[0].input.find("\nSubject: Board news\n"), std::string::npos);
    EXPECT_NE(uucp->uustat().find("rmail mid!bob"), std::string::npos) << uucp->uustat();
    EXPECT_TRUE(exim->queue().empty());
}

// Each form of address goes to its transport, told apart as the delivery tells them apart:
// "@" first, then "%", then "!".
TEST_F(mail_out_script, EachRouteReachesItsTransport) {
    // The To header is the letter's own; exim only puts its domain to an address that has
    // none (as it sees a %-route).
    struct row {
        const char* recipient;
        const char* exim_recipient;  // or null: a UUCP job
        const char* to_header;
        const char* uucp_command;
    } rows[] = {
        {"someone@example.invalid", "someone@example.invalid", "someone@example.invalid", nullptr},
        {"bob%far.example.invalid", "bob@far.example.invalid",
         "bob%far.example.invalid@kestle.invalid", nullptr},
        {"bob%near%far.example.invalid", "bob%near@far.example.invalid",
         "bob%near%far.example.invalid@kestle.invalid", nullptr},
        {"mid!bob@example.invalid", "mid!bob@example.invalid", "mid!bob@example.invalid", nullptr},
        {"far!bob", nullptr, nullptr, "rmail bob"},
        {"far!a.b!c-d!bob", nullptr, nullptr, "rmail a.b!c-d!bob"},
    };
    std::size_t letters_in_exim = 0, jobs = 0;
    for (const row& w : rows) {
        SCOPED_TRACE(w.recipient);
        program_run r = send({w.recipient}, queue_file(w.recipient, w.recipient));
        ASSERT_EQ(r.status, exit_status::exited(0)) << r.err << r.out;
        if (w.exim_recipient) {
            std::vector<queued_letter> q = exim->queue();
            ASSERT_EQ(q.size(), ++letters_in_exim);
            bool found = false;
            for (const auto& l : q)
                if (header_value(l, "Subject") == w.recipient) {
                    found = true;
                    EXPECT_EQ(l.recipients, std::vector<std::string>{w.exim_recipient});
                    EXPECT_EQ(header_value(l, "To"), w.to_header);
                }
            EXPECT_TRUE(found);
            EXPECT_EQ(uucp->jobs().size(), jobs);
        } else {
            std::vector<uucp_job> j = uucp->jobs();
            ASSERT_EQ(j.size(), ++jobs);
            bool found = false;
            for (const auto& job : j)
                if (job.input.find("\nSubject: " + std::string(w.recipient) + "\n") !=
                    std::string::npos) {
                    found = true;
                    EXPECT_EQ(job.command, w.uucp_command);
                    EXPECT_EQ(job.system, "far");
                }
            EXPECT_TRUE(found);
            EXPECT_EQ(exim->queue().size(), letters_in_exim);
        }
    }
}

// Recipients made to steer a shell or a transport. Refused ones reach neither transport; one
// that a transport may take reaches it as one argument, and nothing in it runs.
TEST_F(mail_out_script, AHostileRecipientIsRefusedOrHandedOverAsData) {
    const fs::path made = t.root() / "made";  // what a command in a recipient would create
    // No blank in the command, so that it stays one word for a shell that would run it.
    const std::string touch = "touch${IFS}" + made.string();
    enum class outcome { refused, not_taken, data };
    struct row {
        std::vector<std::string> args;
        outcome expected;
        std::string recipient = {};  // for data: the recipient as exim took it
    } rows[] = {
        {{"-oQ" + made.string()}, outcome::refused},  // an option of sendmail's
        {{"-f"}, outcome::refused},
        {{"a b@c"}, outcome::not_taken},  // exim finds no address in it
        {{"`" + touch + "`@h"}, outcome::data, "`" + touch + "`@h"},
        {{"$(" + touch + ")@h"}, outcome::data, "$@h"},  // to exim "(...)" is a comment
        {{"x@h;" + touch}, outcome::not_taken},
        {{"`" + touch + "`!u"}, outcome::refused},  // no host of UUCP's
        {{"far!$(" + touch + ")"}, outcome::refused},
        {{"far!u;" + touch}, outcome::refused},
        {{"far!u)<(/etc/passwd"}, outcome::refused},  // would end the quoting for uux
        {{"far!-x"}, outcome::refused},               // an option of rmail's
        {{"far!u v"}, outcome::refused},              // two arguments at the far side
        {{"x@h\nBcc: y@h"}, outcome::refused},
        {{"someone@example.invalid", "other@example.invalid"}, outcome::refused},
        {{}, outcome::refused},
        {{"nobody"}, outcome::refused},  // not a network address
    };
    for (const row& w : rows) {
        std::string label;
        for (const auto& a : w.args)
            label += "[" + a + "]";
        SCOPED_TRACE(label);
        std::vector<std::string> earlier;
        for (const auto& l : exim->queue())
            earlier.push_back(l.id);
        const std::size_t before = earlier.size();
        program_run r = send(w.args, queue_file("someone@example.invalid"));
        EXPECT_FALSE(fs::exists(made)) << "the recipient ran a command";
        std::vector<queued_letter> q = exim->queue();
        switch (w.expected) {
            case outcome::refused:
                EXPECT_EQ(r.status, exit_status::exited(64)) << r.err;
                EXPECT_NE(r.err.find("mail-out: "), std::string::npos) << r.err;
                EXPECT_EQ(q.size(), before);
                break;
            case outcome::not_taken: {
                EXPECT_EQ(r.status.how, exit_status::kind::exited);
                EXPECT_NE(r.status.value, 0);
                // The only new letter can be exim's own report to the sender (from "<>").
                for (const auto& l : q)
                    if (std::find(earlier.begin(), earlier.end(), l.id) == earlier.end()) {
                        EXPECT_EQ(l.sender, "") << "a letter to " << l.recipients.front();
                    }
                break;
            }
            case outcome::data: {
                EXPECT_EQ(r.status, exit_status::exited(0)) << r.err;
                ASSERT_EQ(q.size(), before + 1);
                bool found = false;
                for (const auto& l : q)
                    if (l.recipients == std::vector<std::string>{w.recipient}) found = true;
                EXPECT_TRUE(found) << "no letter to " << w.recipient;
                break;
            }
        }
        EXPECT_TRUE(uucp->jobs().empty()) << uucp->uustat();
    }
    EXPECT_FALSE(fs::exists(made));
}

// With the static file's uucpfrom empty the delivery writes no envelope line: the letter goes
// out whole, its first header included, and the transport names the sender itself.
TEST_F(mail_out_script, ALetterWithoutAnEnvelopeLineKeepsItsFirstHeader) {
    t.n().cfg.uucpfrom.clear();
    const fs::path letter = queue_file("someone@example.invalid");
    ASSERT_EQ(read_file(letter).rfind("To: someone@example.invalid\n", 0), 0u);
    program_run r = send({"someone@example.invalid"}, letter);
    ASSERT_EQ(r.status, exit_status::exited(0)) << r.err;
    std::vector<queued_letter> q = exim->queue();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(header_value(q[0], "To"), "someone@example.invalid");
    EXPECT_EQ(header_value(q[0], "Subject"), "Board news");
    EXPECT_EQ(q[0].sender, "root@kestle.invalid");  // the user that ran it
    EXPECT_EQ(q[0].body, body);
}

// A transport that is not there, or an empty letter: the status says the letter did not go.
TEST_F(mail_out_script, ALetterThatNoTransportTookIsNotReportedAsSent) {
    const fs::path letter = queue_file("someone@example.invalid");
    const fs::path empty = t.root() / "empty";
    write_file(empty, "");
    const std::string missing = (t.root() / "no-such-program").string();
    struct row {
        const char* recipient;
        environment env;
        const fs::path* input;
        int status;
    } rows[] = {
        {"someone@example.invalid", {{"KESTLE_SENDMAIL", missing}}, &letter, 69},
        {"far!bob", {{"KESTLE_UUX", missing}}, &letter, 69},
        {"someone@example.invalid", {}, &empty, 65},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.recipient);
        program_run r = send({w.recipient}, *w.input, w.env);
        EXPECT_EQ(r.status, exit_status::exited(w.status)) << r.err;
        EXPECT_NE(r.err.find("mail-out: "), std::string::npos);
    }
    EXPECT_TRUE(exim->queue().empty());
    EXPECT_TRUE(uucp->jobs().empty());
}

// The delivery of a node of the test's own, with the sample's mail entry and mail-out installed
// as kestle-setup installs them: each network recipient's queue file goes to its transport, the
// caller is told its route, the run will end with queued, and the queue files stay.
TEST_F(mail_out_script, TheDeliveryHandsItsQueueFilesToTheTransports) {
    auto& n = t.n();
    const fs::path sample = source_dir() / "share" / "sample" / "kestle";
    fs::create_directories(n.cfg.bin);
    fs::create_directories(t.root() / "kestle" / "extern");
    fs::copy_file(sample / "bin" / "mail-out", fs::path(n.cfg.bin) / "mail-out");
    fs::copy_file(sample / "extern" / "_system", t.root() / "kestle" / "extern" / "_system");
    n.cfg.queued = 10;
    n.call.exit_code = 0;
    environment vars = exim->for_mail_out();
    for (const auto& v : uucp->for_mail_out())
        vars.push_back(v);
    environment_scope scope(vars);

    messages::clear_headers(n);
    n.msg.hdr[header::to] = "someone@example.invalid, far!mid!bob";
    n.msg.hdr[header::subject] = "Board news";
    const fs::path text = t.root() / "body";
    write_file(text, body);
    n.mail.recipients = {};
    n.mail.recipients.entries = {"far!mid!bob", "someone@example.invalid"};
    mail::deliver(n, {1, text.string(), 0, 0});

    std::string said;
    for (char c : t.console().screen)
        if (c != '\r') said.push_back(c);
    EXPECT_NE(said.find("[far!mid!bob]        (Queued for UUCP delivery)\n"), std::string::npos)
        << said;
    EXPECT_NE(said.find("[someone@example.invalid]        (Queued for Internet delivery)\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(n.call.exit_code, 10);

    const fs::path internet = fs::path(n.cfg.outbox) / "example.1";
    const fs::path bang = fs::path(n.cfg.outbox) / "far.1";
    ASSERT_TRUE(fs::exists(internet));
    ASSERT_TRUE(fs::exists(bang));
    std::vector<queued_letter> q = exim->queue();
    ASSERT_EQ(q.size(), 1u) << exim->log();
    EXPECT_EQ(q[0].recipients, std::vector<std::string>{"someone@example.invalid"});
    EXPECT_EQ(q[0].sender, "alice@kestle.invalid");
    // Every header as written, but for the bang path in To, which exim qualifies with its own
    // domain as it does every address without one in a letter given to it here.
    for (const auto& w : written_headers(internet)) {
        SCOPED_TRACE(w);
        const std::string name = w.substr(0, w.find(':'));
        if (name == "To")
            EXPECT_EQ(header_value(q[0], name),
                      "someone@example.invalid, far!mid!bob@kestle.invalid");
        else
            EXPECT_EQ(name + ": " + header_value(q[0], name), w);
    }
    EXPECT_EQ(header_value(q[0], "Subject"), "Board news");
    EXPECT_EQ(q[0].body, body);

    std::vector<uucp_job> jobs = uucp->jobs();
    ASSERT_EQ(jobs.size(), 1u) << uucp->uustat();
    EXPECT_EQ(jobs[0].system, "far");
    EXPECT_EQ(jobs[0].command, "rmail mid!bob");
    EXPECT_EQ(jobs[0].input, read_file(bang));
    EXPECT_EQ(jobs[0].input.rfind("From alice  ", 0), 0u);
}

}  // namespace
}  // namespace kestle::testing
