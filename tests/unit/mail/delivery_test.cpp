// Delivery: a letter into local mailboxes (with its headers), what the caller is told for one
// recipient and for several, files and folders of the alias table, a posting into a board, a
// program fed the letter, and the outbox: queue names and numbers, the envelope line, the
// transport's program, the exit code and the mail log; a queue name another node took is never
// written over, and a failing disk leaves no half letter under a queue name.
#include <filesystem>
#include <string>
#include <vector>

#include "mail/addresses.h"
#include "mail/context.h"
#include "mail/delivery.h"
#include "messages/folder.h"
#include "messages/forums.h"
#include "recipients_fixture.h"
#include "system/platform/fault_injection.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;
namespace faults = platform::faults;
using messages::header;
using strings = std::vector<std::string>;

class delivery_test : public recipients_fixture {
  protected:
    delivery_test() {
        t.log_in("sender");
        n().call.current_user->access_level = 5;
        n().call.time_limit = 600;
        n().call.login_time = n().now();
        n().up.save_user = [](users::user_record&) {};
        n().cfg.outbox = path("spool/outbox/queue");
        n().cfg.uucpfrom = "uucp-sender";
        n().cfg.queued = 7;
        n().cfg.exit = 0;
        n().call.exit_code = 0;
        fs::create_directories(t.root() / "kestle/extern");
        fs::create_directories(t.root() / "bin");
        // The transport's program: what it was given, one argument a line, and its input.
        put("bin/recorder", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> " +
                                path("recorded.args") + "\ncat >> " + path("recorded.input") +
                                "\n");
        fs::permissions(t.root() / "bin/recorder", fs::perms::owner_all);
        put("kestle/extern/_system", "mail /shell /command=\"" + path("bin/recorder") +
                                         " %i\"\ncommand /shell /command=\"%i\"\n");
        letter("Greetings", {"Hello there,", "a letter."});
    }
    ~delivery_test() override { faults::disarm(); }

    void letter(const std::string& subject, const strings& lines) {
        messages::clear_headers(n());
        hdr()[header::subject] = subject;
        hdr()[header::from] = "sender (The Sender)";
        auto& e = n().msg.edit;
        e.edit_count = static_cast<int>(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i)
            e.line(static_cast<int>(i) + 1) = lines[i];
    }
    void deliver_to(const strings& to) {
        n().mail.recipients = {};
        n().mail.recipients.entries = to;
        mail::deliver(n(), messages::text_ref{});
    }
    // The letters of a folder (owner empty: by path), as the reader gets them.
    strings letters(const std::string& owner, const std::string& name) {
        messages::folder f;
        const std::int32_t count = messages::open_folder(n(), owner, name, f);
        strings out;
        for (std::int32_t i = 1; i <= count; ++i)
            messages::show_message(n(), f, i, [&](std::string_view t) { out.emplace_back(t); });
        messages::close_folder(n(), f);
        return out;
    }
    strings outbox() {
        strings names;
        if (fs::exists(n().cfg.outbox))
            for (const auto& e : fs::directory_iterator(n().cfg.outbox))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string queued(const std::string& name) { return read_file(n().cfg.outbox + "/" + name); }
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(delivery_test, OneLocalRecipientGetsTheLetterWithItsHeaders) {
    deliver_to({"alice"});
    EXPECT_EQ(shown(), "Letter saved.\n");
    strings box = letters("alice", "mailbox");
    ASSERT_EQ(box.size(), 1u);
    EXPECT_TRUE(has(box[0], "Subject: Greetings\n")) << box[0];
    EXPECT_TRUE(has(box[0], "From: sender (The Sender)\n")) << box[0];
    EXPECT_TRUE(has(box[0], "Date: ")) << box[0];  // the default headers were filled
    EXPECT_TRUE(has(box[0], "Message-ID: ")) << box[0];
    EXPECT_TRUE(has(box[0], "\n\nHello there,\na letter.\n")) << box[0];
    EXPECT_EQ(n().mail.letters_sent, 1);
    EXPECT_EQ(n().call.exit_code, 0);
}

TEST_F(delivery_test, SeveralRecipientsAreNamedOneByOne) {
    deliver_to({"alice", "bob", "joe@far.away", ""});
    EXPECT_EQ(shown(),
              "\nTo: [alice]\n    [bob]\n    [joe@far.away]        (Queued for Internet "
              "delivery)\n");
    EXPECT_EQ(letters("alice", "mailbox").size(), 1u);
    EXPECT_EQ(letters("bob", "mailbox").size(), 1u);
    EXPECT_EQ(outbox(), strings{"far.1"});
    EXPECT_EQ(n().mail.letters_sent, 1);  // one delivery, whatever its recipients
}

// A recipient taken from a stranger's header names itself without its control bytes.
TEST_F(delivery_test, ARecipientIsNamedWithoutControlBytes) {
    deliver_to({"alice", "joe\x1b[2J@far.away"});
    EXPECT_EQ(shown(),
              "\nTo: [alice]\n    [joe[2J@far.away]        (Queued for Internet delivery)\n");
}

TEST_F(delivery_test, AnEmptyEntryEndsTheList) {
    deliver_to({"alice", "", "bob"});
    EXPECT_EQ(shown(), "Letter saved.\n");
    EXPECT_TRUE(letters("bob", "mailbox").empty());
}

TEST_F(delivery_test, AFileOfTheAliasTableIsAppendedTo) {
    const std::string file = path("archive/mail.txt");
    fs::create_directories(t.root() / "archive");
    deliver_to({"> " + file});
    letter("Second", {"more"});
    deliver_to({"> " + file});
    const std::string text = read_file(file);
    EXPECT_TRUE(has(text, "Subject: Greetings\n")) << text;
    EXPECT_TRUE(has(text, "\n\nHello there,\na letter.\n")) << text;
    EXPECT_TRUE(has(text, "Subject: Second\n")) << text;
    EXPECT_LT(text.find("Greetings"), text.find("Second"));
    EXPECT_EQ(shown(), "");
}

TEST_F(delivery_test, AFolderByPathGetsTheLetter) {
    fs::create_directories(t.root() / "boxes");
    const std::string box = path("boxes/shared");
    deliver_to({"= " + box});
    strings got = letters("", box);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(has(got[0], "Subject: Greetings\n")) << got[0];
    EXPECT_TRUE(fs::exists(box + ".i"));
    EXPECT_TRUE(fs::exists(box + ".f"));
}

// A recipient that fails is reported; the others get the letter all the same.
TEST_F(delivery_test, AFailingRecipientDoesNotStopTheOthers) {
    deliver_to({"> " + path("no/such/dir/file"), "alice"});
    EXPECT_EQ(letters("alice", "mailbox").size(), 1u);
    EXPECT_TRUE(has(errors_log(), "no/such/dir/file")) << errors_log();
}

TEST_F(delivery_test, APostingOfTheAliasTableGoesIntoTheBoard) {
    messages::load_forums(n());
    hdr()[header::subject].clear();
    hdr()[header::to] = "poster";
    hdr()[header::comments] = "a comment for the letter";
    n().msg.editor.edit_work_file = "before";
    n().msg.editor.body_in_file = false;
    deliver_to({"| POST general"});
    // The board is the spool's own directory: the article is its first one.
    const std::string article = read_file(t.root() / "spool/1");
    EXPECT_TRUE(has(article, "Subject: Forwarded Posting\n")) << article << shown();
    EXPECT_TRUE(has(article, "\n\nHello there,\na letter.\n")) << article;
    EXPECT_FALSE(has(article, "To: ")) << article;
    EXPECT_FALSE(has(article, "a comment for the letter")) << article;
    EXPECT_FALSE(fs::exists(t.root() / "user/sender/_post"));
    // The letter's own values and the editor's work file are as they were.
    EXPECT_EQ(hdr()[header::to], "poster");
    EXPECT_EQ(n().msg.editor.edit_work_file, "before");
    EXPECT_FALSE(n().msg.editor.body_in_file);
}

TEST_F(delivery_test, AProgramOfTheAliasTableReadsTheLetter) {
    const std::string out = path("program.out");
    deliver_to({"| cat > " + out + "; echo ran >> " + path("program.ran")});
    const std::string text = read_file(out);
    EXPECT_TRUE(has(text, "Subject: Greetings\n")) << text;
    EXPECT_TRUE(has(text, "\n\nHello there,\na letter.\n")) << text;
    EXPECT_EQ(read_file(path("program.ran")), "ran\n");
    EXPECT_FALSE(fs::exists(t.root() / "user/sender/_mailbox"));
}

TEST_F(delivery_test, NetworkLettersAreQueuedForTheTransport) {
    n().mail.recipients = {};
    ASSERT_EQ(mail::expand(n(), mail::sending, "joe@far.away.example  kim@far.away.example"), 2);
    mail::deliver(n(), messages::text_ref{});
    EXPECT_EQ(outbox(), (strings{"far.1", "far.2"}));
    for (const char* name : {"far.1", "far.2"}) {
        SCOPED_TRACE(name);
        const std::string text = queued(name);
        EXPECT_EQ(text.rfind("From uucp-sender  ", 0), 0u) << text;
        EXPECT_TRUE(has(text, "\nSubject: Greetings\n")) << text;
        EXPECT_TRUE(has(text, "\n\nHello there,\na letter.\n")) << text;
    }
    EXPECT_EQ(read_file(path("recorded.args")), "[joe@far.away.example]\n[kim@far.away.example]\n");
    EXPECT_EQ(read_file(path("recorded.input")), queued("far.1") + queued("far.2"));
    EXPECT_EQ(n().call.exit_code, 7);
    const std::string log = read_file(t.root() / "kestle/admin/mail");
    EXPECT_TRUE(has(log, "To: joe@far.away.example")) << log;
    EXPECT_TRUE(has(log, "To: kim@far.away.example")) << log;
    EXPECT_EQ(shown(),
              "\nTo: [joe@far.away.example]        (Queued for Internet delivery)\n"
              "    [kim@far.away.example]        (Queued for Internet delivery)\n");
}

TEST_F(delivery_test, RoutesAndQueueNames) {
    struct {
        const char* address;
        const char* route;
        const char* host;
    } cases[] = {
        {"joe@far.away.example", "Internet", "far"},
        {"joe%relay.example", "Internet %-Route", "relay"},
        {"first!second!joe", "UUCP", "first"},
        {"joe@a/b\\c\xe9.x", "Internet", "a_b\\c\xe9"},
        {"joe@../../etc", "Internet", "mail"},
        {"joe@-x:y*z", "Internet", "-x_y_z"},
        {"joe@", "Internet", "mail"},
        {"joe@averyverylonghostname", "Internet", "averyverylonghostname"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        mail::network_route r = mail::route_for(c.address);
        EXPECT_EQ(r.route, c.route);
        EXPECT_EQ(r.host, c.host);
    }
    // The name is cut to 8 characters and stays in the outbox.
    EXPECT_EQ(mail::next_queue_file("/out", "averyverylonghostname"), "/out/averyver.1");
}

TEST_F(delivery_test, QueueNumbersFollowTheHighestOfTheHost) {
    fs::create_directories(n().cfg.outbox);
    for (const char* name : {"far.1", "far.7", "far.x9", "far.", "farther.12", "far.12345678901"})
        put("spool/outbox/queue/" + std::string(name), "");
    EXPECT_EQ(mail::next_queue_file(n().cfg.outbox, "far"), n().cfg.outbox + "/far.8");
    EXPECT_EQ(mail::next_queue_file(n().cfg.outbox, "near"), n().cfg.outbox + "/near.1");
    EXPECT_EQ(mail::next_queue_file(path("no/outbox"), "far"), path("no/outbox") + "/far.1");
}

// Another node's letter under the number is never written over: the next number is taken.
TEST_F(delivery_test, AQueueNameAnotherNodeTookIsNotWrittenOver) {
    fs::create_directories(n().cfg.outbox);
    put("spool/outbox/queue/far.1", "another node's letter\n");
    // A link another node left is not followed either.
    fs::create_symlink(path("elsewhere"), n().cfg.outbox + "/far.2");
    deliver_to({"joe@far.away"});
    EXPECT_EQ(queued("far.1"), "another node's letter\n");
    EXPECT_FALSE(fs::exists(path("elsewhere")));
    EXPECT_EQ(outbox(), (strings{"far.1", "far.2", "far.3"}));
    EXPECT_TRUE(has(queued("far.3"), "Subject: Greetings")) << queued("far.3");
}

// A full disk or a failing write leaves nothing under a queue name (nor beside it), and
// nothing is told as queued.
TEST_F(delivery_test, AFailingWriteLeavesNoQueueFile) {
    struct {
        const char* name;
        faults::plan plan;
    } cases[] = {
        {"full disk", {faults::op::write, 1, faults::action::fill_disk, ENOSPC}},
        {"failing fsync", {faults::op::fsync, 1, faults::action::fail, EIO}},
        {"failing link", {faults::op::rename, 1, faults::action::fail, EIO}},
    };
    fs::create_directories(n().cfg.outbox);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget_shown();
        n().call.exit_code = 0;
        faults::arm(c.plan);
        deliver_to({"joe@far.away"});
        faults::disarm();
        EXPECT_EQ(outbox(), strings{});
        EXPECT_FALSE(has(shown(), "Queued")) << shown();
        EXPECT_EQ(n().call.exit_code, 0);
        EXPECT_FALSE(fs::exists(path("recorded.input")));
    }
    // And the next letter is queued as the first.
    deliver_to({"joe@far.away"});
    EXPECT_EQ(outbox(), strings{"far.1"});
}

// The address is the caller's text: the transport gets it as one argument, whatever it holds.
TEST_F(delivery_test, TheAddressReachesTheTransportAsOnePieceOfData) {
    deliver_to({"a;touch${IFS}pwned'$(id)'@far"});
    EXPECT_EQ(read_file(path("recorded.args")), "[a;touch${IFS}pwned'$(id)'@far]\n");
    EXPECT_FALSE(fs::exists(t.root() / "pwned"));
}

}  // namespace
}  // namespace kestle::testing
