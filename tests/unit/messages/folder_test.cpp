// Folders: the two files byte for byte after appends and purges, the marks, showing a letter,
// letters that hold separator bytes, and the switch of a purge's new pair finished or dropped by
// the next open; then a purge killed at every write, fsync, rename and truncate it makes, and
// one on a disk that fills, each leaving exactly the old folder or the new one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/ending.h"
#include "messages/context.h"
#include "messages/folder.h"
#include "messages_fixture.h"
#include "support/fault_child.h"
#include "system/platform/fault_injection.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;
namespace faults = platform::faults;
using messages::folder;

// Pairs hex digits into bytes: high holds the first digit of a pair, or -1 when none is waiting.
// Only digits and lower-case a to f count, so "410a 01" gives the three bytes 41 0a 01. An odd
// digit at the end is dropped.
std::string unhex(std::string_view hex) {
    std::string out;
    int high = -1;
    for (char c : hex) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) continue;  // spaces between the groups
        if (high < 0) {
            high = v;
        } else {
            // The shift binds tighter than the or: 4 and then 1 give 0x41.
            out.push_back(static_cast<char>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

// Tests compare bytes through this so that a failure prints readable text. The loop variable is
// unsigned because a plain char of 0x80 or more could be negative and would index before the
// digits.
std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// The 28 reserved bytes of a record, as zeros.
const std::string zero28(56, '0');

// The layout is 4 bytes of start, 4 of length and 28 reserved, 36 in all. Setting only the first
// and last reserved bytes shows that the whole run is carried, with 26 zero bytes between them.
TEST(folder_record, IsThirtySixLittleEndianBytesWithItsReservedPartKept) {
    messages::folder_record r;
    r.start = 0x01020304;
    r.length = 0x7a;
    r.reserved[0] = 'k';
    r.reserved[27] = '\xff';
    const std::string bytes = messages::encode_record(r);
    // The lowest byte comes first, so 0x01020304 is stored as 04 03 02 01.
    EXPECT_EQ(hex(bytes),
              "04030201"
              "7a000000"
              "6b" +
                  std::string(52, '0') + "ff");
    EXPECT_EQ(messages::decode_record(bytes), r);
    // A start beyond 2 GB reads as the signed value it was written from.
    EXPECT_EQ(messages::decode_record(unhex("ffffffff 00000080" + zero28)).start, -1);
    // The bytes 00 00 00 80 are 0x80000000 read lowest first, which is the smallest signed 32-bit
    // value.
    EXPECT_EQ(messages::decode_record(unhex("ffffffff 00000080" + zero28)).length, INT32_MIN);
}

// A byte 1 at the start of a line gets a space put before it, so a letter can never hold the
// separator at the start of a line. Elsewhere in a line it stays. A text without a final line feed
// gains one, so even an empty text is stored as one byte.
TEST(folder_text, OnlyLinesThatBeginWithByteOneAndAMissingLastLineEndChange) {
    struct {
        const char* what;
        std::string text, stored;
    } cases[] = {
        {"plain", "Subject: hi\n\nbody\n", "Subject: hi\n\nbody\n"},
        {"separator line in the body", "a\n\1\1\1\1\nb\n", "a\n \1\1\1\1\nb\n"},
        {"at the very start", "\1\1\1\1x\n", " \1\1\1\1x\n"},
        {"one byte 1 begins a line", "a\n\1b\n", "a\n \1b\n"},
        {"inside a line it stays", "a\1\1\1\1\n", "a\1\1\1\1\n"},
        {"after a CR LF", "a\r\n\1\1\1\1\r\n", "a\r\n \1\1\1\1\r\n"},
        {"no line feed at the end", "a\nb", "a\nb\n"},
        {"empty", "", "\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(messages::folder_text(c.text)), hex(c.stored)) << c.what;
}

TEST(folder_switch_note, RoundTripsAndRefusesAnythingButAWholeNote) {
    // The second size, 72, is 0x48, the length of an index of two 36-byte records.
    messages::folder_switch s{0x1234, 72};
    const std::string bytes = messages::encode_switch(s);
    // The first 40 hex digits are 20 bytes: a 4-byte tag, then the sizes of the data and index
    // files as 8-byte numbers, lowest byte first.
    EXPECT_EQ(hex(bytes).substr(0, 40),
              "4b465357"
              "3412000000000000"
              "4800000000000000");
    EXPECT_EQ(bytes.substr(bytes.size() - 4), "KEND");
    EXPECT_EQ(messages::decode_switch(bytes), s);
    std::string flipped = bytes;
    // Byte 5 is the second byte of the data size, so 0x1234 becomes 0x1334. Tag, length and ending
    // are all still right, yet the note has to be refused.
    flipped[5] ^= 1;
    for (const std::string& bad : {bytes.substr(0, bytes.size() - 1), flipped, std::string()})
        EXPECT_FALSE(messages::decode_switch(bad)) << hex(bad);
}

class folder_test : public messages_fixture {
  protected:
    // A failed ASSERT leaves a test early, past its own disarm. Disarming here keeps a planned
    // fault from reaching the next test.
    ~folder_test() override { faults::disarm(); }

    messages::context& m() { return n(); }
    std::string prefix() { return path("box"); }
    std::string data() { return contents("box.f"); }
    std::string index() { return contents("box.i"); }
    bool exists(const std::string& name) { return fs::exists(t.root() / name); }

    // Appends a letter given as its text, through a region of a file (how 0).
    int append(folder& f, const std::string& text) {
        // Each call writes over the same letter.txt, which is enough because the letter is in the
        // folder before the next one is put there. The return value is append_message's own, 0 on
        // success.
        const std::string source = put("letter.txt", text);
        return messages::append_message(
            m(), f, messages::text_ref{1, source, 0, static_cast<long>(text.size())}, 0);
    }
    // A folder "box" with these letters, appended one by one to missing files.
    void make(const std::vector<std::string>& letters) {
        // The open finds no files and the first append creates them. ASSERT returns only from this
        // helper, not from the test that called it, and then the folder is not closed.
        folder f;
        messages::open_folder(m(), "", prefix(), f);
        for (const std::string& l : letters)
            ASSERT_EQ(append(f, l), 0) << errors_log();
        messages::close_folder(m(), f);
    }
    // Opens box, marks the numbers, closes it; what the caller was told.
    std::string purge(const std::vector<int>& marked) {
        // Marking only sets flags in this handle. The letters are taken out by close_folder, so
        // every test of a purge goes through that call.
        folder f;
        messages::open_folder(m(), "", prefix(), f);
        for (int i : marked)
            messages::mark_range(f, 1, i, i);
        // Clears what was shown so far, so that the result holds only the closing's own words.
        forget_shown();
        messages::close_folder(m(), f);
        return shown();
    }
    // The letters of box, as show_message gives them to a sink.
    std::vector<std::string> letters() {
        // Opening also finishes or drops a purge that was cut off, so calling this can change the
        // files. Tests that compare files after a crash call it before they read the bytes.
        folder f;
        std::vector<std::string> out;
        const int count = messages::open_folder(m(), "", prefix(), f);
        // Letters are numbered from 1. The sink is not called for a letter that cannot be shown,
        // so such a letter makes the result shorter.
        for (int i = 1; i <= count; ++i)
            messages::show_message(m(), f, i,
                                   [&](std::string_view text) { out.emplace_back(text); });
        messages::close_folder(m(), f);
        return out;
    }
};

// The three letters most tests start from, and their files.
const std::vector<std::string> abc = {"A\n", "BB\n", "CCC\n"};
// Four separator bytes open the file and four follow each letter. The letters therefore start at
// 4, at 4 + 2 + 4 = 10 and at 10 + 3 + 4 = 17, and the file is 25 bytes long.
const char* const abc_data = "01010101 410a 01010101 42420a 01010101 4343430a 01010101";
// One record for each letter, start and then length: 4 and 2, 10 and 3, 17 (0x11) and 4. The
// lengths count the line feed but not the separator.
const std::string abc_index =
    "04000000 02000000" + zero28 + "0a000000 03000000" + zero28 + "11000000 04000000" + zero28;

TEST_F(folder_test, AppendingToMissingFilesMakesThemWithTheSeparatorFirst) {
    EXPECT_FALSE(exists("box.f"));
    make(abc);
    EXPECT_EQ(hex(data()), hex(unhex(abc_data)));
    EXPECT_EQ(hex(index()), hex(unhex(abc_index)));
    EXPECT_EQ(letters(), abc);
    EXPECT_EQ(errors_log(), "");
}

TEST_F(folder_test, AnOwnersFolderLivesInHisDirectoryUnderNamesCutToEightCharacters) {
    folder f;
    // Missing files are an empty folder, not an error: the count is 0. Owner and folder name are
    // both cut to eight characters, to longowne and mailboxe.
    EXPECT_EQ(messages::open_folder(m(), "longowner9", "mailboxes", f), 0);
    EXPECT_EQ(f.index_path, path("user/longowne/mailboxe.i"));
    EXPECT_EQ(f.data_path, path("user/longowne/mailboxe.f"));
    // Room for marks is the count at opening plus 50, here 0 + 50.
    EXPECT_EQ(f.capacity, 50);
    const std::string source = put("letter.txt", "hello\n");
    // The length is 0 here, and the whole file is still taken, as the stored text below shows.
    ASSERT_EQ(messages::append_message(m(), f, messages::text_ref{1, source, 0, 0}, 0), 0);
    messages::close_folder(m(), f);
    EXPECT_EQ(contents("user/longowne/mailboxe.f"),
              unhex("01010101") + "hello\n" + unhex("01010101"));
    // The same long names lead to the same files again, which now hold one letter.
    EXPECT_EQ(messages::open_folder(m(), "longowner9", "mailboxes", f), 1);
    messages::close_folder(m(), f);
}

// Each case builds the folder anew, purges it and compares both files. The numbers told are in
// rising order even where the marks were set as 3, 2. When no letter is left both files are
// removed, and a total is told in place of the single numbers.
TEST_F(folder_test, APurgeLeavesTheFilesOfTheKeptLettersAndTellsWhatWentInOrder) {
    struct {
        const char* what;
        std::vector<std::string> before;
        std::vector<int> marked;
        std::string data, index;  // hex; empty: the files are gone
        std::string told;
    } cases[] = {
        {"the last",
         abc,
         {3},
         "01010101 410a 01010101 42420a 01010101",
         "04000000 02000000" + zero28 + "0a000000 03000000" + zero28,
         "[3 gone] \n"},
        {"a middle one",
         abc,
         {2},
         "01010101 410a 01010101 4343430a 01010101",
         "04000000 02000000" + zero28 + "0a000000 04000000" + zero28,
         "[2 gone] \n"},
        {"the first and the last",
         abc,
         {1, 3},
         "01010101 42420a 01010101",
         "04000000 03000000" + zero28,
         "[1 gone] [3 gone] \n"},
        {"a trailing run",
         abc,
         {3, 2},
         "01010101 410a 01010101",
         "04000000 02000000" + zero28,
         "[2 gone] [3 gone] \n"},
        {"every one of three", abc, {1, 2, 3}, "", "", "\n3 messages purged..\n"},
        {"the only one", {"A\n"}, {1}, "", "", "\n1 message purged..\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Some cases leave files behind and make() appends to whatever is there, so both must go
        // first.
        fs::remove(t.root() / "box.f");
        fs::remove(t.root() / "box.i");
        make(c.before);
        EXPECT_EQ(purge(c.marked), c.told);
        if (c.data.empty()) {
            EXPECT_FALSE(exists("box.f"));
            EXPECT_FALSE(exists("box.i"));
        } else {
            // Kept letters close up and their starts are worked out again: with letter 2 gone,
            // letter 3 moves from 17 to 10 and keeps its length of 4.
            EXPECT_EQ(hex(data()), hex(unhex(c.data)));
            EXPECT_EQ(hex(index()), hex(unhex(c.index)));
        }
        // Nothing of the purge is left beside the folder.
        EXPECT_FALSE(exists("box.f.new"));
        EXPECT_FALSE(exists("box.i.new"));
        EXPECT_FALSE(exists("box.i.switch"));
        EXPECT_EQ(errors_log(), "");
    }
}

TEST_F(folder_test, AMovedRecordKeepsItsReservedBytes) {
    make(abc);
    std::string i = index();
    // Records are 36 bytes, so letter 3's begins at 72. Offsets 8 and 35 in it are the first and
    // last reserved bytes.
    i[2 * 36 + 8] = 'r';  // letter 3's reserved part
    i[2 * 36 + 35] = 's';
    write_file(t.root() / "box.i", i);
    purge({2});
    // The record is now the second, with a new start of 10, but still carries 72 and 73, the codes
    // of r and s, at the two ends of its reserved part.
    EXPECT_EQ(hex(index()), hex(unhex("04000000 02000000" + zero28 + "0a000000 04000000 72" +
                                      std::string(52, '0') + "73")));
}

TEST_F(folder_test, ClosingWithoutMarksTouchesNoFile) {
    make(abc);
    folder f;
    ASSERT_EQ(messages::open_folder(m(), "", prefix(), f), 3);
    // The first argument after the folder chooses what happens to the range: 1 sets the marks, 2
    // flips them, 0 clears them.
    messages::mark_range(f, 2, 2, 2);
    messages::mark_range(f, 2, 2, 2);  // flipped twice: clear again
    EXPECT_EQ(f.deleted, 0);
    forget_shown();
    // Counts the calls without making any fail. It begins after the open, so the numbers below
    // belong to the close alone.
    faults::count_only();
    messages::close_folder(m(), f);
    for (faults::op op : {faults::op::write, faults::op::fsync, faults::op::rename,
                          faults::op::truncate, faults::op::read})
        EXPECT_EQ(faults::calls(op), 0) << static_cast<int>(op);
    faults::disarm();
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(hex(data()), hex(unhex(abc_data)));
    EXPECT_EQ(hex(index()), hex(unhex(abc_index)));
}

TEST_F(folder_test, MarksReachFiftyBeyondTheCountAndLettersThatArriveCanBeMarked) {
    make(abc);
    folder reader;
    ASSERT_EQ(messages::open_folder(m(), "", prefix(), reader), 3);
    // Three letters counted and 50 more places, so numbers 1 to 53 can be marked.
    EXPECT_EQ(reader.capacity, 53);
    // Two letters arrive from another node while the folder is open.
    folder other;
    // A second handle on the same files plays the other node. The reader's own count stays 3 until
    // it counts again.
    messages::open_folder(m(), "", prefix(), other);
    ASSERT_EQ(append(other, "DDDD\n"), 0);
    ASSERT_EQ(append(other, "EEEEE\n"), 0);
    messages::close_folder(m(), other);

    // The return value is the number after the last one handled, here 6. Letter 5 can be marked
    // although the reader has counted only three.
    EXPECT_EQ(messages::mark_range(reader, 1, 5, 5), 6);
    EXPECT_EQ(reader.deleted, 1);
    // Only 50 to 53 fit, so the call stops at 54 and four marks join the one on letter 5.
    EXPECT_EQ(messages::mark_range(reader, 1, 50, 60), 54);  // 54 .. 60 are ignored
    EXPECT_EQ(reader.deleted, 5);
    // Flipping 52 and 53 clears them and leaves three marks; clearing 50 and 51 below leaves only
    // letter 5's.
    EXPECT_EQ(messages::mark_range(reader, 2, 52, 53), 54);
    EXPECT_EQ(messages::mark_range(reader, 0, 50, 51), 52);
    EXPECT_EQ(messages::mark_range(reader, 1, 2, 1), 2);  // nothing to handle
    EXPECT_EQ(reader.deleted, 1);
    // The reader counts again before it closes: letter 5 is within the count now.
    EXPECT_EQ(messages::count_messages(m(), reader), 5);
    forget_shown();
    messages::close_folder(m(), reader);
    EXPECT_EQ(shown(), "[5 gone] \n");
    EXPECT_EQ(letters(), (std::vector<std::string>{"A\n", "BB\n", "CCC\n", "DDDD\n"}));
}

TEST_F(folder_test, ALetterThatArrivesAfterTheCountIsKeptEvenWhenEveryCountedOneGoes) {
    make(abc);
    folder reader;
    ASSERT_EQ(messages::open_folder(m(), "", prefix(), reader), 3);
    folder other;
    messages::open_folder(m(), "", prefix(), other);
    ASSERT_EQ(append(other, "DDDD\n"), 0);
    messages::close_folder(m(), other);
    // Number 4 lies within the room for marks but beyond the reader's count of 3. The close must
    // leave it alone, or a letter nobody at this handle has seen would be lost.
    messages::mark_range(reader, 1, 1, 4);  // 4 is marked but was never counted
    forget_shown();
    messages::close_folder(m(), reader);
    EXPECT_EQ(shown(), "[1 gone] [2 gone] [3 gone] \n");
    // The late letter is now the only one: it starts at 4 and is 5 bytes long. The files stay,
    // because not every letter in them was purged.
    EXPECT_EQ(hex(data()), hex(unhex("01010101 444444440a 01010101")));
    EXPECT_EQ(hex(index()), hex(unhex("04000000 05000000" + zero28)));
}

TEST_F(folder_test, MarksMadeBeforeAnotherNodePurgedAreNotAppliedToTheNewNumbers) {
    make(abc);
    folder stale;
    ASSERT_EQ(messages::open_folder(m(), "", prefix(), stale), 3);
    messages::mark_range(stale, 1, 3, 3);
    EXPECT_EQ(purge({1}), "[1 gone] \n");  // another node takes letter 1 out
    // Letter 3 of the stale handle is letter 2 now; the third number holds nothing.
    messages::close_folder(m(), stale);
    EXPECT_EQ(letters(), (std::vector<std::string>{"BB\n", "CCC\n"}));
    EXPECT_NE(errors_log().find("solo.mail"), std::string::npos) << errors_log();
}

TEST_F(folder_test, ShowingALetterSetsTheCurrentAndLastShownLetter) {
    make(abc);
    folder f;
    messages::open_folder(m(), "", prefix(), f);
    forget_shown();
    // Without a sink the text goes to the screen, where shown() finds it.
    messages::show_message(m(), f, 2);
    EXPECT_NE(shown().find("BB"), std::string::npos) << shown();
    EXPECT_EQ(shown().find("CCC"), std::string::npos) << shown();
    EXPECT_EQ(f.current, 2);
    // Remembers where the text lies, not the text itself: the data file's path, start 10 and
    // length 3 for letter 2.
    const messages::text_ref& last = n().msg.folders.last_shown;
    EXPECT_EQ(last.kind, 1);
    EXPECT_EQ(last.path, f.data_path);
    EXPECT_EQ(last.start, 10);
    EXPECT_EQ(last.length, 3);

    forget_shown();
    // This value survives only if the sink is never called, since even an empty text would replace
    // it.
    std::string got = "none";
    // Number 4 is one past the last letter. The request still moves the current letter to 4, while
    // the last shown text gets a negative start.
    messages::show_message(m(), f, 4, [&](std::string_view text) { got = text; });
    // The newline, the error report, and the caller's line.
    EXPECT_EQ(shown().rfind("\n\nmail.read: ", 0), 0u) << shown();
    EXPECT_TRUE(shown().ends_with("\nNot available\n")) << shown();
    EXPECT_EQ(got, "none");
    EXPECT_EQ(f.current, 4);
    EXPECT_LT(n().msg.folders.last_shown.start, 0);  // refused by every copy of text
    EXPECT_NE(errors_log().find("mail.read"), std::string::npos) << errors_log();
    messages::close_folder(m(), f);
}

TEST_F(folder_test, AFolderWithoutFilesCannotBeOpenedForReading) {
    folder f;
    EXPECT_EQ(messages::open_folder(m(), "", prefix(), f), 0);
    EXPECT_EQ(messages::folder_size_probe(f).size, 0);
    // Opening a missing folder gives a count of 0, but opening it for reading fails with -1 and
    // logs the system's reason with the index path.
    EXPECT_EQ(messages::open_for_reading(m(), f), -1);
    EXPECT_NE(errors_log().find("share.mail: No such file or directory, " + prefix() + ".i"),
              std::string::npos)
        << errors_log();
    messages::close_folder(m(), f);
    make(abc);
    messages::open_folder(m(), "", prefix(), f);
    // The size is that of the data file: 25 bytes for the three letters and four separators. The
    // index would be 108.
    EXPECT_EQ(messages::folder_size_probe(f).size, 25);
    EXPECT_GT(messages::folder_size_probe(f).modified, 0);
    messages::close_folder(m(), f);
}

TEST_F(folder_test, ALetterHoldingTheSeparatorStaysOneLetterThroughAPurge) {
    make({"A\n", "x\n\1\1\1\1\ny\n", "CCC\n"});
    EXPECT_EQ(letters(), (std::vector<std::string>{"A\n", "x\n \1\1\1\1\ny\n", "CCC\n"}));
    // Taking out the first letter forces the one with the separator bytes to be moved, so it must
    // be copied whole by its recorded length.
    purge({1});
    EXPECT_EQ(letters(), (std::vector<std::string>{"x\n \1\1\1\1\ny\n", "CCC\n"}));
    // The data file's separators are exactly those after each letter.
    EXPECT_EQ(hex(data()), hex(unhex("01010101") + "x\n \1\1\1\1\ny\n" + unhex("01010101") +
                               "CCC\n" + unhex("01010101")));
}

TEST_F(folder_test, AppendingAMessageWritesTheHeaderBlockAndTheBody) {
    folder f;
    messages::open_folder(m(), "", prefix(), f);
    // Starts from empty headers so that the subject is the only header line in the stored letter.
    messages::clear_headers(m());
    hdr()[messages::header::subject] = "Hello";
    n().msg.edit.edit_count = 1;
    n().msg.edit.line(1) = "the body";
    // The last argument, 1, takes the headers and the edited lines in place of a file, so the text
    // reference stays empty. A blank line is put between headers and body.
    ASSERT_EQ(messages::append_message(m(), f, messages::text_ref{}, 1), 0);
    messages::close_folder(m(), f);
    EXPECT_EQ(letters(), (std::vector<std::string>{"Subject: Hello\n\nthe body\n"}));
}

TEST_F(folder_test, WhatADeadAppendLeftIsCutByTheNextWriter) {
    make(abc);
    // A letter without its record, and half a record.
    write_file(t.root() / "box.f", data() + "DDDD\n" + unhex("01010101"));
    write_file(t.root() / "box.i", index() + unhex("16000000 05"));
    folder f;
    // Only whole records count: 108 + 5 bytes still make three letters.
    EXPECT_EQ(messages::open_folder(m(), "", prefix(), f), 3);
    // The append has to cut both leftovers first. The new letter then starts at 25, right behind
    // the last good separator, as the bytes below show.
    ASSERT_EQ(append(f, "E\n"), 0);
    messages::close_folder(m(), f);
    EXPECT_EQ(letters(), (std::vector<std::string>{"A\n", "BB\n", "CCC\n", "E\n"}));
    EXPECT_EQ(hex(data()), hex(unhex(std::string(abc_data) + "450a 01010101")));
}

// The states a purge can die in, each as the next open must take it.
TEST_F(folder_test, TheNextOpenFinishesAWholeSwitchAndDropsAnythingLess) {
    const std::string new_data = unhex("01010101 410a 01010101 4343430a 01010101");
    const std::string new_index =
        unhex("04000000 02000000" + zero28 + "0a000000 04000000" + zero28);
    // The note records the sizes of the new pair, 18 bytes of data and 72 of index. Only a whole
    // note makes the new pair count; without one the old files stand.
    const std::string note = messages::encode_switch(
        {static_cast<std::int64_t>(new_data.size()), static_cast<std::int64_t>(new_index.size())});
    struct {
        const char* what;
        bool data_aside, index_aside;  // still beside the folder
        bool renamed_data;             // the data file is the new one already
        std::string note;
        bool becomes_new;
    } cases[] = {
        {"before any rename", true, true, false, note, true},
        {"between the renames", false, true, true, note, true},
        {"after both renames", false, false, true, note, true},
        {"a damaged note", true, true, false, note.substr(0, 10), false},
        {"no note at all", true, true, false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"box.f", "box.i", "box.f.new", "box.i.new", "box.i.switch"})
            fs::remove(t.root() / name);
        make(abc);
        // Builds the state by hand. The data file is renamed before the index, so a new index in
        // place is set up only when neither file is still aside.
        if (c.data_aside) put("box.f.new", new_data);
        if (c.index_aside) put("box.i.new", new_index);
        if (c.renamed_data) put("box.f", new_data);
        if (!c.index_aside && !c.data_aside) put("box.i", new_index);
        if (!c.note.empty()) put("box.i.switch", c.note);
        // This open does the repair, so it must come before the two files are read.
        EXPECT_EQ(letters(), c.becomes_new ? (std::vector<std::string>{"A\n", "CCC\n"}) : abc);
        EXPECT_EQ(hex(data()), hex(c.becomes_new ? new_data : unhex(abc_data)));
        EXPECT_EQ(hex(index()), hex(c.becomes_new ? new_index : unhex(abc_index)));
        EXPECT_FALSE(exists("box.i.switch"));
    }
}

// A purge killed at each step, and one on a disk that fills at each write.
class folder_crash_test : public folder_test {
  protected:
    folder_crash_test() {
        // Six letters of 3001, 6001 and so on up to 18001 bytes, each of one repeated character
        // from b to g, so that a mixture of letters would show.
        for (int i = 1; i <= 6; ++i)
            before.push_back(
                std::string(static_cast<std::size_t>(i * 3000), static_cast<char>('a' + i)) + "\n");
        // What is left once letters 2, 4 and 6 are purged.
        after = {before[0], before[2], before[4]};
    }
    void fresh() {
        // A killed purge can leave its new pair and its note behind. They must go too, or the next
        // round's open would act on them.
        for (const char* name : {"box.f", "box.i", "box.f.new", "box.i.new", "box.i.switch"})
            fs::remove(t.root() / name);
        make(before);
        old_data = data();
        old_index = index();
    }
    void purge_marked() { purge({2, 4, 6}); }
    // The purge in a child that the plan may kill; true when it ran to its end.
    bool purge_in_child(const faults::plan& p) {
        // A kill ends the whole process, so the purge runs in a child. The parent lives on to
        // inspect the files it left.
        return ran_to_end_in_child(p, [&] { purge_marked(); });
    }
    std::vector<std::string> before, after;
    std::string old_data, old_index;
};

TEST_F(folder_crash_test, AKilledPurgeLeavesTheOldFolderOrTheNewOneNeverAMixture) {
    fresh();
    // A trial purge without faults counts the calls of each kind, which sets how many rounds
    // follow. Its result also serves as the new folder to compare with.
    faults::count_only();
    purge_marked();
    const int counts[] = {faults::calls(faults::op::write), faults::calls(faults::op::fsync),
                          faults::calls(faults::op::rename), faults::calls(faults::op::truncate)};
    faults::disarm();
    ASSERT_EQ(letters(), after);
    const std::string new_data = data(), new_index = index();

    const faults::op ops[] = {faults::op::write, faults::op::fsync, faults::op::rename,
                              faults::op::truncate};
    for (int o = 0; o < 4; ++o) {
        int killed = 0, saw_old = 0, saw_new = 0;
        // One round more than the count: in the last one the fault is never reached and the purge
        // runs to its end. That is why the kills must equal the count exactly.
        for (int nth = 1; nth <= counts[o] + 1; ++nth) {
            SCOPED_TRACE("op " + std::to_string(o) + " #" + std::to_string(nth));
            fresh();
            if (!purge_in_child({ops[o], nth, faults::action::kill, 0})) ++killed;
            // The next node to look finds one folder or the other, whole.
            std::vector<std::string> now = letters();
            // Letters and both files must match the same side, so old data beside a new index
            // counts as neither.
            const bool is_old = now == before && data() == old_data && index() == old_index;
            const bool is_new = now == after && data() == new_data && index() == new_index;
            EXPECT_TRUE(is_old || is_new) << now.size() << " letters";
            saw_old += is_old;
            saw_new += is_new;
            EXPECT_FALSE(exists("box.i.switch"));
            // And the folder works on: a letter appended now is the last one.
            folder f;
            messages::open_folder(m(), "", prefix(), f);
            ASSERT_EQ(append(f, "later\n"), 0);
            messages::close_folder(m(), f);
            EXPECT_EQ(letters().back(), "later\n");
        }
        EXPECT_EQ(killed, counts[o]) << "every step was reached";
        if (ops[o] == faults::op::rename) {
            // Killed before the note is in place: the old folder; after: the new one.
            EXPECT_GT(saw_old, 0);
            EXPECT_GT(saw_new, 0);
        }
    }
}

TEST_F(folder_crash_test, AFullDiskLeavesTheOldFolderAndSaysSo) {
    fresh();
    faults::count_only();
    purge_marked();
    const int writes = faults::calls(faults::op::write);
    faults::disarm();
    // Guards the loop below, which would prove little if hardly any writes were counted.
    ASSERT_GT(writes, 3);
    for (int nth = 1; nth <= writes; ++nth) {
        SCOPED_TRACE("write #" + std::to_string(nth));
        fresh();
        // Here the write fails with an error and the process goes on, so no child is needed and
        // the purge itself must clean up.
        faults::arm({faults::op::write, nth, faults::action::fill_disk, ENOSPC});
        const std::string told = purge({2, 4, 6});
        // Must come before the checks, since letters() opens the folder again and should meet no
        // fault.
        faults::disarm();
        // The files are read before any new open, so the failed purge itself must have left them
        // untouched.
        EXPECT_EQ(data(), old_data);
        EXPECT_EQ(index(), old_index);
        EXPECT_EQ(letters(), before);
        EXPECT_NE(told.find(": Disk Full, " + t.root().string() + "/"), std::string::npos) << told;
        // No letter may be reported gone when the purge did not happen.
        EXPECT_EQ(told.find("gone"), std::string::npos) << told;
        EXPECT_FALSE(exists("box.f.new"));
        EXPECT_FALSE(exists("box.i.new"));
    }
}

}  // namespace
}  // namespace kestle::testing
