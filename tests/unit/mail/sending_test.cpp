// Sending mail: who may send (the level, the flags, net mail, the letters of one call, the sysop
// beyond the limit), personal aliases, Cc, the signature, feedback, replies with and without the
// quotation, forwarding, writing a letter to a file, and the ways the forums reach mail (the
// moderated path of posting, the reader's M, FOR and W).
#include <filesystem>
#include <string>
#include <vector>

#include "accounts/pass.h"
#include "config/text.h"
#include "forum_fixture.h"
#include "mail/context.h"
#include "mail/sending.h"
#include "messages/folder.h"
#include "messages/forums.h"
#include "users/user_record.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;
using messages::header;

// The tests here drive the mail entry points as a caller named alice would and judge them by two
// things: the text shown and the files left on disk. A test queues keystrokes with answers(), runs
// one command through said_by() or run(), then compares the transcript with the mailboxes. Replies
// and forwards also need a letter shown before them, because they take author and subject from the
// previous-message headers that shown_letter() leaves in the node. Most tests end by checking that
// no keys are left, which catches a prompt that was skipped.
class sending_test : public forum_fixture {
  protected:
    // Both files have to exist before the first account is made, since the account calls work on
    // them.
    sending_test() {
        // An account database as the setup tool makes it, with the users letters go to.
        write_file(t.root() / "kestle/admin/password", std::string(users::record_size, '\0'));
        write_file(t.root() / "kestle/admin/index", std::string(accounts::node_size, '\0'));
        for (const char* name : {"bob", "carol", "system"})
            make_account(name);
        // Level 0 opens local mail to the caller; tests of a closed mail command raise it again.
        n().cfg.mail_ok = 0;
        // The node name reappears in the sender line of net mail and wherever a signature has %n.
        n().cfg.node = "kestle.test";
    }

    // This is a reference into the live session, so a changed flag or comment counts for the very
    // next command. It needs current_user to be set.
    users::user_record& caller() { return *n().call.current_user; }

    // A record number is taken first, then the name is entered under it, then the record is
    // written. The ASSERT macros return from the enclosing function and need it to be void, so
    // these steps could not stand in the constructor itself.
    void make_account(const std::string& name) {
        users::user_record r;
        r.name = name;
        r.identity = name + " identity";
        // The number is narrowed to the 16 bits of the field; savepw must give the same number
        // back.
        r.recno = static_cast<std::int16_t>(accounts::newpw(n()));
        ASSERT_EQ(accounts::addpw(n(), r.name, r.recno), 0) << name;
        ASSERT_EQ(accounts::savepw(n(), r), r.recno) << name;
    }

    // The letters of a user's mailbox, and all their text.
    int letters(const std::string& user) {
        // The count is what open_folder returns. Tests also ask for users who have had no letter
        // yet and expect 0.
        messages::folder f;
        int count = messages::open_folder(n(), user, "mailbox", f);
        messages::close_folder(n(), f);
        return count;
    }
    // Returns the raw data file, with headers, bodies and end marks of all letters together. A
    // missing file gives an empty string, so a search in it simply finds nothing.
    std::string mailbox(const std::string& user) {
        fs::path data = t.root() / "user" / user / "mailbox.f";
        return fs::exists(data) ? read_file(data) : std::string();
    }
    fs::path home(const std::string& name) { return t.root() / "user" / "alice" / name; }

    // A stored letter as the mailbox reader would have shown it last: its header values are the
    // previous-message values, its text is the region of the file.
    messages::text_ref shown_letter(const std::string& text) {
        // Each call overwrites the same file, so a region from an earlier call no longer describes
        // its letter once another has been shown.
        const std::string file = (t.root() / "letter").string();
        write_file(file, text);
        // The region runs from offset 0 over the whole text, headers included, which is why a
        // forward can repeat them in its body.
        messages::text_ref region{1, file, 0, static_cast<long>(text.size())};
        // The order matters: old values are cleared, the new block is read, and the result becomes
        // the previous-message values. Without the clearing, a letter with no Subject could
        // inherit one from the letter shown before it.
        messages::clear_headers(n());
        messages::read_header_block(n(), region);
        messages::save_previous_headers(n());
        return region;
    }

    // Runs one action and returns just what it printed. The transcript is emptied first, so text
    // from an earlier step cannot satisfy a later search.
    template <class F>
    std::string said_by(F&& f) {
        forget_shown();
        // An action that ends the call is reported as a failure with its reason. EXPECT is used
        // because ASSERT cannot return from a function with a result.
        auto ending = ending_of(f);
        EXPECT_FALSE(ending.has_value()) << "the call ended: " << (ending ? ending->reason : "");
        return shown();
    }
    // Calls the mail function directly, past the command line that run() goes through.
    std::string send_command(std::string_view argument) {
        return said_by([&] { mail::send_command(n(), argument); });
    }

    // The Message-ID is there for In-Reply-To, and the two body lines let the quotation show that
    // each line gets its own mark.
    const std::string lunch =
        "From: bob\nSubject: Lunch\nMessage-ID: <lunch.1@kestle.test>\n\nAt noon?\nBy the "
        "river.\n";
};

TEST_F(sending_test, ALetterToALocalUserArrivesInHisMailbox) {
    // Each \r ends a typed line, and /s on a line of its own saves the letter.
    answers("Hello bob.\r/s\r");
    std::string said = send_command("bob");
    // The search string joins the To line directly to the editor's greeting, so a Subject or Cc
    // prompt between them would fail it.
    EXPECT_NE(said.find("\nTo: bob\n\nEnter message, single / when done.\n"), std::string::npos)
        << said;
    EXPECT_NE(said.find("Letter saved.\n"), std::string::npos) << said;
    EXPECT_EQ(letters("bob"), 1);
    const std::string box = mailbox("bob");
    EXPECT_NE(box.find("To: bob\n"), std::string::npos) << box;
    // A local letter carries the bare user name; one that leaves the system has the node added, as
    // the net mail case below checks.
    EXPECT_NE(box.find("From: alice (alice)\n"), std::string::npos) << box;
    EXPECT_NE(box.find("\n\nHello bob.\n"), std::string::npos) << box;
    EXPECT_EQ(n().mail.letters_sent, 1);
    EXPECT_EQ(keys_left(), "");
}

// Each case bends one part of a state in which local mail is allowed, sends one letter, and
// compares the refusal or delivery with the table. The loop then puts the state back for the next
// case.
TEST_F(sending_test, WhoMaySendWhat) {
    struct refusal_case {
        const char* what;
        // A plain function pointer suffices because the lambdas capture nothing and get the node
        // as their argument.
        void (*arrange)(node&);
        const char* destination;
        const char* keys;
        const char* shows;
        bool delivered;
    };
    // The levels bracket the caller's own: a requirement of 6 refuses him and 5 lets him through,
    // so he stands at 5.
    const refusal_case cases[] = {
        {"below mail_ok", [](node& n) { n.cfg.mail_ok = 6; }, "bob", "",
         "\nSorry, you cannot send mail at this time...\n", false},
        {"without the local mail flag",
         [](node& n) { users::set_flag(*n.call.current_user, users::flag::uf_mail_local, 0); },
         "bob", "", "\nSorry, you cannot send mail at this time...\n", false},
        {"net mail below netmail_ok", [](node& n) { n.cfg.netmail_ok = 6; }, "bob@far.away", "",
         "<..You aren't authorized to send net mail..>\n", false},
        {"net mail without its flag",
         [](node& n) {
             // With the level requirement at 0, the missing flag alone can cause the refusal.
             n.cfg.netmail_ok = 0;
             users::set_flag(*n.call.current_user, users::flag::uf_mail_network, 0);
         },
         "bob@far.away", "", "<..You aren't authorized to send net mail..>\n", false},
        {"the letters of the call used up", [](node& n) { n.mail.letters_sent = 8; }, "bob", "",
         "Too much mail sent, Limit 8.\n", false},
        {"the sysop beyond the limit",
         [](node& n) {
             // Eight letters already sent is the limit itself, so the next one would be refused;
             // privilege 9 lifts that.
             n.mail.letters_sent = 8;
             n.call.privilege = 9;
         },
         "bob", "Still here.\r/s\r", "Letter saved.\n", true},
        {"net mail with its level and flag", [](node& n) { n.cfg.netmail_ok = 5; }, "bob@far.away",
         "Out there.\r/s\r", "        (Queued for Internet delivery)\n", true},
    };
    // The outbox is placed inside the test's own tree, where the loop can look for the queued
    // letter.
    n().cfg.outbox = (t.root() / "spool/outbox").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The count is taken afresh for each case because letters accumulate. The sysop's case
        // moves it from 0 to 1, and the net mail case then starts and ends at 1.
        const int before = letters("bob");
        c.arrange(n());
        answers(c.keys);
        std::string said = send_command(c.destination);
        EXPECT_NE(said.find(c.shows), std::string::npos) << said;
        // A refusal must come before the editor opens, so its greeting appears exactly in the
        // cases that deliver.
        EXPECT_EQ(said.find("Enter message") != std::string::npos, c.delivered) << said;
        const bool local = c.destination == std::string("bob");
        EXPECT_EQ(letters("bob"), before + (c.delivered && local ? 1 : 0));
        // Nothing removes far.1 between cases, so the net mail case has to stay last; any case
        // after it would still find the file.
        EXPECT_EQ(fs::exists(t.root() / "spool/outbox/far.1"), c.delivered && !local);
        EXPECT_EQ(keys_left(), "");
        // Back to a caller who may send local mail.
        n().cfg.mail_ok = 0;
        // Net mail is closed again here, so a later case that needs it must set the level itself.
        n().cfg.netmail_ok = 10;
        n().mail.letters_sent = 0;
        n().call.privilege = 0;
        // Undoes the cleared mail flags; the sysop and net mail cases at the end of the table both
        // send with this value.
        caller().flags = {};
    }
    // A letter that leaves the system has the network sender line.
    EXPECT_NE(read_file(t.root() / "spool/outbox/far.1").find("From: alice@kestle.test (alice)\n"),
              std::string::npos);
}

TEST_F(sending_test, TheSendPromptSendsUntilAnEmptyAnswer) {
    // The keys are bob and his letter, carol and hers, and then an empty line at the destination
    // prompt, which ends the loop.
    answers("bob\rOne.\r/s\rcarol\rTwo.\r/s\r\r");
    std::string said = said_by([&] { mail::send_loop(n()); });
    EXPECT_EQ(letters("bob"), 1);
    EXPECT_EQ(letters("carol"), 1);
    // The prompt returns directly after a saved letter, without another command.
    EXPECT_NE(said.find("Letter saved.\n\nSend MAIL to: carol\n"), std::string::npos) << said;
    EXPECT_EQ(keys_left(), "");
}

TEST_F(sending_test, APersonalAliasOfTwoUsersSendsToBoth) {
    // The first matching line wins: dave has no account, so using the second friends line would
    // show "No such user". The file also has a tab in one line and spaces in the others between
    // alias and names.
    write_file(home("aliases"), "pals\tnobody-else\nfriends  bob carol\nfriends dave\n");
    answers("To you both.\r/s\r");
    // The capitals show that an alias is found whatever its case.
    std::string said = send_command("FRIENDS");
    EXPECT_NE(said.find("Mail has multiple destinations.\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("No such user"), std::string::npos) << said;
    EXPECT_EQ(letters("bob"), 1);
    EXPECT_EQ(letters("carol"), 1);
    EXPECT_NE(mailbox("carol").find("To you both.\n"), std::string::npos);
    // Delivered once: one letter of the call.
    EXPECT_EQ(n().mail.letters_sent, 1);
}

TEST_F(sending_test, DestinationsThatDoNotExistAreAskedAbout) {
    answers("n\r");
    std::string said = send_command("bob nobody");
    EXPECT_NE(said.find("No such user: nobody\n"), std::string::npos) << said;
    EXPECT_NE(said.find("\nSome destinations do not exist. Continue? n\n"), std::string::npos)
        << said;
    // Refusing to continue drops the whole letter, even for bob, who exists.
    EXPECT_EQ(letters("bob"), 0);
    answers("y\rAnyway.\r/s\r");
    said = send_command("bob nobody");
    // With nobody struck off, one destination remains, so the notice about several must not
    // appear.
    EXPECT_EQ(said.find("Mail has multiple destinations"), std::string::npos) << said;
    EXPECT_EQ(letters("bob"), 1);
    EXPECT_EQ(keys_left(), "");
}

TEST_F(sending_test, ACcTypedWhenAskedAddsItsRecipientsAndOneToNobodyEndsTheSend) {
    // The listed headers are asked for in this order before the text, so the keys below start with
    // a subject and a Cc.
    n().cfg.ask = {"Subject", "Cc"};
    answers("Plans\rcarol\rSee you.\r/s\r");
    std::string said = send_command("bob");
    EXPECT_NE(said.find("Subject: Plans\nCc: carol\n"), std::string::npos) << said;
    EXPECT_EQ(letters("bob"), 1);
    EXPECT_EQ(letters("carol"), 1);
    EXPECT_NE(mailbox("carol").find("Cc: carol\n"), std::string::npos);
    EXPECT_NE(mailbox("carol").find("Subject: Plans\n"), std::string::npos);

    // No letter text is queued: a Cc that reaches nobody ends the send before the editor, and
    // keys_left() confirms that both answers were read.
    answers("Plans\rnobody\r");
    said = send_command("bob");
    EXPECT_NE(said.find("No such user: nobody\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("Enter message"), std::string::npos) << said;
    EXPECT_EQ(letters("bob"), 1);
    EXPECT_EQ(keys_left(), "");

    // A Cc that names somebody already on the list reaches somebody: a bad name beside him
    // does not stop the letter.
    answers("Plans\rBob, nobody\rAgain.\r/s\r");
    // Bob is on the list already, and the Cc names him again in another case. His count goes from
    // 1 to 2, not 3, so he gets a single copy.
    said = send_command("bob carol");
    EXPECT_NE(said.find("No such user: nobody\n"), std::string::npos) << said;
    EXPECT_EQ(letters("bob"), 2);
    EXPECT_EQ(letters("carol"), 2);
    EXPECT_EQ(keys_left(), "");
}

TEST_F(sending_test, TheUsersCommentGoesIntoCommentsWhileRanksMayChange) {
    caller().comment = "Modem collector";
    // The caller's level is below 10, so he may not change ranks and his comment stays out; with 3
    // below it goes in.
    n().cfg.ch_rank = 10;
    answers("One.\r/s\r");
    (void)send_command("bob");
    // This has to be checked before the second letter, since mailbox() returns both letters as one
    // text.
    EXPECT_EQ(mailbox("bob").find("Comments:"), std::string::npos);
    n().cfg.ch_rank = 3;
    answers("Two.\r/s\r");
    (void)send_command("bob");
    EXPECT_NE(mailbox("bob").find("Comments: Modem collector\n"), std::string::npos);
}

TEST_F(sending_test, AnAbortedLetterIsNotSent) {
    answers("Never mind.\r/q\r");
    std::string said = send_command("bob");
    EXPECT_NE(said.find("Entry aborted.\n"), std::string::npos) << said;
    EXPECT_EQ(letters("bob"), 0);
    // An aborted letter does not use up any of the call's allowance.
    EXPECT_EQ(n().mail.letters_sent, 0);
}

TEST_F(sending_test, TheSignature) {
    // Both files are longer than what may be used, 12 lines against nine and 6 against five, so a
    // missing cut would show at the end of the letter.
    std::string own;
    for (int i = 1; i <= 12; ++i)
        own += "own " + std::to_string(i) + "\n";
    std::string system;
    for (int i = 1; i <= 6; ++i)
        system += "sys " + std::to_string(i) + " at %n\n";
    struct signature_case {
        const char* what;
        bool own_file;
        int buflines;  // the editor's buffer holds buflines - 2 lines
        const char* typed;
        std::string ends_with;
    };
    const signature_case cases[] = {
        {"the caller's mailsig, nine lines", true, 256, "Text.\r/s\r",
         "\nText.\n\nown 1\nown 2\nown 3\nown 4\nown 5\nown 6\nown 7\nown 8\nown 9\n"},
        {"the system's sig, five lines expanded", false, 256, "Text.\r/s\r",
         "\nText.\n\nsys 1 at kestle.test\nsys 2 at kestle.test\nsys 3 at kestle.test\n"
         "sys 4 at kestle.test\nsys 5 at kestle.test\n"},
        // 8 lines, 4 of them typed: fewer than 5 free.
        {"a buffer with four free lines", true, 10, "a\rb\rc\rd\r/s\r", "\nc\nd\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Bob's directory is removed so that his mailbox holds just the letter of this case.
        fs::remove_all(t.root() / "user" / "bob");
        fs::remove(home("mailsig"));
        if (c.own_file) write_file(home("mailsig"), own);
        // The system's file is there in every case, so the first one also shows that the caller's
        // own signature goes before it.
        write_file(t.root() / "kestle/system/sig", system);
        // The buffer is replaced before the send because its size decides whether a signature
        // still fits.
        n().msg.edit = messages::editor_buffer(c.buflines);
        answers(c.typed);
        (void)send_command("bob");
        const std::string box = mailbox("bob");
        // Four \1 characters close a stored letter. Comparing the very end of the file, marks
        // included, proves that no further signature line follows.
        const std::string wanted = c.ends_with + "\1\1\1\1";
        // A shorter box would make the subtraction below wrap around and substr throw, so the test
        // stops here instead.
        ASSERT_GE(box.size(), wanted.size()) << box;
        EXPECT_EQ(box.substr(box.size() - wanted.size()), wanted) << box;
        EXPECT_EQ(keys_left(), "");
    }
}

// An uploaded text is the body as the work file: the signature goes into the file, and the file
// goes once the letter is delivered.
TEST_F(sending_test, AnUploadedLetterTakesItsSignatureAndItsWorkFileGoes) {
    write_file(home("mailsig"), "-- alice\n");
    n().call.protocol_letter = 'Z';
    // Stands in for a file transfer: it writes two lines to the path the editor passes and reports
    // success.
    n().msg.editor.receive_upload = [](messages::context&, const std::string& path) {
        write_file(path, "Uploaded words.\r\nTwo lines.\r\n");
        return true;
    };
    // The single / opens the editor's menu, U and y carry out the upload, and S saves the result.
    answers("/\rU\ry\rS\r");
    std::string said = send_command("bob");
    EXPECT_NE(said.find("[..2 line(s) received..]"), std::string::npos) << said;
    const std::string box = mailbox("bob");
    // The upload's own line ends are kept, as the body is stored byte for byte.
    EXPECT_NE(box.find("\n\nUploaded words.\r\nTwo lines.\r\n\n-- alice\n\1\1\1\1"),
              std::string::npos)
        << box;
    EXPECT_FALSE(fs::exists(home("_upload")));
    EXPECT_EQ(keys_left(), "");
}

TEST_F(sending_test, FeedbackGoesToTheSystemAccount) {
    put("text/feedback", "Tell the sysop something? ");
    // Below mail_ok the mail command is closed, feedback is not.
    n().cfg.mail_ok = 10;
    struct feedback_case {
        const char* line;
        const char* keys;
        bool asked;
        bool sent;
    };
    // The question appears for the bare command, where n sends nothing; the "-" form goes straight
    // to the editor.
    const feedback_case cases[] = {
        {"feedback", "n\r", true, false},
        {"feedback", "y\rThanks.\r/s\r", true, true},
        {"feedback -", "Quick.\r/s\r", false, true},
    };
    int expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " " + c.keys);
        answers(c.keys);
        std::string said = run(c.line);
        EXPECT_EQ(said.find("Tell the sysop something? ") != std::string::npos, c.asked) << said;
        // The letters add up over the cases: 0 after the refusal, then 1, then 2, and 3 after the
        // last send below.
        expected += c.sent ? 1 : 0;
        EXPECT_EQ(letters("system"), expected);
        EXPECT_EQ(keys_left(), "");
    }
    EXPECT_NE(mailbox("system").find("To: system\n"), std::string::npos);
    // Without the text nothing is asked.
    fs::remove(t.root() / "kestle/text/feedback");
    // No y is queued, as the text itself must be the first thing read.
    answers("Again.\r/s\r");
    (void)run("feedback");
    EXPECT_EQ(letters("system"), 3);
}

TEST_F(sending_test, AReplyGoesToTheAuthorWithReAndInReplyTo) {
    mail::reply(n(), {});  // nothing shown yet: nobody to answer
    EXPECT_EQ(letters("bob"), 0);

    shown_letter(lunch);
    // No subject is typed; it is made from the previous letter's with "Re: " in front.
    answers("Yes.\r/s\r");
    std::string said = said_by([&] { mail::reply(n(), {}); });
    EXPECT_NE(said.find("Subject: Re: Lunch\n\nTo: bob\n"), std::string::npos) << said;
    const std::string box = mailbox("bob");
    EXPECT_NE(box.find("Subject: Re: Lunch\n"), std::string::npos) << box;
    EXPECT_NE(box.find("In-Reply-To: <lunch.1@kestle.test>\n"), std::string::npos) << box;
    EXPECT_NE(box.find("\n\nYes.\n"), std::string::npos) << box;
    // A plain reply does not take over the text it answers.
    EXPECT_EQ(box.find("At noon?"), std::string::npos) << box;

    // Reply-To goes before From; a destination given goes before both.
    shown_letter("From: bob\nReply-To: carol\nSubject: Lunch\n\nAt noon?\n");
    answers("Sure.\r/s\r");
    (void)said_by([&] { mail::reply(n(), {}); });
    EXPECT_EQ(letters("carol"), 1);
    // The letter is not shown again: the previous headers outlast a reply, so Reply-To still names
    // carol here and the given destination has to override it.
    answers("Sure.\r/s\r");
    (void)said_by([&] { mail::reply(n(), "system"); });
    EXPECT_EQ(letters("system"), 1);
    // Still the one letter from the first reply, so neither later reply fell back to From.
    EXPECT_EQ(letters("bob"), 1);
    EXPECT_EQ(keys_left(), "");
}

TEST_F(sending_test, AQuotedReplyCarriesTheLetterAnswered) {
    const messages::text_ref letter = shown_letter(lunch);
    // The editor starts in its menu with the quotation; S saves it.
    answers("s\r");
    // The region is passed along because a quotation needs the letter's text, while a plain reply
    // gets by on the saved headers.
    std::string said = said_by([&] { mail::reply_quoted(n(), {}, letter); });
    EXPECT_NE(said.find("\nTo: bob\nSubject: Re: Lunch\n\nNOTE - Please delete any unnecessary"),
              std::string::npos)
        << said;
    const std::string box = mailbox("bob");
    EXPECT_NE(box.find("Subject: Re: Lunch\n"), std::string::npos) << box;
    EXPECT_NE(box.find("In-Reply-To: <lunch.1@kestle.test>\n"), std::string::npos) << box;
    EXPECT_NE(box.find("\n\nbob writes:\n\n> At noon?\n> By the river.\n"), std::string::npos)
        << box;
    EXPECT_EQ(keys_left(), "");
}

TEST_F(sending_test, AForwardedLetterKeepsItsHeadersInTheBody) {
    const messages::text_ref letter = shown_letter(lunch);
    // No answer to "Forward to: ": nothing.
    answers("\r");
    std::string said = said_by([&] { mail::forward(n(), {}, letter); });
    EXPECT_NE(said.find("Forward to: "), std::string::npos);
    answers("carol\r");
    said = said_by([&] { mail::forward(n(), {}, letter); });
    EXPECT_NE(said.find("\nTo: carol\n"), std::string::npos) << said;
    // A forward goes out without the editor, so no text is queued for it.
    EXPECT_EQ(said.find("Enter message"), std::string::npos) << said;
    EXPECT_EQ(letters("carol"), 1);
    std::string box = mailbox("carol");
    EXPECT_NE(box.find("To: carol\n"), std::string::npos) << box;
    // The new header gets "Re: ", while the copy in the body keeps the subject as it was.
    EXPECT_NE(box.find("Subject: Re: Lunch\n"), std::string::npos) << box;
    EXPECT_NE(box.find("\n\nFrom: bob\nSubject: Lunch\nMessage-ID: <lunch.1@kestle.test>\n\nAt "
                       "noon?\nBy the river.\n"),
              std::string::npos)
        << box;

    // A letter without a Subject goes as "Forwarded Mail"; the destination given is not asked.
    const messages::text_ref plain = shown_letter("From: bob\n\nNo subject here.\n");
    said = said_by([&] { mail::forward(n(), "carol", plain); });
    box = mailbox("carol");
    EXPECT_NE(box.find("Subject: Forwarded Mail\n"), std::string::npos) << box;
    EXPECT_NE(box.find("\n\nFrom: bob\n\nNo subject here.\n"), std::string::npos) << box;
    // Two forwards were delivered; the one given up at the prompt is not counted.
    EXPECT_EQ(n().mail.letters_sent, 2);

    // The per-call limit holds for forwards too.
    n().mail.letters_sent = 8;
    said = said_by([&] { mail::forward(n(), "carol", plain); });
    EXPECT_NE(said.find("Too much mail sent, Limit 8.\n"), std::string::npos) << said;
    // Carol's count stays where the two delivered forwards left it.
    EXPECT_EQ(letters("carol"), 2);
    EXPECT_EQ(keys_left(), "");
}

TEST_F(sending_test, WritingALetterToAFile) {
    const messages::text_ref letter = shown_letter(lunch);
    // The message shows the path in lower case, so the expected text is lowered too; the file
    // itself is then read under its unchanged path.
    const std::string saved = config::lower_case(home("saved").string());
    std::string said = said_by([&] { mail::write_to_file(n(), "saved", "mailbox", letter); });
    EXPECT_EQ(said, "Written to file " + saved + "\n");
    said = said_by([&] { mail::write_to_file(n(), "saved", "mailbox", letter); });
    EXPECT_EQ(said, "Appended to file " + saved + "\n");
    // The second write adds the whole letter again, headers included, rather than replacing the
    // first.
    EXPECT_EQ(read_file(home("saved")), lunch + lunch);
    // No name: the reader's default name at home.
    said = said_by([&] { mail::write_to_file(n(), {}, "mailbox", letter); });
    EXPECT_EQ(said, "Written to file " + config::lower_case(home("mailbox").string()) + "\n");
    EXPECT_EQ(read_file(home("mailbox")), lunch);
}

TEST_F(sending_test, OnlyTheSysopWritesOutsideHisHomeDirectory) {
    const messages::text_ref letter = shown_letter(lunch);
    const fs::path outside = t.root() / "outside";
    // The names try an absolute path, a climb out of the home directory with either separator, a
    // drive letter and a device.
    const std::string names[] = {outside.string(), "../bob/planted", "..\\bob\\planted",
                                 "c:" + outside.string(), "/dev/null"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string said = said_by([&] { mail::write_to_file(n(), name, "mailbox", letter); });
        // Either refusal will do, since the names fail for different reasons.
        EXPECT_TRUE(said == "Illegal filename.\n" || said == "Illegal character in filename.\n")
            << said;
    }
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(t.root() / "user" / "bob" / "planted"));

    // The sysop's path is taken as it is, a drive letter and "\" as this system has them.
    n().call.privilege = 9;
    std::string said = said_by([&] { mail::write_to_file(n(), outside.string(), "x", letter); });
    EXPECT_EQ(said, "Written to file " + config::lower_case(outside.string()) + "\n");
    // The same path again with a drive letter and backslashes. "Appended" in the answer shows that
    // it led to the file just written.
    std::string dos = "C:" + outside.string();
    for (char& c : dos)
        if (c == '/') c = '\\';
    said = said_by([&] { mail::write_to_file(n(), dos, "x", letter); });
    EXPECT_EQ(said, "Appended to file " + config::lower_case(outside.string()) + "\n");
    EXPECT_EQ(read_file(outside), lunch + lunch);
    said = said_by([&] { mail::write_to_file(n(), "/dev/null", "x", letter); });
    // A device gets a message of its own, neither the written nor the appended one for files.
    EXPECT_EQ(said, "Written to device /dev/null\n");
}

TEST_F(sending_test, APostToAModeratedBoardGoesToItsModerator) {
    // The /mod= entry is what turns a post to this board into a letter to bob.
    load(
        "general\n"
        "reviewed /mod=bob\n");
    articles("general", 1, 1);
    answers("Please publish this.\r/s\r");
    std::string said = run("post reviewed");
    EXPECT_NE(said.find("\nTo: bob\n"), std::string::npos) << said;
    EXPECT_EQ(letters("bob"), 1);
    EXPECT_NE(mailbox("bob").find("\n\nPlease publish this.\n"), std::string::npos);
    // The post must not also appear on the board as its first article.
    EXPECT_FALSE(fs::exists(t.root() / "spool" / "reviewed" / "1"));
    EXPECT_EQ(keys_left(), "");
}

TEST_F(sending_test, TheReaderMailsForwardsAndWritesAnArticle) {
    load("general\n");
    article("general", 1, "Modems", "bob", "Mine works.\n");
    EXPECT_EQ(messages::select_forum(n(), "general"), 1);
    // After the first Enter, M answers the author with a short letter, the article is forwarded to
    // carol, W without a name writes it to a file, and Q leaves the reader.
    answers("\rm\rThanks.\r/s\rforward carol\rw\rq\r");
    std::string said = run("read");
    EXPECT_EQ(letters("bob"), 1);
    std::string box = mailbox("bob");
    EXPECT_NE(box.find("Subject: Re: Modems\n"), std::string::npos) << box;
    EXPECT_NE(box.find("\n\nThanks.\n"), std::string::npos) << box;
    EXPECT_EQ(letters("carol"), 1);
    box = mailbox("carol");
    EXPECT_NE(box.find("\n\nFrom: bob\nSubject: Modems\nNewsgroups: general\n\nMine works.\n"),
              std::string::npos)
        << box;
    // The forum reader's default file name is "messages", and the file lands in the caller's home
    // directory.
    EXPECT_NE(said.find("Written to file " + config::lower_case(home("messages").string())),
              std::string::npos)
        << said;
    EXPECT_NE(read_file(home("messages")).find("Subject: Modems\n"), std::string::npos);
    EXPECT_EQ(keys_left(), "");
}

}  // namespace
}  // namespace kestle::testing
