// The reader's command processor and what its letters do: moving through the articles,
// showing one, listing a header, searching, catching up, unsubscribing, and the current article
// as a text for the commands that act on it.
#include "messages/reader_commands.h"

#include <cctype>
#include <cerrno>
#include <string>

#include "config/line_split.h"
#include "config/text.h"
#include "core/input.h"
#include "core/logs.h"
#include "core/output.h"
#include "messages/context.h"
#include "messages/join.h"
#include "messages/news_source.h"
#include "shell/commands.h"
#include "shell/templates.h"
#include "shell/text_display.h"
#include "system/platform/files.h"

namespace kestle::messages {
namespace {

// Pager keys that show_article passes back as its result. The reading loops run a letter or sign
// from this set as the next one-letter command, and let a digit start the next typed number, so
// each character here needs a meaning in run_reader_command.
constexpr std::string_view article_display_keys = "0123456789ABLNVX-=";

// The cast matters: std::isdigit is undefined for a negative char, which a typed byte above 127
// can be.
bool is_digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The length test comes first, so a word shorter than the head does not match: "CANCEL" begins
// with "CAN", while "CA" does not and is left to the plain letter C.
bool begins_with(std::string_view word, std::string_view head) {
    return word.size() >= head.size() && config::same_word(word.substr(0, head.size()), head);
}

// The fields of the command line, taken before any question the command asks replaces them.
struct command_line {
    std::string line;
    std::string first_word;
    std::string rest;
    int arg_count = -1;
    char first_letter = 0;
    std::int32_t number = 0;
};

// Splits into the shared n.in fields and copies them out at once. The values are listed in the
// member order of command_line, so a member added or moved there has to be moved here too.
command_line split_command(context& n, std::string_view text) {
    core::split_line(n, text);
    return {n.in.line_buffer, n.in.line_words[0], n.in.rest_of_line,
            n.in.arg_count,   n.in.first_letter,  n.in.line_number};
}

// Asks the source for the nearest article upwards: at 5, with 6 and 7 gone, the answer is 8.
// Neither this nor show_article assigns current_article, so the move itself relies on the source's
// calls.
int next_article(context& n, config::forum_entry& f) {
    auto& s = n.msg.forums;
    if (s.current_article >= f.high || !s.ops) return result_end_of_articles;
    std::int32_t next = s.ops->news_stat(n, s.current_article + 1, +1);
    if (next <= 0) return result_end_of_articles;
    return show_article(n, next);
}

// The mirror of next_article, searching downwards. With nothing earlier it stays in the forum and
// reports the start, where next_article ends the reading.
int previous_article(context& n, config::forum_entry& f) {
    auto& s = n.msg.forums;
    if (f.low < s.current_article && s.ops) {
        std::int32_t back = s.ops->news_stat(n, s.current_article - 1, -1);
        if (back > 0) return show_article(n, back);
    }
    core::caller_printf(n, "At start.\n");
    return result_continue;
}

// The mode has to be set before the call, and show_article puts it back to 0, so the next article
// appears in the normal display again.
int show_in_mode(context& n, int mode) {
    n.msg.hdr.display_mode = mode;
    return show_article(n, n.msg.forums.current_article);
}

// Reads a number at the front of the text (as far as its digits go) and steps over it and the
// blanks behind it.
std::int32_t take_number(std::string_view& text) {
    std::size_t i = 0;
    while (i < text.size() && is_digit(text[i]))
        ++i;
    std::int64_t v = config::leading_number(text.substr(0, i));
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    text.remove_prefix(i);
    return static_cast<std::int32_t>(v);
}

// The text is up to two numbers and a header name, all optional. "10 20 From:" lists From for 10
// to 20, "10" lists Subject from 10 to the highest, and no text lists Subject from behind the
// current article.
int list_articles(context& n, config::forum_entry& f, std::string_view text) {
    auto& s = n.msg.forums;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // Held in 64 bits: the article after the last one may lie beyond 32.
    std::int64_t start = static_cast<std::int64_t>(s.current_article) + 1;
    std::int64_t end = f.high;
    if (!text.empty() && is_digit(text.front())) {
        start = take_number(text);
        if (!text.empty() && is_digit(text.front())) end = take_number(text);
    }
    std::string name(text);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.pop_back();
    if (name.empty()) name = "Subject";
    // Cuts at the colon, so that "Subject:" as it stands in an article is accepted like "Subject".
    if (std::size_t colon = name.find(':'); colon != std::string::npos) name.resize(colon);

    // Limits the range to the forum's: with articles 5 to 40, "1 100" becomes 5 to 40. This also
    // brings start back into 32 bits before the casts below.
    if (start < f.low) start = f.low;
    if (end > f.high) end = f.high;
    // A range that ends before the first article, such as "1 3" when the lowest is 5, lists
    // nothing and says nothing.
    if (f.low > end) return result_continue;
    if (start > f.high) {
        core::caller_printf(n, "\nEnd of messages.\nType \"LIST %d\" to list everything.\n",
                            static_cast<int>(f.low));
        return result_continue;
    }
    if (!header_value(n, name)) {
        core::caller_printf(n, "Use a valid header item, such as LIST SUBJECT etc.\n");
        return result_continue;
    }
    core::send_char(n, '\n');
    // Cleared first, so that a key left from earlier paging is not taken for an answer to this
    // listing.
    n.out.last_pager_key = 0;
    if (s.ops)
        s.ops->news_list(n, name, static_cast<std::int32_t>(start), static_cast<std::int32_t>(end));
    // A digit typed at the pager starts the number of the article to read next.
    int key = n.out.last_pager_key;
    return key >= '0' && key <= '9' ? key : result_continue;
}

// Searches the headers upwards from behind the last hit. Without an argument the stored text is
// used again, so repeating the command finds the next match; a new text starts at the forum's
// first article.
int search_articles(context& n, config::forum_entry& f, const command_line& c) {
    auto& r = n.msg.reader;
    auto& s = n.msg.forums;
    if (r.search_text.empty() || c.arg_count >= 1) {
        // The argument comes from the copy in c, because the prompt below reads into the same n.in
        // fields.
        std::string text = c.arg_count >= 1 ? c.rest : std::string();
        if (text.empty()) {
            core::prompt_and_read(n, "Search for: ");
            text = n.in.line_buffer;
        }
        if (text.empty()) return result_continue;
        r.search_text = config::upper_case(text);
        // One below the lowest article, since the loop starts at the position plus one.
        r.search_position = f.low - 1;
    }
    core::caller_printf(n, "Searching for: %s\n", r.search_text.c_str());
    // begin_forum sets the position to 0 but keeps the text, so a search repeated in the next
    // forum starts here: with a lowest article of 101, 0 is raised to 100 and 101 is looked at
    // first.
    if (r.search_position < f.low - 1) r.search_position = f.low - 1;
    if (s.ops) {
        // Only the articles there are are looked at: the numbers between them are stepped over
        // by the source instead of being asked for one by one. Looking does not move the
        // reader's position.
        const std::int32_t here = s.current_article;
        // Held in 64 bits, so that stepping past an article with the highest 32-bit number does
        // not overflow.
        std::int64_t at = static_cast<std::int64_t>(r.search_position) + 1;
        while (at <= f.high) {
            std::int32_t found = s.ops->news_stat(n, static_cast<std::int32_t>(at), +1);
            s.current_article = here;
            // An answer below the number asked for would send the loop backwards and could keep it
            // going forever, so it ends the search like no answer.
            if (found <= 0 || found < at || found > f.high) break;
            // The peek has to come first: headers_contain is given no article number and tests the
            // headers loaded for this one.
            s.ops->news_peek(n, found);
            if (headers_contain(n, r.search_text)) {
                r.search_position = found;
                s.current_article = found;
                return show_article(n, found);
            }
            at = static_cast<std::int64_t>(found) + 1;
        }
    }
    core::caller_printf(n, "Not found.\n");
    // Forgetting the text makes the next search without an argument ask for a new one.
    r.search_text.clear();
    return result_continue;
}

int catch_up(context& n, config::forum_entry& f) {
    core::prompt_and_read(n, "Catch up ALL MESSAGES on %s? ", f.name.c_str());
    if (!n.in.yes_answer) return result_continue;
    n.msg.forums.current_article = f.high;
    // A last_read of -1 marks a forum that is not joined. Writing the highest number over it would
    // join the forum, since move_to_next_forum takes any value from 0 up as wanted.
    if (n.msg.reader.joined && f.last_read >= 0) f.last_read = f.high;
    return result_next_forum;
}

int unsubscribe(context& n, config::forum_entry& f) {
    core::prompt_and_read(n, "Unsubscribe to %s? ", f.name.c_str());
    if (!n.in.yes_answer) return result_continue;
    // Takes the forum out of the joined walk at once; the list is written by save_join_list when
    // the walk ends.
    f.last_read = -1;
    return result_next_forum;
}

void download(context& n) {
    // The article is fetched before the question, so the caller is not asked about one that cannot
    // be sent.
    text_ref article = current_article_text(n);
    // The path of an article that was not there names no file: there is nothing to send.
    if (article.path.empty() || !platform::is_regular_file(article.path)) return;
    const users::user_record* u = n.user();
    // X is named when there is no user record or it holds no protocol. The letter serves the
    // question alone; send_file gets just the path.
    char protocol = u && u->protocol ? u->protocol : 'X';
    core::prompt_and_read(n, "Download #%ld via %c protocol? ",
                          static_cast<long>(n.msg.forums.current_article), protocol);
    if (!n.in.yes_answer) return;
    core::send_char(n, '\n');
    if (n.msg.transfers.send_file)
        n.msg.transfers.send_file(article.path);
    else
        core::caller_printf(n, "Transfers are not available yet.\n");
}

// The commands that hand the article to mail.
void forward_article(context& n, std::string_view destination) {
    // A failed fetch shows as an empty path in the reference, which is handed to mail as it is,
    // here and in the two functions below.
    text_ref article = current_article_text(n);
    if (!n.msg.mail.forward) return mail_missing(n);
    n.msg.mail.forward(destination, article);
}
void reply_by_mail(context& n) {
    text_ref article = current_article_text(n);
    if (!n.msg.mail.reply) return mail_missing(n);
    n.msg.mail.reply(article, false);
}
void write_to_file(context& n, std::string_view name) {
    text_ref article = current_article_text(n);
    if (!n.msg.mail.write_to_file) return mail_missing(n);
    n.msg.mail.write_to_file(name, article);
}

}  // namespace

// The range test keeps the cast from folding a larger code onto a listed key: 321 would otherwise
// become 65, the letter A.
bool is_article_display_key(int key) {
    return key > 0 && key < 128 &&
           article_display_keys.find(static_cast<char>(key)) != std::string_view::npos;
}

int show_article(context& n, std::int32_t number) {
    auto& s = n.msg.forums;
    config::forum_entry* f = s.current();
    if (!f) return result_continue;
    ++n.msg.reader.messages_read;
    // Moves the mark upwards and leaves forums that are not joined alone: with 40 as the last
    // read, showing 35 keeps 40 and showing 42 makes it 42. It happens before the read, so an
    // unavailable article is passed as well.
    if (f->last_read >= 0 && f->last_read < number) f->last_read = number;
    if (n.out.ansi_terminal) core::clear_screen(n);
    core::caller_printf(n, "\nPost: %ld of %ld\n", static_cast<long>(number),
                        static_cast<long>(f->high));
    n.out.last_pager_key = 0;
    if (!s.ops || !s.ops->news_read(n, number, nullptr))
        core::caller_printf(n, "Article %ld is not available.\n", static_cast<long>(number));
    // A special display lasts for one article, also one that was not there.
    n.msg.hdr.display_mode = 0;
    int key = n.out.last_pager_key;
    return is_article_display_key(key) ? key : result_continue;
}

text_ref current_article_text(context& n) {
    auto& s = n.msg.forums;
    const config::forum_entry* f = s.current();
    if (f && f->type == config::forum_nntp && s.ops) {
        // A server's article is fetched into a work file of the caller's first. The article
        // fetched before is gone first, so that a fetch that fails leaves no other article in
        // its place.
        std::string& current = n.msg.hdr.current_article_path;
        // Cleared before anything can fail; each early return below then leaves no path to an
        // older article.
        current.clear();
        std::string work = home_file(n, "_message");
        if (work.empty()) return {1, {}, 0, 0};
        if (platform::status gone = platform::remove_file(work);
            !gone && gone.error().error != ENOENT) {
            core::log_failure(n, "_message", gone.error());
            return {1, {}, 0, 0};
        }
        if (!s.ops->news_read(n, s.current_article, &work)) return {1, {}, 0, 0};
        current = work;
    }
    const std::string& path = n.msg.hdr.current_article_path;
    if (path.empty()) return {1, {}, 0, 0};
    // A size that cannot be read counts as 0 and the path is still returned, so a path here does
    // not prove that the file exists.
    platform::result<std::int64_t> size = platform::file_size(path);
    return {1, path, 0, static_cast<long>(size.value_or(0))};
}

// Runs one command line, or one key passed on as a line. The result is a result_ code or a pager
// key, which the caller runs as the next command.
int run_reader_command(context& n, std::string_view text) {
    config::forum_entry* fp = n.msg.forums.current();
    if (!fp) return result_next_forum;
    config::forum_entry& f = *fp;
    auto& s = n.msg.forums;
    const command_line c = split_command(n, text);
    // A number goes to that article before any letter is looked at.
    if (c.number != 0) {
        if (c.number >= f.low && c.number <= f.high) {
            s.current_article = c.number;
            return show_article(n, c.number);
        }
        core::caller_printf(n, "Message out of range.\n");
        return result_continue;
    }
    switch (c.first_letter) {
        case 0:
        case 'N':
            return next_article(n, f);
        case ' ':
        case ';':
        case 'K':
            return result_continue;
        case 'A':
            return show_article(n, s.current_article);
        case '-':
        case 'B':
            return previous_article(n, f);
        case 'V':
            return show_in_mode(n, 1);
        case 'X':
            return show_in_mode(n, 2);
        case 'L':
        case '=':
            return list_articles(n, f, c.rest);
        case '/':
        case 'S':
            return search_articles(n, f, c);
        case 'C':
            // Cancel and catch up share the letter C, so the longer word has to be tested first;
            // likewise FOR before the followup under F.
            if (begins_with(c.first_word, "CAN")) {
                cancel_article(n);
                // f refers to the table entry itself, so this sees the range after the cancel: a
                // forum left without articles is moved on from.
                return f.high == 0 ? result_next_forum : result_continue;
            }
            return catch_up(n, f);
        case 'U':
            return unsubscribe(n, f);
        case 'D':
            download(n);
            return result_continue;
        case 'F':
            if (begins_with(c.first_word, "FOR"))
                forward_article(n, c.rest);
            else
                followup(n);
            return result_continue;
        case 'M':
            reply_by_mail(n);
            return result_continue;
        case 'W':
            write_to_file(n, c.rest);
            return result_continue;
        case 'P':
            // A post in the current forum: whatever follows the letter names no other.
            post_article(n, {}, 1);
            return result_continue;
        case 'Q':
            // Ends the whole walk in the line style, while article_prompt turns it into moving on
            // to the next forum.
            return result_stop_all;
        case '+':
            core::caller_printf(n, "No +!\n");
            return result_next_forum;
        case '#':
            shell::expand_template(n, "%N: ranges %[-%], Next/%+%|", nullptr, 0);
            return result_continue;
        case '!':
            shell::dispatch_line(n, "shell");
            return result_continue;
        case '?':
        case 'H':
            shell::show_menu(n, "scan");
            return result_continue;
        default:
            core::caller_printf(n, "Type ? for menu\n");
            return result_continue;
    }
}

}  // namespace kestle::messages
