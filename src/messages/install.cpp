// Plugging the messages part into the node: its commands, its escapes, its per-call resets and
// what the end of a call finishes.
#include <cstdio>

#include "messages/context.h"
#include "messages/home_editing.h"
#include "messages/join.h"
#include "shell/templates.h"

namespace kestle::messages {

namespace {

std::string number(long v) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", v);
    return text;
}

void install_escapes(context& n) {
    auto& t = n.shell.escapes;
    // The escapes of the current forum expand to nothing while no forum is current.
    auto forum = [&n, &t](char letter, auto f) {
        t.provide(letter, [&n, f]() -> shell::escape_value {
            const config::forum_entry* cur = n.msg.forums.current();
            return cur ? shell::escape_value{f(*cur)} : shell::escape_value{};
        });
    };
    forum('N', [](const config::forum_entry& f) { return f.name; });
    forum('[', [](const config::forum_entry& f) { return number(f.low); });
    forum(']', [](const config::forum_entry& f) { return number(f.high); });
    forum('=', [&n](const config::forum_entry& f) {
        std::int32_t a = n.msg.forums.current_article;
        return number(a >= f.high ? f.high : a < f.low ? f.low : a);
    });
    forum('+', [&n](const config::forum_entry& f) {
        std::int32_t a = n.msg.forums.current_article;
        return number(a < f.high ? a + 1 : f.high);
    });
    // The forum's title is itself a template; a title that holds %B does not expand it again.
    t.provide('B', [&n] {
        shell::escape_value v;
        const config::forum_entry* cur = n.msg.forums.current();
        if (!cur || n.shell.template_depth > 0) return v;
        ++n.shell.template_depth;
        shell::expand_template(n, cur->title, &v.text, shell::emit_limit);
        --n.shell.template_depth;
        return v;
    });
}

}  // namespace

void install(context& n) {
    using shell::command;
    auto& c = n.shell.commands;
    c.bind(command::read, [&n] { read_command(n); });
    c.bind(command::r, [&n] { read_command(n); });
    c.bind(command::browse, [&n] { browse_command(n); });
    c.bind(command::new_, [&n] { new_command(n); });
    c.bind(command::n, [&n] { new_command(n); });
    c.bind(command::rn, [&n] { rn_command(n); });
    c.bind(command::scan, [&n] { rn_command(n); });
    c.bind(command::post, [&n] { post_command(n); });
    c.bind(command::p, [&n] { post_command(n); });
    c.bind(command::join, [&n] { join_command(n); });
    c.bind(command::unjoin, [&n] { join_command(n); });
    c.bind(command::journal, [&n] { journal_command(n); });
    c.bind(command::j, [&n] { journal_command(n); });
    c.bind(command::plan, [&n] { plan_command(n); });
    c.bind(command::edit, [&n] { edit_command(n); });
    install_escapes(n);
    init_headers(n);
    n.up.call_reset.push_back([&n] { clear_headers(n); });
    // What one caller saved last is not the next caller's: no post of his goes out anonymous.
    n.up.call_reset.push_back([&n] {
        n.msg.posting.anonymous = false;
        n.msg.posting.sent_to_transport = false;
    });
    // Read positions belong to one caller: the next caller of the run, until a join list of
    // his own is read, starts every forum from the beginning rather than where the last one
    // left off.
    n.up.call_reset.push_back(
        [&n] { for_each_forum(n.msg.forums, [](config::forum_entry& f) { f.last_read = 0; }); });
    // Nor does the last caller's reading, or his list that could not be read, reach the next.
    n.up.call_reset.push_back([&n] {
        n.msg.reader.joined_reading = false;
        n.msg.reader.join_list_unreadable = false;
    });
    // A call that ends inside a reading command (the line lost, the idle or the time limit)
    // keeps the positions read so far, as the end of the command would have.
    n.up.call_end.push_back([&n] {
        auto& r = n.msg.reader;
        if (!r.joined_reading) return;
        save_join_list(n);
        r.joined_reading = false;
    });
}

}  // namespace kestle::messages
