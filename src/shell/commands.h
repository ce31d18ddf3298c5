// The command table and the dispatcher: every line typed at the main prompt or read from the
// caller's own start-up file comes here. The shell owns the rows; each part binds its handlers
// to the rows it serves, by the row's identity.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace kestle::shell {

struct context;

// Every row of the command table, in its order (a synonym is a row of its own).
enum class command : std::uint8_t {
    blank,
    hash,
    semicolon,
    admin,
    baud,
    browse,
    bye,
    c,
    cd,
    chat,
    clear,
    cookie,
    date,
    delete_,
    dir,
    echo,
    edit,
    events,
    exit,
    expand,
    f,
    feedback,
    finger,
    files,
    h,
    help,
    home,
    info,
    j,
    join,
    journal,
    l,
    list,
    login,
    logoff,
    logout,
    m,
    mail,
    memory,
    n,
    new_,
    node,
    off,
    oreo,
    p,
    page,
    path,
    plan,
    poof,
    post,
    prefs,
    prompt,
    r,
    read,
    rename,
    rn,
    scan,
    shell,
    show,
    status,
    sysmail,
    tail,
    term,
    time,
    type,
    u,
    unjoin,
    users,
    validate,
    version,
    welcome,
    menu,
    forums,
    count  // not a row: how many rows there are
};
inline constexpr std::size_t command_count = static_cast<std::size_t>(command::count);

using builtin_handler = void (*)(context&);

struct command_entry {
    command id;
    std::string_view name;
    builtin_handler handler;  // the shell's own; null for a row that a part handles
    const char* later;        // for those: what the command is, told while no part handles it
};

std::span<const command_entry, command_count> command_table();

// The handlers the parts give the rows, and the rows the disable list takes away.
class command_bindings {
  public:
    // Binds a part's handler to a row. Fails loudly (std::logic_error) for a row outside the
    // table, a row the shell handles itself, or one that has a handler already.
    void bind(command row, std::function<void()> handler);
    // The part's handler of a row, or null.
    const std::function<void()>* handler(command row) const;
    void disable(command row) { disabled_.set(index(row)); }
    bool disabled(command row) const { return disabled_.test(index(row)); }

  private:
    static std::size_t index(command row);
    std::array<std::function<void()>, command_count> handlers_;
    std::bitset<command_count> disabled_;
};

// How a command word matches the table.
struct command_match {
    enum class kind { row, ambiguous, none } what;
    int row = -1;
};
// Exact name first, else a unique start of a name; disabled rows never match.
command_match match_command(const context& n, std::string_view word);

void dispatch_line(context& n, std::string_view text);
void command_error(context& n, std::string_view tmpl);
// Marks the rows named by the disable list (synonyms are rows of their own and stay).
void disable_commands(context& n);

// Gives the call core the shell's templates and texts, and the shell's escapes their values.
void install(context& n);

}  // namespace kestle::shell
