// The sysop's function and Alt keys at the console, and the console's text window.
#include "comm/console_keys.h"

#include <string>
#include <string_view>
#include <vector>

#include "accounts/admin.h"
#include "accounts/pass.h"
#include "comm/context.h"
#include "config/version.h"
#include "core/context.h"
#include "core/ending.h"
#include "core/input.h"
#include "core/line.h"
#include "core/output.h"
#include "core/time_limits.h"
#include "extern/externs.h"
#include "shell/text_display.h"
#include "system/platform/files.h"
#include "system/platform/key_decoder.h"

namespace kestle::comm {
namespace {

namespace scan = platform::scan;

// The Alt keys' scan codes, as the PC keyboard gives them.
constexpr int alt_q = 0x10, alt_e = 0x12, alt_t = 0x14, alt_u = 0x16, alt_h = 0x23, alt_j = 0x24,
              alt_c = 0x2E, alt_v = 0x2F, alt_b = 0x30;

// The keyboard menu sits in a box from column 3, row 3 to column 75, five rows taller than
// its lines. The lines start in column 6 and run down to the row above the bottom edge, so
// that the last of them never lands on the frame.
constexpr int menu_left = 3, menu_top = 3, menu_right = 75, menu_text_left = 6, menu_text_top = 5,
              menu_bright_white = 15;

// What a key's action may change of the call and must find as it was when the key is done.
struct remembered {
    int local_call;
    int ansi_terminal;
};

// The lines of the keyboard menu file as they fit its box: tabs as blanks, other control
// characters dropped, each cut at the box's right edge, and no more lines than the screen
// has rows for below the box's top.
std::vector<std::string> menu_lines(context& n) {
    std::vector<std::string> lines;
    platform::result<std::string> text = platform::read_file(n.cfg.kestle + "/menus/local");
    if (!text) return lines;  // no menu file: the box comes up empty
    const std::size_t width =
        static_cast<std::size_t>(menu_right - menu_text_left);  // left of the frame
    const std::size_t most =
        static_cast<std::size_t>(std::max(0, n.console->rows() - menu_text_top));
    std::string line;
    auto keep = [&] {
        if (lines.size() < most) lines.push_back(line.substr(0, width));
        line.clear();
    };
    for (char c : *text) {
        if (c == '\n') {
            keep();
        } else if (c == '\t') {
            do
                line.push_back(' ');
            while (line.size() % 8 != 0);
        } else if (static_cast<unsigned char>(c) >= 32) {
            line.push_back(c);
        }
    }
    if (!line.empty()) keep();
    return lines;
}

void keyboard_menu(context& n) {
    auto& con = *n.console;
    con.save_screen();
    std::vector<std::string> lines = menu_lines(n);
    int count = static_cast<int>(lines.size());
    std::string title = "Kestle v" + std::string(version_number) + " KEYBOARD COMMAND MENU";
    core::draw_box(n, title, menu_left, menu_top, menu_right, count + 5);
    con.set_attribute(menu_bright_white);
    for (int i = 0; i < count; ++i) {
        // The window's left edge is where each line's carriage return goes.
        con.move_cursor(menu_text_left - 1, menu_text_top - 1 + i);
        con.write(lines[static_cast<std::size_t>(i)]);
    }
    // The cursor waits on the bottom row, where the last line's line end leaves it.
    con.move_cursor(menu_text_left - 1, count + 5 - 1);
    con.flush();
    core::get_key(n);
    reset_console_window(n);
    con.restore_screen();
    con.flush();
}

void hang_up_box(context& n, const remembered& was) {
    auto& con = *n.console;
    con.save_screen();
    core::draw_box(n, "Disconnect", 10, 4, 29, 8);
    con.move_cursor(11, 5);
    core::console_print(n, "Hang-up? ");
    int key = core::get_key(n);
    con.restore_screen();
    con.flush();
    if (key == 'Y' || key == 'y') {
        // The line is dropped only at a remote call: the hang-up must see the call as it was.
        n.call.local_call = was.local_call;
        core::hang_up_and_exit(n);
    }
}

void speed_box(context& n) {
    auto& con = *n.console;
    con.save_screen();
    core::draw_box(n, "Modem Speed", 10, 4, 36, 8);
    con.move_cursor(11, 5);
    core::prompt_and_read(n, "Speed <%u>? ", static_cast<unsigned>(n.call.connect_speed));
    std::int32_t speed = n.in.line_number;
    con.restore_screen();
    con.flush();
    if (speed >= 300) core::line_set_speed(n, static_cast<unsigned>(speed));
}

void console_shell(context& n) {
    auto& con = *n.console;
    con.save_screen();
    core::console_print(n, "\n[shell - type EXIT to return]\n");
    externs::run_extern(n, "_system", "shell", "", "", false);
    con.restore_screen();
    con.flush();
}

// Parity none, even, odd and round again; seven data bits with a parity bit, eight without.
void next_parity(context& n) {
    static constexpr const char* names[] = {"NO", "EVEN", "ODD"};
    core::line_format& f = n.line.format;
    f.parity = (f.parity + 1) % 3;
    f.stop_bits = 1;
    f.data_bits = f.parity == 0 ? 8 : 7;
    core::console_printf(n, "\n( %s ", names[f.parity]);
    core::console_printf(n, "parity, %d data, %d stop )\n", f.data_bits, f.stop_bits);
    // Without a call there is no speed to set again, and speed 0 would drop the line.
    if (n.call.connect_speed) core::line_set_speed(n, n.call.connect_speed);
}

void sysop_toggle(context& n, const remembered& was) {
    users::user_record* u = n.call.current_user ? &*n.call.current_user : nullptr;
    if (!u || u->privilege == 9) return;
    n.call.sysop = !n.call.sysop;
    n.call.privilege = n.call.sysop ? 9 : u->privilege;
    n.call.local_call = was.local_call;
    core::caller_printf(n, "\nSYSOP status %s.\n", n.call.sysop ? "ON" : "OFF");
}

void validate(context& n, const remembered& was) {
    n.call.local_call = was.local_call;
    users::user_record* u = n.call.current_user ? &*n.call.current_user : nullptr;
    if (!u || u->access_level != 0) return;
    // Saved with the rest of what the call changes in the record, at logout.
    u->fake_level = "1";
    u->comment = "No Comment..";
    u->access_level = 1;
    n.call.level_index = 1;
    core::caller_printf(n, "\nYou have been Validated. Carry on.\n");
    core::refresh_status_line(n);
}

void extend_time(context& n, const remembered& was) {
    if (!n.call.current_user) return;
    n.call.time_limit += 15;
    n.call.local_call = was.local_call;
    core::caller_printf(n, "\nTIME EXTENDED, you have %d minutes left\n", core::minutes_left(n));
}

void local_login(context& n) {
    n.call.port_idle = 1;
    if (n.call.current_user) {
        accounts::freepw(n, &*n.call.current_user);
        n.call.current_user.reset();
    }
    if (n.comm.serve_new_call) n.comm.serve_new_call(true);
}

void remote_login(context& n) {
    n.call.port_idle = 0;
    n.call.local_call = 0;
    if (n.comm.serve_new_call) n.comm.serve_new_call(false);
}

void act(context& n, int code, const remembered& was) {
    switch (code) {
        case alt_q:
            core::console_print(n, "\n\nQuit..\n");
            core::terminate(n, n.cfg.quit);
        case alt_c:
            n.call.local_call = was.local_call;
            chat_mode(n);
            break;
        case alt_e:
            n.comm.half_duplex = !n.comm.half_duplex;
            core::console_printf(n, "%s duplex\n", n.comm.half_duplex ? "HALF" : "FULL");
            break;
        case alt_t:
            sysop_toggle(n, was);
            break;
        case alt_u:
            if (n.call.current_user) {
                std::string name = n.call.current_user->name;  // the editor may reload the record
                accounts::edit_screen(n, '*', name);
            }
            break;
        case alt_h:
            hang_up_box(n, was);
            break;
        case alt_j:
            console_shell(n);
            break;
        case alt_v:
            validate(n, was);
            break;
        case alt_b:
            speed_box(n);
            break;
        case scan::f1:
            keyboard_menu(n);
            break;
        case scan::f2:
            local_login(n);
            break;
        case scan::f3:
            remote_login(n);
            break;
        case scan::f4:
            n.call.local_call = was.local_call;
            core::hang_up_and_exit(n);
        case scan::f5:
            n.call.local_call = was.local_call;
            shell::show_text(n, "shoo");
            core::hang_up_and_exit(n);
        case scan::f6:
            next_parity(n);
            break;
        case scan::f8:
            n.comm.control_show = !n.comm.control_show;
            core::console_printf(n, "\nControl show %s\n", n.comm.control_show ? "ON" : "OFF");
            break;
        case scan::f9:
            n.comm.backspace_del = !n.comm.backspace_del;
            core::console_printf(n, "\nBackspace sends %s\n", n.comm.backspace_del ? "DEL" : "^H");
            break;
        case scan::f10:
            terminal_mode(n);
        case scan::home:
            n.console->clear();
            n.console->flush();
            break;
        case scan::end:
            extend_time(n, was);
            break;
        default:
            break;  // not one of the sysop's keys: used up all the same
    }
}

}  // namespace

int console_keys(context& n, int key) {
    if (key < 0x100 || n.in.console_busy) return 0;
    int code = (key >> 8) & 0xFF;
    remembered was{n.call.local_call, n.out.ansi_terminal};
    // A key can come while a line is being typed (at any prompt, a password's among them): an
    // action that reads a line of its own (the speed box, the account editor) must not leave
    // its reply or its echo setting in the line being typed.
    core::input_state typing = n.in;
    n.in.console_busy = 1;
    // The actions speak to the console alone and send no terminal sequences, unless an action
    // gives the call back its line to tell the caller something.
    n.call.local_call = 1;
    n.out.ansi_terminal = 0;
    // An action that ends the call or the run unwinds from here and leaves the call as it was
    // then (a lost carrier has made it local on purpose): only a key that comes back puts back
    // what it found.
    act(n, code, was);
    n.in = typing;
    // After the shell the line being typed starts again empty.
    if (code == alt_j) core::split_line(n, "");
    n.call.local_call = was.local_call;
    n.out.ansi_terminal = was.ansi_terminal;
    n.in.console_busy = 0;
    return code;
}

void reset_console_window(context& n) {
    // The console's text window is always the rows below the status line (its scroll region
    // is kept so), and the cursor stays where it is: only the colour goes back to normal.
    n.console->set_attribute(n.out.normal_colour);
}

}  // namespace kestle::comm
