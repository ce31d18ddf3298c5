// The unit-test node and its temporary system tree.
#include "support/test_node.h"

#include <stdexcept>

#include "config/static_file.h"
#include "core/output.h"

namespace kestle::testing {

// Builds a node over a temporary directory tree, a memory console and a fake clock, then lets a
// test change the node's state directly. The node owns these devices; the raw pointers kept beside
// it only observe them, so they are taken before ownership moves. A test starts as a local call,
// and go_remote and log_in simply overwrite the line and call fields, with no dialling or password
// step.
test_node::test_node() {
    auto console = std::make_unique<platform::memory_console>();
    auto clock = std::make_unique<platform::fake_clock>();
    console_ = console.get();
    clock_ = clock.get();
    node_ = std::make_unique<node>(std::move(clock), std::move(console));

    auto& cfg = node_->cfg;
    cfg.kestle = (root() / "kestle").string();
    cfg.user = (root() / "user").string();
    cfg.spool = (root() / "spool").string();
    cfg.node = "testnode";
    cfg.forums = {"forums"};
    config::derive_settings(cfg);
    node_->out.char_mask = cfg.charsize;
    for (const char* d : {"kestle/admin", "kestle/system", "kestle/text", "kestle/menus", "user"})
        std::filesystem::create_directories(root() / d);
    write_file(root() / "kestle/system/data", "0\n0\nnobody (nobody)\n");
    // One local board in the spool, so that a test that loads the forums has a valid table.
    write_file(root() / "kestle/system/forums",
               "general /type=LOCAL /dir=" + (root() / "spool").string() + "\n");
}

void test_node::go_remote(unsigned speed) {
    auto line = std::make_unique<platform::scripted_line>();
    platform::scripted_line* scripted = line.get();
    go_remote(std::move(line), speed);
    // Set after the call because the other overload clears line_; set before it, the pointer would
    // be lost.
    line_ = scripted;
}

void test_node::go_remote(std::unique_ptr<platform::line_port> port, unsigned speed) {
    line_ = nullptr;
    node_->line.port = std::move(port);
    node_->line.kind = 2;
    node_->line.open = true;
    node_->call.local_call = 0;
    node_->call.port_idle = 0;
    node_->call.connect_speed = speed;
}

void test_node::log_in(const std::string& name) {
    users::user_record u;
    u.name = name;
    u.identity = name;
    node_->call.current_user = u;
}

void test_node::open_echo_file() {
    echo_path_ = root() / "echo";
    auto f = platform::file::open(echo_path_.string(), platform::open_mode::append);
    if (!f) throw std::runtime_error(f.error().text());
    node_->out.echo_file = std::move(*f);
}

std::string test_node::echo_text() {
    // Pending echo must reach the file before it is read back. If open_echo_file was not called,
    // the path is empty and so is the result.
    core::flush_echo(*node_);
    return echo_path_.empty() ? std::string() : read_file(echo_path_);
}

}  // namespace kestle::testing
