// Watching a node through kestle-console: a call handed over on the standard streams, its
// console attached to from another terminal, keys typed there reaching the node, the tool's
// list of nodes, and detaching without touching the call.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/pty_sample.h"
#include "support/pty_session.h"

#ifndef KESTLE_CONSOLE_PROGRAM
#error "the build passes KESTLE_CONSOLE_PROGRAM"
#endif

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* login_prompt = "Login or NEW: ";
constexpr const char* password_prompt = "Password: ";
constexpr const char* command_prompt = "(?=help!) -> ";
constexpr const char* mismatch_text = "That name and password do not match. Try again.";
constexpr const char* detach_keys =
    "\x1d"
    "q";  // Ctrl-] q

program console_tool(const sample_system& sys, std::vector<std::string> args) {
    return program{
        KESTLE_CONSOLE_PROGRAM, std::move(args), {{"KESTLE", sys.static_file().string()}}};
}

fs::path node_socket(const sample_system& sys, int node) {
    return sys.kestle_dir() / "system" / ("node" + std::to_string(node) + ".sock");
}

// A call handed over on a pty, as telnetd or sshd would, its console detached to a file.
struct handed_over_node {
    handed_over_node(const sample_system& sys, std::vector<std::string> args)
        : caller(sys.kestle(std::move(args)),
                 pty_options().stderr_into_file(sys.scratch("console").string())) {}
    pty_session caller;
};

// The terminal mode flags a raw-mode program changes, for comparing before and after.
bool same_mode(const termios& a, const termios& b) {
    return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag;
}

TEST(console_attach, watches_a_handed_over_call_and_types_at_its_console) {
    sample_system sys;
    handed_over_node node(sys, {"online", "38400"});
    ASSERT_TRUE(node.caller.wait_for(login_prompt));
    ASSERT_EQ(fs::symlink_status(node_socket(sys, 1)).type(), fs::file_type::socket);

    pty_session tool(console_tool(sys, {"1"}));
    // The status line on the tool's top row, reversed as on a console.
    ASSERT_TRUE(tool.wait_for("Last caller:"));
    EXPECT_NE(tool.display().row(0).find("Last caller:"), std::string::npos)
        << tool.display().dump();
    EXPECT_TRUE(tool.display().reverse_at(0, 0));

    // Keys typed at the tool are the console's keys: the node takes them as its input, and
    // what it answers shows both to the caller and on the tool.
    tool.send("nosuch\r");
    ASSERT_TRUE(tool.wait_for(password_prompt));
    tool.send("\r");
    ASSERT_TRUE(tool.wait_for(mismatch_text));
    ASSERT_TRUE(tool.wait_for_count(login_prompt, 1));  // the caller's prompt, on the tool
    ASSERT_TRUE(node.caller.wait_for(mismatch_text));
    tool.send("bob\r");
    ASSERT_TRUE(node.caller.wait_for(command_prompt));
    ASSERT_TRUE(tool.wait_for(command_prompt));
    // Once bob is on, the status line says so.
    ASSERT_TRUE(tool.wait_for("bob (bob)"));
    EXPECT_NE(tool.display().row(0).find("bob"), std::string::npos) << tool.display().dump();

    // The caller types, and the tool sees it live.
    node.caller.send("time\r");
    ASSERT_TRUE(tool.wait_for_count("time\r\n", 1));

    // Detaching ends the tool, puts its terminal back, and leaves the call alone.
    tool.send(detach_keys);
    EXPECT_EQ(tool.wait_exit(), exit_status::exited(0));
    EXPECT_TRUE(tool.output().find("[detached from node 1]") != std::string::npos);
    auto mode = tool.current_mode();
    ASSERT_TRUE(mode);
    EXPECT_TRUE(same_mode(*mode, tool.initial_mode()));

    node.caller.send("bye\r");
    ASSERT_TRUE(node.caller.wait_for("Come back soon"));
    EXPECT_EQ(node.caller.wait_exit(), exit_status::exited(0));
    auto log = sys.callers_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(callers_reason(log[0]), "BYE") << log[0];
    // The socket went with the run.
    EXPECT_EQ(fs::symlink_status(node_socket(sys, 1)).type(), fs::file_type::not_found);
}

TEST(console_attach, lists_the_nodes_and_who_is_on) {
    sample_system sys;
    sys.add_static_line("nodes: 2");
    handed_over_node node(sys, {"online", "38400", "carol"});
    ASSERT_TRUE(node.caller.wait_for(command_prompt));

    pty_session list(console_tool(sys, {}));
    EXPECT_EQ(list.wait_exit(), exit_status::exited(0));
    EXPECT_NE(list.output().find("node 1: "), std::string::npos) << list.output();
    EXPECT_NE(list.output().find("carol"), std::string::npos) << list.output();
    EXPECT_NE(list.output().find("node 2: free"), std::string::npos) << list.output();

    // Asking for a list is no attachment: the call goes on as before.
    node.caller.send("bye\r");
    EXPECT_EQ(node.caller.wait_exit(), exit_status::exited(0));
    // With nobody on, the nodes are free.
    pty_session after(console_tool(sys, {}));
    EXPECT_EQ(after.wait_exit(), exit_status::exited(0));
    EXPECT_NE(after.output().find("node 1: free"), std::string::npos) << after.output();
}

TEST(console_attach, a_node_that_is_not_running_cannot_be_watched) {
    sample_system sys;
    pty_session tool(console_tool(sys, {"1"}));
    EXPECT_EQ(tool.wait_exit(), exit_status::exited(1));
    EXPECT_NE(tool.output().find("node 1 is not running"), std::string::npos) << tool.output();
    auto mode = tool.current_mode();
    ASSERT_TRUE(mode);
    EXPECT_TRUE(same_mode(*mode, tool.initial_mode()));
}

// A node killed outright leaves its socket; the next node of that number takes its place.
TEST(console_attach, the_next_node_replaces_the_socket_a_killed_one_left) {
    sample_system sys;
    {
        handed_over_node first(sys, {"online", "38400", "bob"});
        ASSERT_TRUE(first.caller.wait_for(command_prompt));
        first.caller.send_signal(SIGKILL);
        (void)first.caller.wait_exit();
    }
    ASSERT_EQ(fs::symlink_status(node_socket(sys, 1)).type(), fs::file_type::socket);
    handed_over_node second(sys, {"online", "38400", "carol"});
    ASSERT_TRUE(second.caller.wait_for(command_prompt));
    pty_session tool(console_tool(sys, {"1"}));
    ASSERT_TRUE(tool.wait_for("carol"));
    tool.send(detach_keys);
    EXPECT_EQ(tool.wait_exit(), exit_status::exited(0));
    EXPECT_EQ(read_file(sys.scratch("console")).find("cannot be attached"), std::string::npos);
}

// Ctrl-] n goes from one node to the next running one.
TEST(console_attach, moves_on_to_the_next_node) {
    sample_system sys;
    // Two nodes of different numbers: the second gets its own static file naming device 3.
    handed_over_node one(sys, {"online", "38400", "bob"});
    ASSERT_TRUE(one.caller.wait_for(command_prompt));
    std::string text = sys.read("static");
    sys.write("static3", text + "device: 3\n");
    program p = sys.kestle({"online", "38400", "carol"});
    p.env = {{"KESTLE", (sys.root() / "static3").string()}};
    pty_session three(p, pty_options().stderr_into_file(sys.scratch("console3").string()));
    ASSERT_TRUE(three.wait_for(command_prompt));

    pty_session tool(console_tool(sys, {"1"}));
    ASSERT_TRUE(tool.wait_for("bob (bob)"));
    tool.send(
        "\x1d"
        "n");
    ASSERT_TRUE(tool.wait_for("carol (carol)"));
    three.send("time\r");
    ASSERT_TRUE(tool.wait_for_count("time\r\n", 1));
    tool.send(
        "\x1d"
        "n");  // round to the first again
    ASSERT_TRUE(tool.wait_for_count("bob (bob)", 2));
    tool.send(detach_keys);
    EXPECT_EQ(tool.wait_exit(), exit_status::exited(0));
}

// The tool stopped by a signal puts its terminal back; killed outright, it still leaves the
// call alone.
TEST(console_attach, the_tool_ends_on_a_signal_and_the_call_goes_on) {
    sample_system sys;
    handed_over_node node(sys, {"online", "38400", "bob"});
    ASSERT_TRUE(node.caller.wait_for_next(command_prompt));
    for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(sig);
        pty_session tool(console_tool(sys, {"1"}));
        ASSERT_TRUE(tool.wait_for("bob (bob)"));
        tool.send_signal(sig);
        exit_status end = tool.wait_exit();
        if (sig == SIGKILL) {
            EXPECT_EQ(end, exit_status::signalled(SIGKILL));
        } else {
            EXPECT_EQ(end, exit_status::exited(0));
            auto mode = tool.current_mode();
            ASSERT_TRUE(mode);
            EXPECT_TRUE(same_mode(*mode, tool.initial_mode()));
        }
        node.caller.send("time\r");
        ASSERT_TRUE(node.caller.wait_for_next(command_prompt));
    }
    node.caller.send("bye\r");
    EXPECT_EQ(node.caller.wait_exit(), exit_status::exited(0));
}

// However the run ends, its socket goes with it.
TEST(console_attach, the_socket_goes_however_the_run_ends) {
    struct ending_case {
        const char* name;
        void (*end)(pty_session&);
    };
    const ending_case cases[] = {
        {"bye", [](pty_session& s) { s.send("bye\r"); }},
        {"the caller hangs up", [](pty_session& s) { s.close_master(); }},
        {"SIGTERM from the program that owns the line",
         [](pty_session& s) { s.send_signal(SIGTERM); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sample_system sys;
        handed_over_node node(sys, {"online", "38400", "bob"});
        ASSERT_TRUE(node.caller.wait_for(command_prompt));
        // A viewer attached at the end changes nothing.
        pty_session tool(console_tool(sys, {"1"}));
        ASSERT_TRUE(tool.wait_for("bob (bob)"));
        c.end(node.caller);
        EXPECT_EQ(node.caller.wait_exit().how, exit_status::kind::exited);
        EXPECT_EQ(fs::symlink_status(node_socket(sys, 1)).type(), fs::file_type::not_found);
        ASSERT_TRUE(tool.wait_for("[node 1 closed the connection]"));
        EXPECT_EQ(tool.wait_exit(), exit_status::exited(0));
    }
}

// A file that is not a socket where the socket goes is left alone: the console stays detached,
// says why, and the call is served all the same.
TEST(console_attach, a_file_in_the_way_leaves_the_console_detached) {
    sample_system sys;
    sys.write("kestle/system/node1.sock", "not a socket\n");
    handed_over_node node(sys, {"online", "38400", "bob"});
    ASSERT_TRUE(node.caller.wait_for(command_prompt));
    node.caller.send("bye\r");
    EXPECT_EQ(node.caller.wait_exit(), exit_status::exited(0));
    EXPECT_EQ(sys.read("kestle/system/node1.sock"), "not a socket\n");
    std::string console = read_file(sys.scratch("console"));
    EXPECT_NE(console.find("kestle -- the console cannot be attached: bind "), std::string::npos)
        << console;
    EXPECT_NE(console.find("node1.sock: File exists"), std::string::npos) << console;
}

// Depends on the console function keys (chat, End, Alt-H): fails until they are in.
// The sysop's keys through the tool: chat both ways, the time extension, the hang-up box.
TEST(console_attach, console_keys_reach_the_call_through_the_tool) {
    sample_system sys;
    handed_over_node node(sys, {"online", "38400", "limit", "12", "bob"});
    ASSERT_TRUE(node.caller.wait_for(command_prompt));
    pty_session tool(console_tool(sys, {"1"}));
    ASSERT_TRUE(tool.wait_for("bob (bob)"));

    // End with 12 minutes left: 15 more.
    tool.send("\x1b[F");
    ASSERT_TRUE(node.caller.wait_for("TIME EXTENDED, you have 27 minutes left"));

    // Alt-C opens the chat; what either side types reaches the other.
    tool.send(
        "\x1b"
        "c");
    ASSERT_TRUE(tool.wait_for("[chat mode entered - ALT-C to exit]"));
    tool.send("hello from the sysop");
    ASSERT_TRUE(node.caller.wait_for("hello from the sysop"));
    node.caller.send("hello from bob");
    ASSERT_TRUE(tool.wait_for("hello from bob"));
    tool.send(
        "\x1b"
        "c");
    ASSERT_TRUE(tool.wait_for("[chat mode exited]"));

    // Alt-H asks in a box, and Y hangs up: the node ends, and the tool with it.
    tool.send("\x1bh");
    ASSERT_TRUE(tool.wait_for("Disconnect"));
    ASSERT_TRUE(tool.wait_for("Hang-up? "));
    tool.send("y");
    (void)node.caller.wait_exit();
    ASSERT_TRUE(tool.wait_for("[node 1 closed the connection]"));
    EXPECT_EQ(tool.wait_exit(), exit_status::exited(0));
}

// A sysop who goes away while his key's box waits for an answer has said nothing: the box goes,
// and the call goes on.
TEST(console_attach, detaching_while_a_box_waits_leaves_the_call) {
    sample_system sys;
    handed_over_node node(sys, {"online", "38400", "bob"});
    ASSERT_TRUE(node.caller.wait_for(command_prompt));
    pty_session tool(console_tool(sys, {"1"}));
    ASSERT_TRUE(tool.wait_for("bob (bob)"));
    tool.send("\x1bh");
    ASSERT_TRUE(tool.wait_for("Hang-up? "));
    tool.send(detach_keys);
    EXPECT_EQ(tool.wait_exit(), exit_status::exited(0));

    node.caller.send("time\r");
    ASSERT_TRUE(node.caller.wait_for_next(command_prompt));
    node.caller.send("bye\r");
    ASSERT_TRUE(node.caller.wait_for("Come back soon"));
    EXPECT_EQ(node.caller.wait_exit(), exit_status::exited(0));
    auto log = sys.callers_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(callers_reason(log[0]), "BYE") << log[0];
}

}  // namespace
}  // namespace kestle::testing
