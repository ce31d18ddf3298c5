// The sysop's function and Alt keys: what each does to the call, the console and the caller's
// line, the pop-up boxes over the screen and the screen put back, and the keys that end a call.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "accounts_fixture.h"
#include "comm/console_keys.h"
#include "console_fixture.h"
#include "core/ending.h"
#include "core/input.h"

namespace kestle::testing {
namespace {

using kind = core::run_ending::kind;

// Presses the sysop's keys through a console_setup and checks the handler's result, the console
// text, the bytes sent to the caller and the state left in the node. In the table tests each row
// gets a fresh setup, so nothing leaks from one key to the next. A pop-up box is gone by the time
// press() returns, so its picture is taken in the before_key hook, while the box waits for a key.
// For the same reason the sysop's reply must be queued before the key is pressed. Keys that end
// the call are pressed inside ending_of, which gives the ending back as a value.
struct key_case {
    const char* name;
    std::function<void(console_setup&)> before;  // the call as the key finds it
    int key;
    int result;                                 // what the handler gives back
    std::string console;                        // what the console shows, line ends as written
    std::string caller;                         // what the caller's line gets, line ends as written
    std::function<void(console_setup&)> after;  // what else must hold afterwards
};

// The box-drawing characters take three bytes each in UTF-8, so std::string(n, c) cannot build a
// row of them; this joins whole pieces instead. A count of 0 gives an empty string.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// A remote call with a caller logged in. Rows that need a line but nobody on it call remote()
// alone, and that difference is what the "nobody logged in" rows test.
void remote_bob(console_setup& s, int access, int privilege) {
    s.remote();
    s.caller(access, privilege);
}

// Each row gives the whole effect of one press. A handled key gives a nonzero result even when it
// changes nothing, as Alt-T does with nobody logged in; 0 means the key was not taken and goes on
// as ordinary input.
TEST(console_keys, each_key_does_its_one_thing_and_leaves_the_call_as_it_found_it) {
    const key_case cases[] = {
        {"a character is not the sysop's", [](auto& s) { s.remote(); }, 'a', 0, "", "", nullptr},
        {"a key while the handler is busy comes back as input",
         [](auto& s) {
             s.remote();
             // The handler sets this flag while an action runs. A key read inside that action must
             // then reach the action's own prompt and not start a second action, so F8 gives 0 and
             // the switch stays off.
             s.n().in.console_busy = 1;
         },
         key::f8, 0, "", "", [](auto& s) { EXPECT_EQ(s.n().comm.control_show, 0); }},
        {"Alt-E goes to half duplex", [](auto& s) { s.remote(); }, key::alt_e, 0x12,
         "HALF duplex\n", "", [](auto& s) { EXPECT_EQ(s.n().comm.half_duplex, 1); }},
        {"Alt-E comes back to full duplex",
         [](auto& s) {
             s.remote();
             s.n().comm.half_duplex = 1;
         },
         key::alt_e, 0x12, "FULL duplex\n", "",
         [](auto& s) { EXPECT_EQ(s.n().comm.half_duplex, 0); }},
        {"Alt-T makes the caller a sysop", [](auto& s) { remote_bob(s, 3, 5); }, key::alt_t, 0x14,
         "\nSYSOP status ON.\n", "\nSYSOP status ON.\n",
         [](auto& s) {
             EXPECT_TRUE(s.n().call.sysop);
             EXPECT_EQ(s.n().call.privilege, 9);
             EXPECT_EQ(s.n().call.current_user->privilege, 5);  // the record keeps its own
         }},
        {"Alt-T again gives him his record's privilege back",
         [](auto& s) {
             remote_bob(s, 3, 5);
             // The state the first Alt-T leaves, set directly here. The 5 that comes back can then
             // only be read from the record, since the call itself holds 9.
             s.n().call.sysop = true;
             s.n().call.privilege = 9;
         },
         key::alt_t, 0x14, "\nSYSOP status OFF.\n", "\nSYSOP status OFF.\n",
         [](auto& s) {
             EXPECT_FALSE(s.n().call.sysop);
             EXPECT_EQ(s.n().call.privilege, 5);
         }},
        {"Alt-T for a record already at privilege 9 does nothing",
         [](auto& s) { remote_bob(s, 3, 9); }, key::alt_t, 0x14, "", "",
         [](auto& s) {
             // The record itself holds 9, so there is no lower privilege to fall back to. The key
             // leaves both the flag and the privilege alone and prints no message.
             EXPECT_TRUE(s.n().call.sysop);
             EXPECT_EQ(s.n().call.privilege, 9);
         }},
        {"Alt-T with nobody logged in does nothing", [](auto& s) { s.remote(); }, key::alt_t, 0x14,
         "", "", [](auto& s) { EXPECT_FALSE(s.n().call.sysop); }},
        {"Alt-V validates a caller at level 0",
         [](auto& s) {
             remote_bob(s, 0, 0);
             // A marker text that a drawn status line would replace, so the check below can tell a
             // redraw from none without knowing the line's wording.
             s.con().status = "before";
         },
         key::alt_v, 0x2F, "\nYou have been Validated. Carry on.\n",
         "\nYou have been Validated. Carry on.\n",
         [](auto& s) {
             const auto& u = *s.n().call.current_user;
             EXPECT_EQ(u.access_level, 1);
             EXPECT_EQ(u.fake_level, "1");
             EXPECT_EQ(u.comment, "No Comment..");
             // The call keeps its own index of the caller's level beside the record, and it has to
             // move from 0 to 1 together with access_level.
             EXPECT_EQ(s.n().call.level_index, 1);
             EXPECT_NE(s.con().status, "before");  // the status line was drawn again
             EXPECT_TRUE(s.saved.empty());         // saved with the call, not now
         }},
        {"Alt-V for a caller at level 2 does nothing", [](auto& s) { remote_bob(s, 2, 0); },
         key::alt_v, 0x2F, "", "",
         [](auto& s) {
             EXPECT_EQ(s.n().call.current_user->access_level, 2);
             // Validation writes "No Comment.." here, so a comment that is still empty shows that
             // none of it ran for a caller already above level 0.
             EXPECT_EQ(s.n().call.current_user->comment, "");
         }},
        {"Alt-C at a local call rings the bell and does not chat", [](auto& s) { s.caller(3, 0); },
         key::alt_c, 0x2E, "\a", "", nullptr},
        {"Alt-C without a carrier rings the bell",
         [](auto& s) {
             remote_bob(s, 3, 0);
             // The caller is remote and logged in as a chat needs; the missing carrier is the one
             // thing that differs, so the bell must come from that.
             s.line().has_carrier = false;
         },
         key::alt_c, 0x2E, "\a", "", nullptr},
        {"F6 sets even parity, 7 data bits, and the port again at the call's speed",
         [](auto& s) { s.remote(9600); }, key::f6, 0x40, "\n( EVEN parity, 7 data, 1 stop )\n", "",
         [](auto& s) {
             EXPECT_EQ(s.line().parity, 1);
             EXPECT_EQ(s.line().data_bits, 7);
             EXPECT_EQ(s.line().stop_bits, 1);
             EXPECT_EQ(s.line().formats, 1);
             EXPECT_EQ(s.line().speed, 9600u);
         }},
        {"F6 without a call changes the format but sets no speed",
         [](auto& s) {
             s.remote();
             // A connect speed of 0 stands for no call. The new format is then kept in the node
             // for later, but the port is not touched, so its count of formats stays at 0.
             s.n().call.connect_speed = 0;
         },
         key::f6, 0x40, "\n( EVEN parity, 7 data, 1 stop )\n", "",
         [](auto& s) {
             EXPECT_EQ(s.n().line.format.parity, 1);
             EXPECT_EQ(s.line().formats, 0);
         }},
        {"F8 shows control characters", [](auto& s) { s.remote(); }, key::f8, 0x42,
         "\nControl show ON\n", "", [](auto& s) { EXPECT_EQ(s.n().comm.control_show, 1); }},
        {"F8 again lets them act",
         [](auto& s) {
             s.remote();
             s.n().comm.control_show = 1;
         },
         key::f8, 0x42, "\nControl show OFF\n", "",
         [](auto& s) { EXPECT_EQ(s.n().comm.control_show, 0); }},
        {"F9 makes backspace send DEL", [](auto& s) { s.remote(); }, key::f9, 0x43,
         "\nBackspace sends DEL\n", "", [](auto& s) { EXPECT_EQ(s.n().comm.backspace_del, 1); }},
        {"F9 again makes it send ^H",
         [](auto& s) {
             s.remote();
             s.n().comm.backspace_del = 1;
         },
         key::f9, 0x43, "\nBackspace sends ^H\n", "",
         [](auto& s) { EXPECT_EQ(s.n().comm.backspace_del, 0); }},
        {"End with 12 minutes left gives 27",
         [](auto& s) {
             s.remote();
             // A limit of 30 minutes with 12 left. End adds 15 to the limit, so 30 becomes 45 and
             // the 12 minutes left become the 27 in the message.
             s.caller(3, 0, 30, 12);
         },
         key::end, 0x4F, "\nTIME EXTENDED, you have 27 minutes left\n",
         "\nTIME EXTENDED, you have 27 minutes left\n",
         [](auto& s) { EXPECT_EQ(s.n().call.time_limit, 45); }},
        {"End with nobody logged in does nothing",
         [](auto& s) {
             s.remote();
             s.n().call.time_limit = 30;
         },
         key::end, 0x4F, "", "", [](auto& s) { EXPECT_EQ(s.n().call.time_limit, 30); }},
        {"Home clears the console below the status line", [](auto& s) { s.remote(); }, key::home,
         0x47, "<clear>", "", nullptr},
        {"Alt-U with nobody logged in does nothing", [](auto& s) { s.remote(); }, key::alt_u, 0x16,
         "", "", nullptr},
        {"F7 is not the sysop's key but is used up", [](auto& s) { remote_bob(s, 3, 0); }, key::f7,
         0x41, "", "",
         [](auto& s) {
             // Each of these switches is 0 or 1, so a sum of 0 shows in one check that all three
             // are still off.
             EXPECT_EQ(s.n().comm.half_duplex + s.n().comm.control_show + s.n().comm.backspace_del,
                       0);
             // 60 is the limit the fixture gives this caller, so F7 has not added time as End
             // would.
             EXPECT_EQ(s.n().call.time_limit, 60);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console_setup s;
        c.before(s);
        // Drops what the row's preparation put on the console and the line, so the comparisons
        // below see the key's output alone.
        s.forget();
        // The handler changes these three while an action runs and must put back what it found,
        // not fixed values: the busy row starts with console_busy at 1 and must end with 1, and
        // the local row must stay local.
        int local = s.n().call.local_call, ansi = s.n().out.ansi_terminal;
        int busy = s.n().in.console_busy;
        EXPECT_EQ(s.press(c.key), c.result);
        EXPECT_EQ(s.shown(), c.console);
        EXPECT_EQ(as_written(s.sent()), c.caller);
        EXPECT_EQ(s.n().call.local_call, local);
        EXPECT_EQ(s.n().out.ansi_terminal, ansi);
        EXPECT_EQ(s.n().in.console_busy, busy);
        // Runs last, on the same setup, for effects the common checks do not cover. A row with
        // nullptr has none.
        if (c.after) c.after(s);
    }
}

// While a key's action runs, the call is the console's and the terminal gets no sequences.
TEST(console_keys, the_action_runs_local_busy_and_without_terminal_sequences) {
    console_setup s;
    s.remote();
    s.caller(3, 0);
    // -1 is a value neither flag takes, so the checks below also fail if F3 never reaches the
    // hook.
    int seen_ansi = -1, seen_busy = -1;
    // F3 serves the new call on the line; what the handler set shows in everything else.
    s.n().comm.serve_new_call = [&](bool) {
        seen_ansi = s.n().out.ansi_terminal;
        seen_busy = s.n().in.console_busy;
    };
    s.press(key::f3);
    EXPECT_EQ(seen_ansi, 0);
    EXPECT_EQ(seen_busy, 1);
    // Both flags are back once press() returns. A busy flag left at 1 would make the handler hand
    // back every later key as plain input.
    EXPECT_EQ(s.n().out.ansi_terminal, 1);
    EXPECT_EQ(s.n().in.console_busy, 0);
}

// One setup serves all three steps, because each press moves on from the format the last one left:
// none to even, even to odd, odd to none. The order of the steps therefore matters.
TEST(console_keys, f6_cycles_even_odd_and_back_to_no_parity) {
    console_setup s;
    s.remote();
    struct step {
        const char* message;
        int parity, data;
    } steps[] = {
        {"\n( EVEN parity, 7 data, 1 stop )\n", 1, 7},
        {"\n( ODD parity, 7 data, 1 stop )\n", 2, 7},
        {"\n( NO parity, 8 data, 1 stop )\n", 0, 8},
    };
    s.n().line.format.stop_bits = 2;  // whatever it was, F6 makes it 1
    for (const auto& st : steps) {
        SCOPED_TRACE(st.message);
        s.forget();
        s.press(key::f6);
        EXPECT_EQ(s.shown(), st.message);
        EXPECT_EQ(s.line().parity, st.parity);
        EXPECT_EQ(s.line().data_bits, st.data);
        EXPECT_EQ(s.line().stop_bits, 1);
        // 2400 is the call's speed as remote() sets it by default; a change of format must set the
        // port with that speed again.
        EXPECT_EQ(s.line().speed, 2400u);
    }
}

// The screen as it was before a pop-up, with some text on it to cover.
void some_text(console_setup& s) {
    // Column 0 of row 1, as row 0 belongs to the status line. Twelve lines fill rows 1 to 12, so
    // each row a box covers has text that can be lost.
    s.con().move_cursor(0, 1);
    for (int i = 0; i < 12; ++i)
        s.con().write("a line of the caller's session, long enough to pass under the box\r\n");
}

// The limit is tried from both sides: 299 is refused and leaves the port alone, 300 is set. A bare
// return and 200 leave it alone too.
TEST(console_keys, alt_b_sets_the_line_to_a_speed_of_300_or_more_and_puts_the_screen_back) {
    struct reply_case {
        const char* typed;
        unsigned speed;  // the port set to it, or 0 when the port was left alone
    } replies[] = {
        {"\r", 0}, {"200\r", 0}, {"299\r", 0}, {"300\r", 300}, {"1200\r", 1200},
    };
    for (const auto& r : replies) {
        SCOPED_TRACE(r.typed);
        console_setup s;
        s.remote();
        some_text(s);
        std::string top, middle, bottom;
        std::vector<std::string> before = s.rows(), during;
        s.con().before_key = [&](int) {
            // The hook runs again for every further key of the reply. Keeping the first picture
            // shows the box before the typed digits are echoed into it.
            if (!during.empty()) return;
            during = s.rows();
            // Row, column and width, counted from 0. The box starts at column 9 and is 27 cells
            // wide: two corners, and 25 cells between them for the title with its bars.
            top = s.cells(3, 9, 27);
            middle = s.cells(5, 9, 27);
            bottom = s.cells(7, 9, 27);
        };
        s.con().type(r.typed);
        s.line().sent.clear();
        EXPECT_EQ(s.press(key::alt_b), 0x30);
        EXPECT_EQ(s.line().speed, r.speed);
        // A refused reply leaves the call at the 2400 it began with, while the port's own speed
        // stays 0 because nothing was set on it.
        EXPECT_EQ(s.n().call.connect_speed, r.speed ? r.speed : 2400);
        EXPECT_EQ(s.sent(), "");  // the reply is the sysop's, typed and echoed at the console
        // Stops the test if the hook never ran, because during[6] below would then read past the
        // end of an empty vector.
        ASSERT_EQ(during.size(), 25u);
        EXPECT_EQ(top, "╒═════╡ Modem Speed ╞═════╕");
        EXPECT_EQ(middle, "│ Speed <2400>? " + std::string(10, ' ') + "│");
        EXPECT_EQ(bottom, "╘" + repeat("═", 25) + "╛");
        // The text here is plain ASCII, so nine bytes are the nine columns 0 to 8, right up to the
        // frame at column 9.
        EXPECT_EQ(during[6].substr(0, 9), before[6].substr(0, 9));  // left of the box untouched
        EXPECT_EQ(s.rows(), before);
        EXPECT_EQ(s.con().restores, 1);
    }
}

// The speed box is asked for while the caller's line is half typed: its reply stays its own,
// and a password being typed is still masked afterwards.
TEST(console_keys, a_line_read_inside_an_action_leaves_the_line_being_typed_alone) {
    console_setup s;
    s.caller(3, 0);
    // The first two keys go to the password, Alt-B opens the box, 9600 and its return answer the
    // box, and the c and the last return finish the password. The reader must therefore come back
    // with 3 characters, not with any of the digits.
    for (int k : {int{'a'}, int{'b'}, key::alt_b, int{'9'}, int{'6'}, int{'0'}, int{'0'}, int{'\r'},
                  int{'c'}, int{'\r'}})
        s.con().keys.push_back(k);
    // The read inside the box must put this mask back along with the half-typed line; otherwise
    // the c would be echoed as it is.
    s.n().in.echo_mode = '*';
    EXPECT_EQ(core::prompt_and_read(s.n(), "Password: "), 3);
    EXPECT_EQ(s.n().in.line_buffer, "abc");
    std::string seen = s.shown();
    EXPECT_EQ(seen.substr(seen.size() - 2), "*\n") << seen;  // the c masked like a and b
}

// One key answers the box, with no return after it, and either case of Y counts as yes. A bare
// return is tried as well as N, since it must not drop the caller.
TEST(console_keys, alt_h_hangs_up_on_yes_only_and_puts_the_screen_back) {
    struct answer_case {
        int key;
        bool hangs_up;
    } answers[] = {{'Y', true}, {'y', true}, {'N', false}, {'\r', false}};
    for (const auto& a : answers) {
        SCOPED_TRACE(a.key);
        console_setup s;
        s.remote();
        s.caller(3, 0);
        some_text(s);
        std::vector<std::string> before = s.rows(), during;
        std::string top, middle, bottom;
        s.con().before_key = [&](int) {
            during = s.rows();
            top = s.cells(3, 9, 20);
            middle = s.cells(5, 9, 20);
            bottom = s.cells(7, 9, 20);
        };
        s.con().keys.push_back(a.key);
        int local_at_end = -1;
        // On yes the press ends the call and does not come back, so the assignment to local_at_end
        // is skipped. On no it runs and shows that the call is the caller's again, not the
        // console's.
        auto ending = ending_of([&] {
            s.press(key::alt_h);
            local_at_end = s.n().call.local_call;
        });
        if (a.hangs_up) {
            ASSERT_TRUE(ending);
            EXPECT_EQ(ending->what, kind::hang_up);
            EXPECT_EQ(s.n().call.local_call, 0);  // the line is still the caller's to drop
        } else {
            EXPECT_FALSE(ending);
            EXPECT_EQ(local_at_end, 0);
        }
        ASSERT_EQ(during.size(), 25u);
        EXPECT_EQ(top, "╒══╡ Disconnect ╞══╕");
        EXPECT_EQ(middle, "│ Hang-up? " + std::string(8, ' ') + "│");
        EXPECT_EQ(bottom, "╘" + repeat("═", 18) + "╛");
        // This holds for the yes rows too: the screen has to be put back even when the action is
        // left by an ending.
        EXPECT_EQ(s.rows(), before);
        EXPECT_EQ(s.con().restores, 1);
        EXPECT_EQ(s.sent(), "");
    }
}

TEST(console_keys, f1_shows_the_keyboard_menu_in_a_box_until_a_key_and_puts_the_screen_back) {
    console_setup s;
    // The two lines end differently and the second holds a tab, so the box has to cope with both
    // line ends and expand the tab itself.
    s.file("kestle/menus/local", "Alt-Q  quit\r\nF1\tthis menu\n");
    some_text(s);
    // A cursor place and colour unlike those the menu uses, so that the checks at the end can tell
    // whether they were really put back.
    s.con().move_cursor(7, 9);
    s.con().set_attribute(0x1E);
    std::vector<std::string> before = s.rows(), during;
    std::vector<std::string> box;  // the box's columns of rows 3 to 7
    int attribute_during = -1;
    platform::pen menu_pen, frame_pen;
    s.con().before_key = [&](int) {
        during = s.rows();
        // Rows count from 0 here, so 2 to 6 are the screen's third to seventh lines. The box is 73
        // cells wide from column 2, frame included.
        for (int r = 2; r <= 6; ++r)
            box.push_back(s.cells(r, 2, 73));
        attribute_during = s.con().attribute;
        menu_pen = s.con().text.at(5, 4).colours;
        frame_pen = s.con().text.at(2, 2).colours;
    };
    s.con().type("x");
    EXPECT_EQ(s.press(key::f1), 0x3B);
    ASSERT_EQ(box.size(), 5u);
    // The title with its brackets takes 38 of the 71 cells between the corners. Of the 33 left
    // over, the odd one goes to the left side: 17 and 16.
    EXPECT_EQ(box[0], "╒" + repeat("═", 17) + "╡ Kestle v1.65 KEYBOARD COMMAND MENU ╞" +
                          repeat("═", 16) + "╕");
    EXPECT_EQ(box[1], "│" + std::string(71, ' ') + "│");
    EXPECT_EQ(box[2], "│  Alt-Q  quit" + std::string(58, ' ') + "│");
    // Tab stops count from the start of the menu line, not from the screen's edge: F1 takes two
    // cells, and six blanks bring the text to the line's column 8.
    EXPECT_EQ(box[3], "│  F1      this menu" + std::string(52, ' ') + "│");
    EXPECT_EQ(box[4], "╘" + repeat("═", 71) + "╛");
    // A menu of two lines makes five rows: the top edge, a blank row, the two lines and the bottom
    // edge. Row 7 is the first below the box and must not change.
    EXPECT_EQ(during[7], before[7]);  // the box is five rows taller than the menu
    EXPECT_EQ(menu_pen, platform::pen_for_attribute(15));
    EXPECT_EQ(frame_pen, platform::pen_for_attribute(s.n().out.window_colour));
    EXPECT_EQ(attribute_during, 15);
    // The key that closes the menu is used up by it, and everything is as it was.
    EXPECT_TRUE(s.con().keys.empty());
    EXPECT_EQ(s.rows(), before);
    EXPECT_EQ(s.con().text.column(), 7);
    EXPECT_EQ(s.con().text.row(), 9);
    EXPECT_EQ(s.con().attribute, 0x1E);
}

// The menu is both too tall and too wide: 40 lines of more than 100 characters. Neither may run
// over the frame or scroll the screen.
TEST(console_keys, f1_keeps_a_long_menu_to_the_screen) {
    console_setup s;
    std::string menu;
    for (int i = 0; i < 40; ++i)
        menu += "line " + std::to_string(i) + " " + std::string(100, 'x') + "\n";
    s.file("kestle/menus/local", menu);
    std::string last_line, bottom_edge;
    s.con().before_key = [&](int) {
        last_line = s.cells(23, 2, 73);
        bottom_edge = s.cells(24, 2, 73);
    };
    s.con().type("x");
    s.press(key::f1);
    // Twenty lines fit below the box's top on 25 rows, each cut at the frame.
    std::string text = "line 19 " + std::string(100, 'x');
    EXPECT_EQ(last_line, "│  " + text.substr(0, 69) + "│");
    EXPECT_EQ(bottom_edge, "╘" + repeat("═", 71) + "╛");
}

TEST(console_keys, f1_without_a_menu_file_shows_an_empty_box) {
    console_setup s;
    std::vector<std::string> during;
    s.con().before_key = [&](int) { during = s.rows(); };
    s.con().type("x");
    EXPECT_EQ(s.press(key::f1), 0x3B);
    ASSERT_EQ(during.size(), 25u);
    EXPECT_NE(during[2].find("KEYBOARD COMMAND MENU"), std::string::npos);
    // With no menu lines the box is three rows, 2 to 4. The two columns left of it are blanks of
    // one byte each, and the corner then takes three bytes in UTF-8.
    EXPECT_EQ(during[4].substr(2, 3), "╘");
    EXPECT_EQ(s.rows()[2], "");
}

TEST(console_keys, the_keys_that_end_the_call_or_the_run) {
    struct end_case {
        const char* name;
        int key;
        kind what;
        int code;             // for a terminate
        std::string console;  // what the console shows (its start)
        std::string caller;   // what the caller's line gets
    } cases[] = {
        {"Alt-Q quits", key::alt_q, kind::terminate, 80, "\n\nQuit..\n", ""},
        {"F4 hangs up", key::f4, kind::hang_up, 0, "", ""},
        {"F5 says goodbye first", key::f5, kind::hang_up, 0, "\nGo away now.\n",
         "\nGo away now.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console_setup s;
        // Written for every row, though F5 alone shows it. F4 must end the call without this text,
        // which its empty strings check.
        s.file("kestle/text/shoo", "\nGo away now.\n");
        s.remote();
        s.caller(3, 0);
        s.forget();
        auto ending = ending_of([&] { s.press(c.key); });
        ASSERT_TRUE(ending);
        EXPECT_EQ(ending->what, c.what);
        if (c.what == kind::terminate) {
            EXPECT_EQ(ending->code, c.code);
        }
        EXPECT_EQ(s.shown(), c.console);
        EXPECT_EQ(as_written(s.sent()), c.caller);
        if (c.what == kind::hang_up) {
            // The call must be remote when the hang-up starts, or the ending would treat it as the
            // console's own and not as the caller's line.
            EXPECT_EQ(s.n().call.local_call, 0);
        }
    }
}

// Both keys go through the same hook and differ in its argument: F2 serves a local call and drops
// the caller who was logged in, F3 serves the line and keeps him.
TEST(console_keys, f2_and_f3_serve_a_new_call_at_the_console_or_on_the_line) {
    struct login_case {
        int key;
        bool local;
        int port_idle;
        bool keeps_caller;
    } cases[] = {{key::f2, true, 1, false}, {key::f3, false, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        console_setup s;
        s.remote();
        s.caller(3, 0);
        // Starts at the opposite of the value expected in the hook, so the check passes only if
        // the handler sets it.
        s.n().call.port_idle = c.local ? 0 : 1;
        std::vector<bool> served;
        int port_idle = -1, local_call = -1;
        bool had_caller = false;
        // The values are taken inside the hook, because the handler may change them again after it
        // returns.
        s.n().comm.serve_new_call = [&](bool local) {
            served.push_back(local);
            port_idle = s.n().call.port_idle;
            local_call = s.n().call.local_call;
            had_caller = s.n().call.current_user.has_value();
        };
        s.press(c.key);
        // Comparing the whole list checks the flag and also that the hook ran exactly once.
        ASSERT_EQ(served, std::vector<bool>{c.local});
        EXPECT_EQ(port_idle, c.port_idle);
        EXPECT_EQ(had_caller, c.keeps_caller);
        if (!c.local) {
            EXPECT_EQ(local_call, 0);
        }
    }
}

TEST(console_keys, alt_j_runs_the_system_shell_at_the_console_and_puts_the_screen_back) {
    console_setup s;
    s.remote();
    s.caller(3, 0);
    std::filesystem::create_directories(s.t.root() / "kestle/extern");
    std::string mark = (s.t.root() / "shell-ran").string();
    // Alt-J finds its program by the name "shell" in this file. The command leaves a mark on disk,
    // which proves that it ran and not just that the message was shown.
    s.file("kestle/extern/_system", "shell /shell /command=\"echo ran > " + mark + "\"\n");
    // Leaves a split line behind, as after a command. The shell must clear it, so arg_count is -1
    // and the buffer empty afterwards, and old words are not taken as new input.
    core::split_line(s.n(), "read the line before");
    some_text(s);
    std::vector<std::string> before = s.rows();
    s.forget();
    EXPECT_EQ(s.press(key::alt_j), 0x24);
    EXPECT_EQ(read_file(mark), "ran\n");
    // rfind with position 0 matches at the very start or not at all, so this is a test of how the
    // text begins; what follows it is not compared.
    EXPECT_EQ(s.shown().rfind("\n[shell - type EXIT to return]\n", 0), 0u) << s.shown();
    EXPECT_EQ(s.n().in.arg_count, -1);
    EXPECT_EQ(s.n().in.line_buffer, "");
    EXPECT_EQ(s.con().saves, 1);
    EXPECT_EQ(s.rows(), before);
    EXPECT_EQ(s.sent(), "");
}

// Alt-U opens the account editor on the caller's own record, at the console.
class console_account_test : public accounts_fixture {};

TEST_F(console_account_test, alt_u_edits_the_callers_account_at_the_console) {
    make_account("bob", [](users::user_record& r) { r.comment = "was here"; });
    t.log_in("bob");
    auto line = std::make_unique<key_script_line>(t.clock());
    // go_remote takes ownership of the line, so a plain pointer is kept first to read what was
    // sent. It is valid while the fixture holds the line.
    key_script_line* caller_line = line.get();
    t.go_remote(std::move(line));
    // More returns than the editor has questions, so that each prompt is answered with an empty
    // line and the editor comes to its end.
    for (int i = 0; i < 200; ++i)
        t.console().type("\r");
    EXPECT_EQ(comm::console_keys(n(), key::alt_u), 0x16);
    std::string seen = shown();
    EXPECT_NE(seen.find("(bob)"), std::string::npos) << seen;
    EXPECT_NE(seen.find("was here"), std::string::npos) << seen;
    EXPECT_EQ(caller_line->sent, "");
    // The editor ran at the console, but the call must be remote again afterwards or the caller's
    // line would stay cut off.
    EXPECT_EQ(n().call.local_call, 0);
}

}  // namespace
}  // namespace kestle::testing
