// The unit-test node and its temporary system tree.
#include "support/test_node.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "config/static_file.h"

namespace kestle::testing {

temp_dir::temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestle-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_dir::~temp_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
    write_file(root() / "kestle/system/forums", "general\n");
}

void test_node::go_remote(unsigned speed) {
    auto line = std::make_unique<platform::scripted_line>();
    platform::scripted_line* scripted = line.get();
    go_remote(std::move(line), speed);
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
    accounts::user_record u;
    u.name = name;
    u.identity = name;
    node_->call.current_user = u;
}

void test_node::open_echo_file() {
    echo_path_ = root() / "echo";
    std::FILE* f = std::fopen(echo_path_.c_str(), "w");
    if (!f) throw std::runtime_error("cannot open the echo file");
    if (node_->out.echo_file) std::fclose(node_->out.echo_file);
    node_->out.echo_file = f;
}

std::string test_node::echo_text() {
    if (node_->out.echo_file) std::fflush(node_->out.echo_file);
    return echo_path_.empty() ? std::string() : read_file(echo_path_);
}

}  // namespace kestle::testing
