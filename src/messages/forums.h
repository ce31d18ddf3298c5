// The forum table of the run: the sets read from the forum configuration files at start-up,
// the current set and forum, selection by name and the access check.
#pragma once

#include <string_view>
#include <vector>

#include "config/forum_file.h"

namespace kestle::messages {

struct context;
struct news_ops;

struct forum_state {
    std::vector<config::forum_set> sets;  // in the order of the forums setting
    int current_set = -1;                 // none until a forum is first selected
    int current_forum = -1;               // within the current set
    const news_ops* ops = nullptr;        // the news operations of the current forum
    std::int32_t current_article = 0;

    config::forum_entry* current();
    const config::forum_entry* current() const;
};

// Where a forum sits in the table: its set and its place in the set (-1 for none).
struct forum_place {
    int set = -1;
    int forum = -1;
};

// Start-up: loads every file of the forums setting; a fault stops the run with its message.
// An empty general setting takes the name of the first forum of the table.
void load_forums(context& n);
// 1 when a forum of that name or alias is selected and its news source opened, else 0.
int select_forum(context& n, std::string_view name);
// The first forum whose name or alias is that name (case ignored), or none.
forum_place find_forum(const forum_state& s, std::string_view name);
// Makes the forum at that place current, installs and opens its news source and fetches its
// range: 1, or 0 when the source did not open (the forum stays current).
int enter_forum(context& n, forum_place at);
// The current forum's place; and going back to a place taken earlier (none: no forum current).
forum_place current_place(const forum_state& s);
void return_to(context& n, forum_place at);
// Where reading starts in a forum: after last_read when it lies within low .. high, else before
// the first article, which a joined forum records as its last_read.
std::int32_t start_position(config::forum_entry& f);
// 1 when the caller may use the current forum for the action ("read", "POST on"); with an
// empty action the check is silent.
int forum_access(context& n, std::string_view action);

// Walks every forum in table order.
template <class F>
void for_each_forum(forum_state& s, F&& f) {
    for (auto& set : s.sets)
        for (auto& forum : set.forums)
            f(forum);
}

}  // namespace kestle::messages
