// One run of the program: the node that owns the state of every part of the system. Command
// handlers take a node&; tests build one over a temporary system tree and a scripted line.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/pass_state.h"
#include "accounts/user_record.h"
#include "config/settings.h"
#include "core/hooks.h"
#include "shell/state.h"
#include "system/platform/clock.h"
#include "system/platform/console.h"
#include "system/platform/line.h"
#include "system/sharing.h"

namespace kestle {

namespace core {

// The call and its caller.
struct call_state {
    int local_call = 1;               // the caller sits at the console
    int port_idle = 1;                // the line is not used for the caller
    std::uint32_t connect_speed = 0;  // bits per second, 0 for a local call
    int logout_stage = 0;             // how far the logout record has got (see time_limits)
    int minutes_limit = 0;            // from the command line, 0 for none
    std::optional<accounts::user_record> current_user;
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
    int lines_per_page = 21;
    int char_mask = 0x7F;
    int adapter_class = 3;
    int console_ansi = 0;
    int screen_columns = 80;
    int screen_rows = 25;
    int normal_colour = 7, window_colour = 15, status_colour = 112;
    int secret_output = 0;  // a secret is being shown: its copies are masked
    std::FILE* echo_file = nullptr;
    std::FILE* logger_file = nullptr;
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
    int console_busy = 0;  // also the escape-ends-input flag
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
};

// Forums until the forum table exists: the names of the configured forums and the current one.
// The forum configuration reader replaces this with the full table.
struct forum_standin {
    std::vector<std::string> names;
    std::string current;
};

// The editor's and the mail address list's work slots, sized from the static file.
struct work_buffers {
    std::vector<std::array<char, 86>> address_list;
    std::vector<std::array<char, 86>> editor_lines;
    std::vector<unsigned char> editor_flags;
};

}  // namespace core

struct node {
    node(std::unique_ptr<platform::clock> clock, std::unique_ptr<platform::console> console);
    ~node();
    node(const node&) = delete;
    node& operator=(const node&) = delete;

    config::settings cfg;
    core::call_state call;
    core::channel_state chan;
    core::output_state out;
    core::input_state in;
    core::line_state line;
    core::forum_standin forums;
    core::work_buffers buffers;
    core::part_hooks hooks;
    shell::shell_state shell;
    system::sharing_state share;
    accounts::pass_state pass;

    std::unique_ptr<platform::clock> clock;
    std::unique_ptr<platform::console> console;
    std::int64_t clock_offset = 0;  // the program clock against the system clock

    // The program clock: seconds since 1970, corrected by the time zone setting.
    std::int64_t now() const { return clock->now() + clock_offset; }
    // "con" for the console, "com" and the port number otherwise.
    std::string device_name() const;
};

}  // namespace kestle
