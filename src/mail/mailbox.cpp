// The mailbox reader: m, mail and sysmail, the listing of letters, the reader's commands, the
// folders (list, exists, go to, move), and the mail announcement after login.
#include "mail/mailbox.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "accounts/admin.h"
#include "config/line_split.h"
#include "config/text.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/input.h"
#include "core/logs.h"
#include "core/output.h"
#include "core/time_limits.h"
#include "mail/addresses.h"
#include "mail/context.h"
#include "mail/sending.h"
#include "messages/folder.h"
#include "messages/headers.h"
#include "shell/commands.h"
#include "shell/file_names.h"
#include "shell/text_display.h"
#include "system/platform/directory.h"
#include "system/platform/files.h"

namespace kestle::mail {
namespace {

// A folder of 40 letters listed from its tail starts after letter 25 and shows 26 to 40. Smaller
// folders are shown whole.
inline constexpr std::int32_t listing_size = 15;
// Folder and owner names are cut to this many characters in the file names.
inline constexpr std::size_t folder_name_limit = 8;

// Gives an empty name when no user is logged on. read_folder returns 0 at once for an empty owner,
// so no folder is opened on that name.
std::string current_user_name(const context& n) {
    const users::user_record* u = n.user();
    return u ? u->name : std::string();
}

// False when no user is logged on. The purge question and the saved letter count in leave_reader
// depend on this, so a sysop reading the system mailbox does not change his own count with it.
bool is_current_user(const context& n, std::string_view owner) {
    const users::user_record* u = n.user();
    return u && config::same_word(u->name, owner);
}

bool is_mailbox(std::string_view folder) {
    return config::same_word(folder, "mailbox");
}

// Returns a copy, not a view: the callers trim the input line and then prompt again, which puts
// other text into the same input fields.
std::string trimmed(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size() && config::is_word_separator(s[b]))
        ++b;
    std::size_t e = s.size();
    while (e > b && config::is_word_separator(s[e - 1]))
        --e;
    return std::string(s.substr(b, e - b));
}

// Cuts after trimming, so " work old" gives "work". A blank argument gives an empty string, which
// move takes as a request to ask for the folder.
std::string first_word(std::string_view s) {
    std::string t = trimmed(s);
    std::size_t e = 0;
    while (e < t.size() && !config::is_word_separator(t[e]))
        ++e;
    return t.substr(0, e);
}

// Whether a name a caller gives for a folder can be one: it becomes a file name in the owner's
// home directory, so it names no other directory (no "/", "\\", "."), no pattern ("*"), no
// address ("@"), holds no control byte, and is no longer than the file name keeps (a longer
// one would silently be another folder's name).
bool legal_folder_name(std::string_view name) {
    // "ab" and an eight-letter name pass, while "a" and a nine-letter name do not. The lower bound
    // agrees with the folder prompts, which take a line of fewer than two characters as no name.
    return name.size() >= 2 && name.size() <= folder_name_limit &&
           name.find_first_of("./\\*@") == std::string_view::npos && !config::has_control(name);
}

// The line the caller typed, upper-cased, for the answers told apart by their first letters.
bool answer_begins(const context& n, std::string_view with) {
    // Only as many characters as the prefix has are compared, so "forward bob" begins with "FOR"
    // but "fo" does not. The prefix must be given in capitals.
    return config::upper_case(std::string_view(n.in.line_buffer).substr(0, with.size())) == with;
}

std::string folder_date(const context& n, std::int64_t modified) {
    // A folder whose data file is missing has no time: the column stays blank.
    if (modified == 0) return {};
    return core::date_text(n, 0, modified + n.clock_offset);
}

// Chooses a folder as G does after its list: true when one was chosen (and is now current).
bool ask_for_folder(context& n, std::string_view owner) {
    // Two things end the loop: a folder that exists, or a line shorter than two characters.
    for (;;) {
        core::prompt_and_read(n, "\nEnter folder name or RETURN to resume: ");
        // Tested before the length, because "?" is a single character and would otherwise count as
        // RETURN.
        if (n.in.line_words[0] == "?") {
            list_folders(n, owner);
            continue;
        }
        if (n.in.line_length < 2) return false;
        std::string name = config::lower_case(n.in.line_words[0]);
        // folder_exists does more than answer: on success it makes the folder current, which is
        // what a true result here promises. A folder without letters is refused as if it were not
        // there.
        if (folder_exists(n, owner, name)) return true;
        core::caller_printf(n, "Folder \"%s\" does not exist.\n",
                            messages::listing_text(name).c_str());
    }
}

// Reads the owner's current folder, again each time the reader leaves with a folder switch.
void read_folders(context& n, std::string_view owner) {
    // The reader returns 1 only after folder_exists has stored the new name in
    // n.mail.current_folder, so each further round opens the folder just chosen. Any other way out
    // returns 0 and ends the loop.
    while (read_folder(n, owner) == 1) {
    }
}

// The chosen folder of "m *", among the owner's folders.
void read_chosen(context& n, std::string_view owner) {
    list_folders(n, owner);
    if (ask_for_folder(n, owner)) read_folders(n, owner);
}

// The reading of one folder, from its opening to its close.
class folder_reader {
  public:
    // The owner is copied into a string, so the reader does not depend on the caller's view
    // staying valid through the whole session.
    folder_reader(context& n, std::string_view owner) : n_(n), owner_(owner) {}

    // Returns 1 when the caller chose another folder to read and 0 when reading is over. The
    // folder is closed again on both ways.
    int run();

  private:
    // What the prompt loop does after a command: ask again, or go through leave_reader, which
    // closes the folder.
    enum class next { stay, leave };

    next command();
    int leave_reader();
    std::int32_t list(std::string_view argument);
    void list_one(std::int32_t number, std::int64_t data_size, const std::string* column,
                  bool& stop);
    void show(std::int32_t number, int mode = 0);
    bool need_current();
    void flip_mark();
    void move(std::string_view argument);
    void download();
    void view_sender();
    void send_new(std::string_view argument);
    void renumber();
    // The commands that pass a letter on use the one last shown, not the one at position_, and so
    // each of them first asks need_current. A listing moves position_ without showing a letter.
    const messages::text_ref& letter() const { return n_.msg.folders.last_shown; }
    bool owner_is_caller() const { return is_current_user(n_, owner_); }

    context& n_;
    std::string owner_;
    // The folder read: G makes another current before this one is left.
    std::string folder_;
    // Open from the start of run until close_folder. It holds the marks and the number of the
    // letter last shown; marking alone takes nothing out, as the marked letters go when the folder
    // is closed.
    messages::folder f_;
    std::int32_t count_ = 0;     // the letters known to the reader (N)
    std::int32_t position_ = 0;  // the letter the reader stands on (P)
    // Set by G once another folder is current, and turned into the result 1 by leave_reader.
    bool switch_folder_ = false;
};

// Lists the folder, then alternates between prompt and command until a command says leave. The
// check for renumbering stands on both sides of the wait for input, since another node can change
// the folder at either time.
int folder_reader::run() {
    folder_ = n_.mail.current_folder;
    count_ = messages::open_folder(n_, owner_, folder_, f_);
    // An empty folder has nothing to read, so it is closed before the send loop starts, and the
    // result 0 keeps read_folders from opening it again.
    if (count_ == 0) {
        messages::close_folder(n_, f_);
        core::caller_printf(n_, "\nNo Mail.\n");
        send_loop(n_);
        return 0;
    }
    // list returns the number before the first letter it shows. With 40 letters of which 37 are
    // old it returns 37, and the prompt offers Next/38.
    position_ = list("");
    for (;;) {
        core::caller_print(n_, "\n");
        core::check_time(n_);
        if (position_ < count_) {
            core::caller_printf(n_, "Next/%ld", static_cast<long>(position_ + 1));
        } else {
            // Asked before the letters are counted: after a purge position_ belongs to the old
            // numbering, and comparing it with a new count would mean nothing.
            if (messages::renumbered(f_)) {
                renumber();
                continue;
            }
            const std::int32_t now = messages::count_messages(n_, f_);
            // At this point position_ has reached count_, so a higher number means arrivals.
            // Standing on 12 of 12 with 14 now in the folder, the next round prompts Next/13.
            if (now > position_) {
                count_ = now;
                core::caller_printf(n_, "New MAIL has arrived, %ld now in box..\n",
                                    static_cast<long>(count_));
                continue;
            }
            core::caller_printf(n_, "(DONE)");
        }
        core::prompt_and_read(n_, " Mail> ");
        // Another node purged the folder while the caller typed: the numbers the command names,
        // the letter shown and the marks are those of letters that have moved. The command is not
        // carried out; the caller sees the folder as it is now.
        if (messages::renumbered(f_)) {
            renumber();
            continue;
        }
        // Leaving goes through leave_reader so that the purge question, the deletion of marked
        // letters and the saved count are not skipped.
        if (command() == next::leave) return leave_reader();
    }
}

void folder_reader::renumber() {
    count_ = messages::count_messages(n_, f_);  // which lets the marks go
    // With no current letter, need_current refuses replies, moves and the like until a letter is
    // shown under its new number.
    f_.current = 0;
    core::caller_printf(n_,
                        "\nThe folder was changed by another node: marks cleared, letters "
                        "numbered anew.\n");
    // If the purge left nothing, position_ and count_ are both 0 and the loop goes on with the
    // (DONE) prompt.
    position_ = count_ > 0 ? list("") : 0;
}

// Carries out one command from the input fields. Letters are numbered from 1, and position_ is
// moved before the letter is shown, so it names the letter on the screen.
folder_reader::next folder_reader::command() {
    const std::string rest = trimmed(n_.in.rest_of_line);
    const char c = n_.in.first_letter;
    // A number goes straight to that letter. In a folder of 12, "5" shows letter 5, "13" is out of
    // range and "0" gets the help hint; position_ changes only in the first case.
    if (c >= '0' && c <= '9') {
        const std::int32_t number = n_.in.line_number;
        if (number >= 1 && number <= count_) {
            position_ = number;
            show(position_);
        } else if (number > count_) {
            core::caller_printf(n_, "\nMessage out of range.\n");
        } else {
            core::caller_printf(n_, "\nType ? for help.\n");
        }
        return next::stay;
    }
    switch (c) {
        case 0:
        case 'N':
            // Going on from the last letter leaves the reader, and so does an empty command, which
            // shares this case.
            if (position_ >= count_) return next::leave;
            show(++position_);
            break;
        case 'B':
            if (position_ > 1) {
                show(--position_);
            } else {
                core::caller_printf(n_, "\nAt start.\n");
            }
            break;
        case 'A':
            if (!need_current()) break;
            // Returns to the letter last shown, as a listing since then may have moved position_
            // elsewhere.
            position_ = f_.current;
            show(position_);
            break;
        case 'V':
            // Only a sysop reaches the account screen. The same "VA" from another caller falls
            // through to the plain V and shows the current letter in mode 1.
            if (n_.caller_is_sysop() && answer_begins(n_, "VA")) {
                view_sender();
            } else if (need_current()) {
                show(f_.current, 1);
            }
            break;
        case 'X':
            if (need_current()) show(f_.current, 2);
            break;
        case 'D':
            // "DO" and longer words starting with it download, while "D", "D 3" or "DEL 3" flip a
            // deletion mark.
            if (config::upper_case(n_.in.line_words[0]).starts_with("DO")) {
                download();
            } else {
                flip_mark();
            }
            break;
        case 'R':
            if (need_current()) reply(n_, rest);
            break;
        case 'F':
            if (!need_current()) break;
            // Three letters are needed to forward: "F" and "FO" reply with the letter quoted.
            if (answer_begins(n_, "FOR")) {
                forward(n_, rest, letter());
            } else {
                reply_quoted(n_, rest, letter());
            }
            break;
        case 'M':
            // "MA" and "MAIL" write a new letter; other words in M move the current one to a
            // folder.
            if (answer_begins(n_, "MA")) {
                send_new(rest);
            } else {
                move(rest);
            }
            break;
        case 'S':
            send_new(rest);
            break;
        case 'W':
            if (need_current()) write_to_file(n_, rest, "mailbox", letter());
            break;
        case 'G':
            // A name that is a folder's switches at once. Without a name, or with one that is not
            // found, the folders are listed and the caller is asked; if he declines, reading goes
            // on in this folder.
            if (!rest.empty() && folder_exists(n_, owner_, config::lower_case(first_word(rest)))) {
                switch_folder_ = true;
                return next::leave;
            }
            list_folders(n_, owner_);
            if (ask_for_folder(n_, owner_)) {
                switch_folder_ = true;
                return next::leave;
            }
            break;
        case 'L':
            // The listing also moves the reader: after "L 5" the next letter is 5, as list returns
            // 4.
            position_ = list(rest);
            break;
        case 'E':
            // The expand command of the shell, with the caller's words.
            shell::dispatch_line(n_, "expand " + rest);
            break;
        case 'C':
            core::clear_screen(n_);
            break;
        case '#':
            core::caller_printf(n_, "Mail ranges 1-%ld", static_cast<long>(count_));
            if (f_.current > 0) {
                core::caller_printf(n_, ", currently on # %ld.\n", static_cast<long>(position_));
            } else {
                core::caller_printf(n_, ".\n");
            }
            break;
        case '?':
        case 'H':
            shell::show_menu(n_, "mail");
            break;
        case ';':
            break;
        case 'Q':
            return next::leave;
        default:
            core::caller_printf(n_, "\nType ? for help.\n");
            break;
    }
    return next::stay;
}

int folder_reader::leave_reader() {
    const bool own = owner_is_caller();
    // Offered only to the owner, and only when no letter is marked: marks already made are a
    // choice of what to delete. Switching folders with G passes here too.
    if (f_.deleted == 0 && own) {
        core::prompt_and_read(n_, "Purge all letters? ");
        bool purge = n_.in.yes_answer != 0;
        // Nine letters go after one yes; ten or more need a second.
        if (purge && count_ >= 10) {
            core::prompt_and_read(n_, "Warning/CONFIRM, purge all %ld? ",
                                  static_cast<long>(count_));
            purge = n_.in.yes_answer != 0;
        }
        // Only the letters the reader knows of: one that arrived since its last count stays.
        if (purge) messages::mark_range(f_, 1, 1, count_);
    }
    // The letters that stay: those counted and not marked, or all of them when the purge could
    // not take the marked ones out.
    std::int32_t marked = 0;
    const std::int32_t counted = f_.count;
    // The marks reach only as far as capacity, so letters beyond it are not looked up and count as
    // unmarked.
    const std::int32_t upto = std::min(f_.count, f_.capacity);
    for (std::int32_t i = 1; i <= upto; ++i)
        if (f_.marks[static_cast<std::size_t>(i)]) ++marked;
    // The counts above are taken before this call, because closing ends the use of the marks.
    if (messages::close_folder(n_, f_) != 0) {
        core::caller_printf(n_, "\nThe letters marked for deletion could not be deleted.\n");
        marked = 0;
    }
    // last_mail speaks of the caller's own mailbox alone. Saving the count of another folder or
    // owner there would make old letters look new, or new ones old.
    if (own && is_mailbox(folder_) && n_.call.current_user) {
        // With 20 letters and 3 marked, 17 is saved. The field has 16 bits, so the value is held
        // at 65535 at most instead of wrapping round to a small number.
        const std::int32_t left = std::clamp<std::int32_t>(counted - marked, 0, 65535);
        users::user_record& u = *n_.call.current_user;
        u.last_mail = static_cast<std::uint16_t>(left);
        n_.up.save_user(u);
    }
    return switch_folder_ ? 1 : 0;
}

// Takes an optional number, then an optional header name or ALL. Returns the number before the
// first letter to show, which the callers store as the reader's position.
std::int32_t folder_reader::list(std::string_view argument) {
    core::caller_print(n_, "\n");
    std::string rest = trimmed(argument);
    std::int32_t number = 0;
    // "12 subject" starts at letter 12 and leaves "subject" as the name of the column.
    if (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
        number = static_cast<std::int32_t>(config::leading_number(rest));
        std::size_t at = 0;
        while (at < rest.size() && rest[at] >= '0' && rest[at] <= '9')
            ++at;
        rest = trimmed(std::string_view(rest).substr(at));
    }
    const std::string* column = nullptr;
    // A pointer is kept, not the text: list_one parses each letter's header into the shared values
    // and then reads the column through it. A name may end in a colon, which is cut off.
    if (!rest.empty()) column = messages::header_value(n_, rest.substr(0, rest.find(':')));
    // Used when the argument names no header, as with ALL. If this gives none either, column stays
    // null and the sender and subject are shown.
    if (!column && !n_.cfg.listmail.empty()) column = messages::header_value(n_, n_.cfg.listmail);

    // Held at 0 for short folders: 8 letters give 0, not -7.
    const std::int32_t last_15 = std::max<std::int32_t>(count_ - listing_size, 0);
    const std::int32_t last_mail = n_.user() ? n_.user()->last_mail : 0;
    std::int32_t start = 0;
    // A valid number wins over every other choice of start. One outside the folder is passed over,
    // and the usual rules below decide.
    if (number >= 1 && number <= count_) {
        start = number - 1;
    } else if (config::same_word(rest, "ALL")) {
        start = 0;
    } else if (!is_mailbox(folder_)) {
        start = last_15;
        core::caller_printf(n_, "[ Folder %s contains %ld letters ]\n\n", folder_.c_str(),
                            static_cast<long>(count_));
    } else if (!owner_is_caller()) {
        core::caller_printf(n_, "[ Mail for <%s@%s> ]\n\n", owner_.c_str(), n_.cfg.node.c_str());
        // Nothing is new when the saved count reaches the folder's. With 40 of 40 seen, start is
        // 25 and the heading speaks of 15 letters; a folder of one letter gets the singular.
        start = last_15;
    } else if (count_ != 0 && last_mail >= count_) {
        start = last_15;
        core::caller_printf(n_, "[ No new mail - Last ");
        if (count_ - start == 1) {
            core::caller_printf(n_, "letter");
        } else {
            core::caller_printf(n_, "%d letters", static_cast<int>(count_ - start));
        }
        core::caller_printf(n_, " shown ]\n\n");
    } else {
        if (last_mail != 0) core::caller_printf(n_, "[ type LIST ALL to see all letters ]\n\n");
        // With 12 letters and 9 seen, the list starts at letter 10. The lower of the two matters
        // for an emptied folder, where an old saved count would put the position past the end.
        start = std::min(last_mail, count_);
    }

    // The start is returned even when the files can't be opened, so the reader still has a
    // position to go on from.
    if (messages::open_for_reading(n_, f_) != 0) return start;
    platform::result<std::int64_t> size = f_.data_file.size();
    if (!size) core::log_failure(n_, "list.mail", size.error());
    const std::int64_t data_size = size ? *size : 0;
    bool stop = false;
    for (std::int32_t i = start + 1; i <= count_ && !stop; ++i)
        list_one(i, data_size, column, stop);
    messages::close_files(f_);
    // list_one turns this mode on for its output; it is set back here, after the last line, so
    // that it does not outlast the listing.
    n_.out.output_break_mode = 0;
    return start;
}

void folder_reader::list_one(std::int32_t number, std::int64_t data_size, const std::string* column,
                             bool& stop) {
    // The header values are shared by all letters. Without clearing, a letter that lacks a subject
    // would be listed with that of the letter before.
    messages::clear_headers(n_);
    std::optional<messages::folder_record> r = messages::read_record(n_, f_.index_file, number);
    if (!r) return;
    // A start outside the data file can't belong to a letter, and the index is no longer believed
    // for the letters after it: the whole listing stops.
    if (r->start > data_size || r->start < 0) {
        core::caller_printf(n_, "Folder is probably corrupt\n");
        stop = true;
        return;
    }
    // The header lines, up to the empty line that ends them or the letter's end.
    std::int64_t at = r->start;
    // Holds bytes read but not yet cut into lines. A block of 4096 bytes may end inside a line,
    // whose rest is then appended by the next read.
    std::string pending;
    bool done = false;
    char buffer[4096];
    while (!done) {
        std::size_t cut = pending.find('\n');
        if (cut == std::string::npos) {
            // At the end of the file what is left counts as a last line without a newline; when
            // nothing is left, the headers are over.
            if (at >= data_size) {
                if (pending.empty()) break;
                cut = pending.size();
            } else {
                platform::result<std::size_t> got = f_.data_file.read_at(at, buffer, sizeof buffer);
                if (!got) {
                    core::log_error(n_, "list.mail", f_.data_path, got.error().error);
                    return;
                }
                // A read of no bytes is taken as the end of the file, or the loop would ask for
                // the same place forever.
                if (*got == 0) {
                    at = data_size;
                } else {
                    at += static_cast<std::int64_t>(*got);
                    pending.append(buffer, *got);
                }
                continue;
            }
        }
        std::string line = pending.substr(0, cut);
        // The step over the newline is capped, as the last line of the file may have none.
        pending.erase(0, std::min(cut + 1, pending.size()));
        if (std::size_t cr = line.find('\r'); cr != std::string::npos) line.resize(cr);
        // A line that begins with byte 1 stops the header just as an empty one does.
        if (line.empty() || line[0] == '\1') break;
        if (line.size() > messages::stored_line_limit) line.resize(messages::stored_line_limit);
        messages::parse_header_line(n_, line);
    }
    // The capacity is compared first, since a letter beyond it has no entry in the marks.
    const bool marked = number <= f_.capacity && f_.marks[static_cast<std::size_t>(number)];
    const char mark = marked ? 'x' : '-';
    const std::string date = messages::listing_date(n_.msg.hdr[messages::header::date]);
    n_.out.output_break_mode = 1;
    int key = 0;
    if (column) {
        key = core::caller_printf(n_, "%3ld   %9.9s %c %.60s\n", static_cast<long>(number),
                                  date.c_str(), mark, messages::listing_text(*column).c_str());
    } else {
        key = core::caller_printf(
            n_, "%3ld   %9.9s %c ( %-20.20s )  %.34s\n", static_cast<long>(number), date.c_str(),
            mark, messages::listing_text(n_.msg.hdr[messages::header::from]).c_str(),
            messages::listing_text(n_.msg.hdr[messages::header::subject]).c_str());
    }
    // A nonzero result from the output call ends the listing after this line, through the flag
    // that the loop in list checks.
    if (key) stop = true;
}

void folder_reader::show(std::int32_t number, int mode) {
    // The mode is shared state, set just for this one call and put back to 0 so that the next
    // letter shown by other code appears in the normal way.
    n_.msg.hdr.display_mode = mode;
    messages::show_message(n_, f_, number);
    n_.msg.hdr.display_mode = 0;
}

// Prints the refusal itself, so callers just return or break on false.
bool folder_reader::need_current() {
    if (f_.current > 0) return true;
    core::caller_printf(n_, "\nNo Message.\n");
    return false;
}

void folder_reader::flip_mark() {
    const std::string rest = trimmed(n_.in.rest_of_line);
    std::int32_t number = 0;
    if (rest.empty()) {
        if (!need_current()) return;
        number = f_.current;
    } else {
        number = static_cast<std::int32_t>(config::leading_number(rest));
    }
    // Both limits are needed: count_ keeps to letters the caller has been told of, and capacity to
    // the entries that exist in the marks.
    if (number < 1 || number > count_ || number > f_.capacity) return;
    messages::mark_range(f_, 2, number, number);
    // Read after the call, so the message tells the letter's new state: the same command given
    // twice marks it and then unmarks it.
    if (f_.marks[static_cast<std::size_t>(number)]) {
        core::caller_printf(n_, "Message %ld marked for deletion.\n", static_cast<long>(number));
    } else {
        core::caller_printf(n_, "Message %ld UN-deleted\n", static_cast<long>(number));
    }
}

// A move is a copy into the other folder followed by a deletion mark here. The original leaves
// this folder when it is closed, and D can still take the mark off until then.
void folder_reader::move(std::string_view argument) {
    if (!need_current()) return;
    std::string name = first_word(argument);
    if (name.empty()) {
        list_folders(n_, owner_);
        core::prompt_and_read(n_, "\nEnter folder to MOVE message to: ");
        if (n_.in.line_length < 2) return;
        name = n_.in.line_words[0];
    }
    // Checked before the folder is opened, because the name becomes part of a path there.
    if (!legal_folder_name(name)) {
        core::caller_printf(n_, "Illegal folder name.\n");
        return;
    }
    if (!shell::check_filename(n_, name)) return;
    // Folder names are file names on a file system that tells cases apart: "Work" and "work"
    // are one folder, as the G command (which lower-cases) finds it.
    name = config::lower_case(name);
    messages::folder to;
    messages::open_folder(n_, owner_, name, to);
    // The paths are known once the folder has been opened, so the test stands here, ahead of the
    // append that would write to them.
    if (messages::refuse_device(n_, to.index_path) || messages::refuse_device(n_, to.data_path)) {
        messages::close_folder(n_, to);
        core::caller_printf(n_, "Illegal folder name.\n");
        return;
    }
    const int stored = messages::append_message(n_, to, letter(), 0);
    messages::close_folder(n_, to);
    // A letter that did not reach the other folder stays where it is, unmarked.
    if (stored != 0) {
        core::caller_printf(n_, "Message %ld could not be moved.\n", static_cast<long>(f_.current));
        return;
    }
    messages::mark_range(f_, 1, f_.current, f_.current);
    core::caller_printf(n_, "Message %ld moved to %s folder.\n", static_cast<long>(f_.current),
                        name.c_str());
}

// Writes the letter to a file in the caller's home, offers that for transfer, and removes it
// whether or not the caller accepts.
void folder_reader::download() {
    if (!need_current()) return;
    const users::user_record* u = n_.user();
    if (!u) return;
    // The name is the user's, cut to eight characters, and the letter's number: letter 12 of a
    // user named Alexander becomes "Alexande.12".
    const std::string file = shell::home_path(
        n_, core::format_text(64, "%.8s.%ld", u->name.c_str(), static_cast<long>(f_.current)));
    if (file.empty()) return;
    // The file is taken away again after the transfer: a file of the caller's own under that
    // name would be lost with it.
    if (platform::exists(file)) {
        core::caller_printf(n_, "%s is in the way: rename or delete it first.\n",
                            file.substr(file.rfind('/') + 1).c_str());
        return;
    }
    if (messages::append_text(n_, file, letter(), "w") != 0) return;
    n_.msg.hdr.current_article_path = file;
    // A user without a chosen protocol has 0 here, which can't be printed in the question, so X
    // stands in.
    const char protocol = u->protocol ? u->protocol : 'X';
    core::prompt_and_read(n_, "Download #%ld via %c protocol? ", static_cast<long>(f_.current),
                          protocol);
    if (n_.in.yes_answer) {
        core::send_char(n_, '\n');
        if (n_.msg.transfers.send_file)
            n_.msg.transfers.send_file(file);
        else
            core::caller_printf(n_, "Transfers are not available yet.\n");
    }
    if (platform::status s = platform::remove_file(file); !s)
        core::log_failure(n_, "download.mail", s.error());
}

void folder_reader::view_sender() {
    if (!need_current()) return;
    // The expansion leaves its result in n_.mail.recipients, replacing the list that was there.
    // The first entry is taken as the account to open.
    expand(n_, check_only, n_.msg.hdr.previous.from);
    if (n_.mail.recipients.entries.empty()) return;
    const std::string name = n_.mail.recipients.entries[0];
    if (accounts::edit_screen(n_, 'E', name) == accounts::no_such_user)
        core::caller_printf(n_, "No such user\n");
}

void folder_reader::send_new(std::string_view argument) {
    // "*" reads a folder in the send command; inside the reader it would open this folder a
    // second time, so here it asks for destinations instead.
    send_command(n_, argument == "*" ? std::string_view() : argument);
}

}  // namespace

// A "*" offers the caller's folders, any other words are destinations for a new letter, and the
// bare command reads the caller's mailbox.
void mail_command(context& n) {
    const std::string argument = trimmed(n.in.rest_of_line);
    if (argument == "*") return read_chosen_folder(n);
    if (!argument.empty()) return send_command(n, argument);
    if (!n.user()) return;
    // The current folder outlives a reading session, so without this the bare command would open
    // whatever folder G chose last.
    n.mail.current_folder = "mailbox";
    read_folders(n, current_user_name(n));
}

// Follows mail_command with "system" as the owner, and does nothing for a caller who is not sysop.
void sysmail_command(context& n) {
    if (!n.caller_is_sysop()) return;
    const std::string argument = trimmed(n.in.rest_of_line);
    n.mail.current_folder = "mailbox";
    if (argument == "*") return read_chosen(n, "system");
    if (!argument.empty()) return send_command(n, argument);
    read_folders(n, "system");
}

// Opening a folder is what counts its letters, so it is opened and closed again without reading
// any.
std::int32_t mailbox_count(context& n, std::string_view user) {
    messages::folder f;
    std::int32_t count = messages::open_folder(n, user, "mailbox", f);
    messages::close_folder(n, f);
    return count;
}

void announce_mail(context& n, std::string_view user) {
    const std::int32_t count = mailbox_count(n, user);
    if (count == 0) {
        core::caller_printf(n, "\nNo mail.\n");
        return;
    }
    core::caller_printf(n, "\n%ld mail message%s", static_cast<long>(count),
                        count == 1 ? "." : "s.");
    const users::user_record* u = n.user();
    // Only the logged-on user's record is at hand, so the new letters are told for his own mailbox
    // alone. With 12 letters and 9 seen it adds "(3 new)".
    if (u && config::same_word(u->name, user) && u->last_mail < count)
        core::caller_printf(n, " (%ld new)", static_cast<long>(count - u->last_mail));
    core::caller_printf(n, "\n");
}

// Each call builds a fresh reader, so marks and position do not carry over from one folder to the
// next. The folder read is n.mail.current_folder, which must be set beforehand.
int read_folder(context& n, std::string_view owner) {
    if (owner.empty()) return 0;
    folder_reader reader(n, owner);
    return reader.run();
}

void read_chosen_folder(context& n) {
    if (!n.user()) return;
    n.mail.current_folder = "mailbox";
    read_chosen(n, current_user_name(n));
}

void list_folders(context& n, std::string_view owner) {
    core::caller_printf(n, "\nCurrent folder is: %s\n\n", n.mail.current_folder.c_str());
    core::caller_printf(n, "Folder      Letters    Bytes      Last modified\n");
    core::caller_printf(n, "----------  ---------  ---------  ---------------------\n");
    const std::string directory =
        core::format_text(1024, "%s/%.8s", n.cfg.user.c_str(), std::string(owner).c_str());
    // An owner without a home directory gets the heading and no rows, and no failure is logged.
    if (!platform::is_directory(directory)) return;
    platform::result<platform::open_directory> d = platform::open_directory::open(directory);
    if (!d) {
        core::log_failure(n, "list.folders", d.error());
        return;
    }
    platform::result<std::vector<platform::directory_entry>> entries = d->entries();
    if (!entries) {
        core::log_failure(n, "list.folders", entries.error());
        return;
    }
    std::vector<std::string> names;
    for (const platform::directory_entry& e : *entries) {
        // The length test drops a file named just ".i", which would leave an empty folder name.
        if (e.name.size() <= 2 || !e.name.ends_with(".i")) continue;
        // Only plain files are folders' indexes: a directory or a device of that name is not.
        platform::file_kind kind = e.kind;
        if (!e.kind_known || e.link) {
            platform::result<platform::file_status> st = d->status_of_entry(e.name);
            // An entry whose status can't be had counts as missing and is left out, without
            // spoiling the rest of the list.
            kind = st ? st->kind : platform::file_kind::missing;
        }
        if (kind == platform::file_kind::regular) names.push_back(e.name);
    }
    // A directory gives its entries in no promised order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // Opened by its own path: the name is exactly the file's, however long it is.
        messages::folder f;
        // "work.i" becomes "<directory>/work": the two characters of the ending are dropped.
        const std::string prefix = directory + "/" + name.substr(0, name.size() - 2);
        const std::int32_t count = messages::open_folder(n, "", prefix, f);
        // Taken while the folder is still open, since the row is printed after it is closed.
        const messages::folder_probe probe = messages::folder_size_probe(f);
        messages::close_folder(n, f);
        const std::string shown = messages::listing_text(name.substr(0, name.find('.')));
        core::caller_printf(n, "%-10.10s  %-9ld  %-9ld  %s\n", shown.c_str(),
                            static_cast<long>(count), static_cast<long>(probe.size),
                            folder_date(n, probe.modified).c_str());
    }
}

bool folder_exists(context& n, std::string_view owner, std::string_view name) {
    // A name that could not be a folder's names none: it is never opened.
    if (!legal_folder_name(name)) return false;
    messages::folder f;
    // Existence is judged by the letters: a folder that opens with none counts as absent, and the
    // current folder then stays what it was.
    const std::int32_t count = messages::open_folder(n, owner, name, f);
    messages::close_folder(n, f);
    if (count < 1) return false;
    n.mail.current_folder = std::string(name);
    return true;
}

}  // namespace kestle::mail
