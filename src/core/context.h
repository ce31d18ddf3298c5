// The call core's context: the settings, the call and its caller, the channel file's values,
// output, input, the line, the console and the clock. Every core function takes it; the parts
// above see it as the base of their own contexts, and the node at the top owns the one copy.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "system/platform/clock.h"
#include "system/platform/console.h"
#include "system/platform/files.h"
#include "system/platform/key_decoder.h"
#include "system/platform/line.h"
#include "system/sharing.h"
#include "users/user_record.h"

namespace kestle::core {

// The call and its caller.
struct call_state {
    int local_call = 1;               // the caller sits at the console
    int port_idle = 1;                // the line is not used for the caller
    std::uint32_t connect_speed = 0;  // bits per second, 0 for a local call
    int logout_stage = 0;             // how far the logout record has got (see time_limits)
    int minutes_limit = 0;            // from the command line, 0 for none
    std::optional<users::user_record> current_user;
    int captive = 0;
    int relogin_armed = -1;
    int command_count = 0;
    int exit_code = 0;              // the exit code of the run; queued mail changes it
    bool line_handed_over = false;  // the online form took over a connected call

    // Set at login from the caller's record.
    int level_index = 0;
    int privilege = 0;
    bool sysop = false;
    char protocol_letter = 'X';

    // Time limits and the callers log.
    std::int64_t login_time = 0;
    int time_limit = 0;
    int minutes_before = 0;
    std::string login_time_text;
    std::string speed_text;
    int posted_this_call = 0;
    bool chat_request = false;

    std::string prompt_template;  // the current prompt
};

// The channel file's three values.
struct channel_state {
    std::int32_t call_number = 0;
    std::int32_t message_counter = 0;
    std::string last_caller;
};

// What goes to the caller and the console.
struct output_state {
    int ansi_terminal = 0;
    int highlight_depth = 0;
    int output_break_mode = 0;
    // The key that answered the pager last (the reader takes commands from it).
    int last_pager_key = 0;
    int lines_per_page = 21;
    int char_mask = 0x7F;
    int adapter_class = 3;
    int console_ansi = 0;
    int screen_columns = 80;
    int screen_rows = 25;
    int normal_colour = 7, window_colour = 15, status_colour = 112;
    int secret_output = 0;  // a secret is being shown: its copies are masked
    platform::file echo_file;
    platform::file logger_file;
    std::string echo_buffer;  // echo text not yet written to the echo file
};

// The stamp of the log lines written in the current second: a node that logs much makes it once.
struct log_stamp {
    std::int64_t second = -1;
    std::string text;
};

// The line being typed and its words.
struct input_state {
    std::string line_buffer;
    int line_length = 0;
    std::array<std::string, 16> line_words{};
    int arg_count = -1;
    std::string rest_of_line;
    char first_letter = 0;
    int yes_answer = 0;
    std::int32_t line_number = 0;
    int echo_mode = 0;
    bool word_wrap = false;
    std::string wrap_carry;
    int case_mode = 0;
    int key_from_console = 0;
    int console_busy = 0;       // also the escape-ends-input flag
    bool after_return = false;  // the last key was a carriage return
};

struct line_format {
    int data_bits = 8, stop_bits = 1, parity = 0;
};

// The serial driver table: its kind and the port behind it.
struct line_state {
    int kind = 0;  // 0 none, 1 NATIVE, 2 FOSSIL
    std::unique_ptr<platform::line_port> port;
    bool open = false;
    line_format format;
    // The caller's keys as they come in: cursor and function keys are escape sequences.
    platform::key_decoder keys{false};
    std::int64_t last_byte_ms = 0;  // when the last byte went into the decoder
    bool stall_reported = false;    // the caller stopped taking output, and the call was ended
};

// What the call core asks of the parts above it, set when the node is put together. None of
// them names a part: they are the template expander and the text display of the command shell,
// the store of the caller's record, the sysop's keys, and the per-call resets and the call-end
// work of every part.
// Until something is set, each does the least that keeps a call going.
struct services {
    // Expands a template to the caller (out null) or into out, bounded by limit; the break key.
    std::function<int(std::string_view tmpl, std::string* out, std::size_t limit)> expand_template;
    std::function<bool(std::string_view name)> show_text;  // a named text; false when missing
    std::function<void(std::string_view name)> show_menu;
    // A key typed at the console during a call: non-zero when it was the sysop's and is used up.
    std::function<int(int key)> console_key;
    // Writes the caller's record back to the account files.
    std::function<void(users::user_record&)> save_user;
    // Reads the caller's record again from the account files (an outside program may have
    // changed it there), with the settings that follow from it.
    std::function<void()> reload_user;
    // The line driver that the `driver` setting names, opened by the communications part;
    // unset (tests), the connection on standard input and output.
    std::function<std::unique_ptr<platform::line_port>()> open_line;
    // Each part's marks that last one call (posts and letters counted, the header work area).
    std::vector<std::function<void()>> call_reset;
    // Each part's work that the end of a call must finish, however it ended (the line lost in
    // the middle of a command, the idle or the time limit): run before the logout record is
    // written and the caller's record saved.
    std::vector<std::function<void()>> call_end;
};

struct context {
    context();
    virtual ~context();
    context(const context&) = delete;
    context& operator=(const context&) = delete;

    config::settings cfg;
    call_state call;
    channel_state chan;
    output_state out;
    input_state in;
    line_state line;
    system::sharing_state share;
    log_stamp stamp;
    services up;

    std::unique_ptr<platform::clock> clock;
    std::unique_ptr<platform::console> console;
    std::int64_t clock_offset = 0;  // the program clock against the system clock
    // The lock file of the node number the run took by itself (`nodes`); held, and so the
    // number kept from every other run, until the run ends.
    platform::file node_lock;

    // The program clock: seconds since 1970, corrected by the time zone setting.
    std::int64_t now() const { return clock->now() + clock_offset; }
    // "con" for the console, "com" and the port number otherwise.
    std::string device_name() const;
    // The current user, or null while nobody is logged in.
    const users::user_record* user() const {
        return call.current_user ? &*call.current_user : nullptr;
    }
    // The caller counts as the sysop: privilege 9, his own or given by the console's key.
    bool caller_is_sysop() const { return call.privilege >= 9; }
};

}  // namespace kestle::core
