// Posting: composing an article for one forum or a list of them, writing it into a forum (a
// board's spool, or the work file handed to the news transport), copies for spy forums, the
// moderated path, followups from the reader and the cancelling of an article.
#include "messages/posting.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <string>
#include <vector>

#include "config/text.h"
#include "core/channel.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/input.h"
#include "core/logs.h"
#include "core/output.h"
#include "messages/context.h"
#include "messages/editor.h"
#include "messages/news_source.h"
#include "messages/reader.h"
#include "messages/signature.h"
#include "messages/spool.h"
#include "messages/spool_index.h"
#include "shell/cookies.h"
#include "shell/file_names.h"
#include "shell/templates.h"
#include "shell/text_display.h"
#include "system/platform/files.h"
#include "users/user_record.h"

namespace kestle::messages {
namespace {

constexpr std::size_t subject_limit = 68;
constexpr std::size_t value_buffer = 88;  // what a header value holds
// How often a board's next number is found taken (by other nodes posting at the same moment)
// before the post gives up.
constexpr int number_attempts = 1000;

bool is_list_separator(char c) {
    return c == ' ' || c == '\t' || c == ',';
}

std::vector<std::string> forum_names(std::string_view list) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && is_list_separator(list[at]))
            ++at;
        std::size_t end = at;
        while (end < list.size() && !is_list_separator(list[end]))
            ++end;
        if (end > at) names.emplace_back(list.substr(at, end - at));
        at = end;
    }
    return names;
}

// The Newsgroups value of a list: its names joined by commas (a list typed with blanks and
// commas together gives no empty names).
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty()) out += ',';
        out += name;
    }
    return out;
}

bool same_place(const forum_place& a, const forum_place& b) {
    return a.set == b.set && a.forum == b.forum;
}

void back_to(context& n, const forum_place& place) {
    if (!same_place(current_place(n.msg.forums), place)) return_to(n, place);
}

// A template expanded into a header value: one line of at most what a value holds.
std::string expanded_value(context& n, std::string_view tmpl) {
    std::string out;
    shell::expand_template(n, tmpl, &out, value_buffer);
    return out.substr(0, out.find_first_of("\r\n"));
}

bool is_news(const config::forum_entry& f) {
    return f.type == config::forum_usenet || f.type == config::forum_nntp;
}

// Removes a file of the system's own that may be missing already; a failure is logged.
bool remove_if_there(context& n, std::string_view label, const std::string& path) {
    platform::status s = platform::remove_file(path);
    if (s || s.error().error == ENOENT) return true;
    core::log_failure(n, label, s.error());
    return false;
}

users::user_record* poster(context& n) {
    return n.call.current_user ? &*n.call.current_user : nullptr;
}

// The moderator's address of a forum: its mod, or for "+" the forum's name with its dots made
// dashes at the backbone.
std::string moderator_address(context& n, const config::forum_entry& f) {
    const std::string& mod = *f.mod;
    if (mod.empty() || mod[0] != '+') return mod;
    std::string name = f.name;
    std::replace(name.begin(), name.end(), '.', '-');
    return name + "@" + n.cfg.backbone;
}

// A moderated forum takes no posts: the text goes to its moderator by mail.
void moderated_path(context& n, const config::forum_entry& f, int flags) {
    bool go_on = true;
    if (shell::show_text(n, "moderate")) {
        core::prompt_and_read(n, nullptr);
        go_on = n.in.yes_answer != 0;
    }
    if (!go_on) return;
    const std::string address = moderator_address(n, f);
    clear_headers(n);
    core::caller_printf(n, "\nTo: %s\n", listing_text(address).c_str());
    auto& h = n.msg.hdr;
    if (flags & 2) h[header::subject] = h.previous.subject;
    if (!n.msg.mail.send) return mail_missing(n);
    n.msg.mail.send(address, flags);
}

}  // namespace

void mail_missing(context& n) {
    core::caller_printf(n, "Mail is not available.\n");
}

namespace {

// Writes the article of a board (or a spool copy) under the next number that is free: another
// node may have taken the number since the range was read, and its article is never written
// over. The number written, or 0 on failure.
std::int32_t publish_article(context& n, config::forum_entry& f, const text_ref& body, int mode,
                             std::int32_t number) {
    auto& s = n.msg.forums;
    for (int attempt = 0; attempt < number_attempts; ++attempt) {
        const std::string path = article_path(n, number);
        if (path.empty()) {
            core::log_error(n, "post", f.name, ENOENT);
            return 0;
        }
        int written = write_new_message(n, body, path, mode);
        if (written == 0) return number;
        if (written < 0) return 0;
        // Taken: what is there now decides the next try.
        if (s.ops) s.ops->news_range(n);
        number = std::max(number, f.high) + 1;
    }
    core::log_error(n, "post", f.name, EEXIST);
    return 0;
}

// A board keeps at most keep articles: the oldest go, never the one just written.
void trim_board(context& n, config::forum_entry& f, std::int32_t written) {
    if ((f.flags & config::forum_expire) || f.keep <= 0) return;
    while (f.high - f.low >= f.keep && f.low < written) {
        (void)remove_if_there(n, "keep", article_path(n, f.low));
        spool_index_note_article(n, f.low);
        ++f.low;
    }
}

// The work file of an article that goes to the news transport: made new in the caller's home
// directory, so that nothing planted under its name (a link to another file) is written through.
bool write_work_file(context& n, const text_ref& body, const std::string& path, int mode) {
    if (path.empty()) return false;
    if (!remove_if_there(n, "_article", path)) return false;
    int written = write_new_message(n, body, path, mode);
    if (written == 1) core::log_error(n, "_article", path, EEXIST);
    return written == 0;
}

// A spy's copy is being written for as long as this lives, also when the call ends inside it.
class spy_copy {
  public:
    explicit spy_copy(posting_state& p) : p_(p) { p_.copying_to_spy = true; }
    ~spy_copy() { p_.copying_to_spy = false; }
    spy_copy(const spy_copy&) = delete;
    spy_copy& operator=(const spy_copy&) = delete;

  private:
    posting_state& p_;
};

// What the first half of posting into a forum leaves to the second: the article is in the forum
// (or with the transport) and counted, and the caller has not been told yet.
struct delivery {
    int result = 0;
    forum_place back;              // the forum current before
    bool reselect = false;         // a newsgroup's post selects that forum again at the end
    const char* notice = nullptr;  // where the article went
    std::string spy;               // the forum that gets a copy
};

// The caller's count of posts and the call's, raised once for a posting that reached a forum. A
// call that ends in the middle of the posting (the line lost while the caller is told, say)
// has it counted all the same, in the record that the end of the call saves.
class posting_tally {
  public:
    explicit posting_tally(context& n) : n_(n), unwinding_(std::uncaught_exceptions()) {}
    ~posting_tally() {
        if (!settled_ && result_ >= 1 && std::uncaught_exceptions() > unwinding_) (void)raise();
    }
    posting_tally(const posting_tally&) = delete;
    posting_tally& operator=(const posting_tally&) = delete;

    void add(int result) { result_ += result; }
    int result() const { return result_; }
    // Counts the posting, when it reached a forum, and saves the caller's record.
    void settle() {
        settled_ = true;
        if (result_ < 1) return;
        if (users::user_record* u = raise()) n_.up.save_user(*u);
    }

  private:
    users::user_record* raise() {
        users::user_record* u = poster(n_);
        if (!u) return nullptr;
        ++u->posted;
        ++n_.call.posted_this_call;
        return u;
    }

    context& n_;
    int unwinding_;
    int result_ = 0;
    bool settled_ = false;
};

delivery deliver(context& n, std::string_view name_text);
int finish(context& n, const delivery& d);

}  // namespace

bool from_names_user(std::string_view from, std::string_view login) {
    if (login.empty()) return false;
    std::vector<std::string> addresses;
    if (from.find('<') != std::string_view::npos) {
        // Only what the angle brackets hold is an address; the names in front are not.
        for (std::size_t at = from.find('<'); at != std::string_view::npos;
             at = from.find('<', at + 1)) {
            std::size_t close = from.find('>', at);
            addresses.emplace_back(from.substr(
                at + 1, close == std::string_view::npos ? std::string_view::npos : close - at - 1));
        }
    } else {
        std::string bare;
        int depth = 0;
        for (char c : from) {
            if (c == '(') ++depth;
            if (depth == 0) bare += c;
            if (c == ')' && depth > 0) --depth;
        }
        for (const std::string& word : forum_names(bare))
            addresses.push_back(word);
    }
    for (std::string address : addresses) {
        std::size_t end = address.find_first_of("@%");
        std::string local = address.substr(0, end);
        if (std::size_t bang = local.rfind('!'); bang != std::string::npos)
            local.erase(0, bang + 1);
        local.erase(std::remove(local.begin(), local.end(), '"'), local.end());
        while (!local.empty() && (local.front() == ' ' || local.front() == '\t'))
            local.erase(0, 1);
        if (config::same_word(local, login)) return true;
    }
    return false;
}

void post_command(context& n) {
    const forum_place back = current_place(n.msg.forums);
    const std::string list = n.in.rest_of_line;
    post_article(n, list, 1);
    back_to(n, back);
}

void post_article(context& n, std::string_view list_text, int flags) {
    auto& s = n.msg.forums;
    auto& p = n.msg.posting;
    auto& h = n.msg.hdr;
    const std::vector<std::string> names = forum_names(list_text);
    users::user_record* u = poster(n);
    if (!u) return;

    // Without a list the post goes to the current forum, whose rights are checked here; named
    // forums are checked one by one below.
    if (n.in.rest_of_line.empty() || names.empty()) {
        if (!s.current() || !forum_access(n, "POST on")) return;
    }
    const int limit = n.cfg.posts[static_cast<std::size_t>(users::level_index_of(*u))];
    if (n.call.posted_this_call >= limit) {
        core::caller_printf(n, "\nYou post too much, limit of %d.\n", limit);
        return;
    }
    {
        const config::forum_entry* f = s.current();
        p.copies =
            1 + (names.empty() ? 0 : static_cast<int>(names.size()) - 1) + (f && f->spy ? 1 : 0);
    }
    int valid = 0;
    for (const std::string& name : names) {
        const config::forum_entry* f = s.current();
        if (!f || !config::same_word(f->name, name)) {
            const forum_place before = current_place(s);
            const forum_place at = find_forum(s, name);
            if (at.set < 0 || !enter_forum(n, at)) {
                back_to(n, before);
                core::caller_printf(n, "\n%s ?\n", listing_text(name).c_str());
                continue;
            }
            f = s.current();
        }
        ++valid;
        if (names.size() > 1 && (f->mod || (f->flags & config::forum_solo))) {
            core::caller_printf(n, "\nCan't crosspost into %s.\n", listing_text(name).c_str());
            return;
        }
        if (!forum_access(n, "POST on")) return;
        if (f->spy) ++p.copies;
    }
    if (!names.empty() && valid == 0) {
        core::caller_printf(n, "No valid newsgroups.\n");
        return;
    }
    p.sent_to_transport = false;
    config::forum_entry* f = s.current();
    if (!f) return;
    const std::string forum_name = f->name;

    if (f->warn) shell::show_file(n, *f->warn);
    if (flags & 2) {
        h[header::in_reply_to].clear();
        h[header::references] = h.previous.message_id;
    } else {
        clear_headers(n);
    }
    if (f->mod) {
        moderated_path(n, *f, flags);
        return;
    }
    if (h[header::subject].empty()) {
        core::prompt_and_read(n, "\nSubject: ");
        if (n.in.line_buffer.empty()) return;
        h[header::subject] = n.in.line_buffer.substr(0, typed_value_limit);
    }
    if (f->ask) ask_headers(n, *f->ask);
    if (h[header::distribution].empty() && f->dist) h[header::distribution] = *f->dist;
    const bool netnews = p.copies > 1 || f->type != config::forum_local;
    fill_default_headers(n, netnews ? &n.cfg.netnews : &n.cfg.news);

    if (run_editor(n, flags + 16) == 0) return;
    if (!p.anonymous && f->sig) add_signature(n, *f->sig);

    // Each forum's result is added up before the caller is told anything about that forum.
    posting_tally tally(n);
    if (!names.empty()) {
        h[header::newsgroups] = joined(names);
        for (const std::string& name : names) {
            const delivery d = deliver(n, name);
            tally.add(d.result);
            (void)finish(n, d);
        }
    } else {
        const delivery d = deliver(n, forum_name);
        tally.add(d.result);
        (void)finish(n, d);
    }
    if (n.msg.editor.body_in_file && !n.msg.editor.edit_work_file.empty())
        (void)remove_if_there(n, "edit", n.msg.editor.edit_work_file);

    tally.settle();
    if (tally.result() < 1) return;
    core::caller_printf(n, "Message posted.\n");
    if (n.cfg.cookie_ok < 10) {
        core::caller_printf(n, "\n");
        shell::random_cookie(n, "cookies");
    }
}

int post_to_forum(context& n, std::string_view name) {
    return finish(n, deliver(n, name));
}

namespace {

// Posting into one forum up to the moment the caller would be told: the article is written into
// the forum's spool or handed to the news transport, and the message number is taken.
delivery deliver(context& n, std::string_view name_text) {
    auto& s = n.msg.forums;
    auto& p = n.msg.posting;
    auto& h = n.msg.hdr;
    delivery d;
    const std::string name(name_text);
    const users::user_record* u = n.user();
    if (!u) return d;
    d.back = current_place(s);
    const forum_place at = find_forum(s, name);
    if (at.set < 0 || !enter_forum(n, at)) {
        back_to(n, d.back);
        return d;
    }
    config::forum_entry& f = *s.current();
    const bool board = f.type == config::forum_local;
    const bool news = is_news(f);
    const bool kept_in_spool = news && f.spy && !f.spy->empty() && (*f.spy)[0] == '+';
    const bool transported = news && !kept_in_spool;
    const std::int32_t number = f.high + 1;

    if (news) {
        if (h[header::newsgroups].empty()) h[header::newsgroups] = f.name;
        fill_default_headers(n, &n.cfg.netnews);
        if (f.type == config::forum_usenet) h[header::path] = u->name;
    }
    if (h[header::subject].size() > subject_limit) h[header::subject].resize(subject_limit);
    const std::string anonymous_from = core::format_text(128, "anonymous@%s", n.cfg.node.c_str());
    if (h[header::from].empty()) h[header::from] = expanded_value(n, n.cfg.news);

    bool anonymous = false;
    if (p.anonymous) {
        if (users::test_flag(u, users::flag::uf_anonymous) && !f.mod &&
            f.anon <= users::level_index_of(*u)) {
            anonymous = true;
        } else {
            core::prompt_and_read(n, "Can't save anonymous on %s.. Continue? ", f.name.c_str());
            if (!n.in.yes_answer) {
                back_to(n, d.back);
                return d;
            }
        }
    }
    if (anonymous) {
        h[header::from] = anonymous_from;
    } else if (h[header::from] == anonymous_from) {
        // Anonymous in a forum before this one of the list: here the article is the caller's.
        h[header::from] = expanded_value(n, news ? n.cfg.netnews : n.cfg.news);
    }

    const int mode = board && !anonymous ? 1 : 0;
    const text_ref body = editor_body(n);
    std::int32_t written = number;
    std::string work;
    if (board || kept_in_spool) {
        written = publish_article(n, f, body, mode, number);
        if (written == 0) {
            d.result = -1;
            return d;
        }
        spool_index_note_article(n, written);
    } else if (!p.sent_to_transport) {
        // The article the transport takes (once for a crosspost: its Newsgroups name them all).
        work = shell::home_path(n, "_article");
        if (!write_work_file(n, body, work, mode)) {
            back_to(n, d.back);
            d.result = -1;
            return d;
        }
    }
    if (written > f.high) f.high = written;
    if (f.low == 0) f.low = 1;

    d.result = 1;
    if (transported) {
        if (!p.sent_to_transport) {
            // From here on the run ends with queued, however the call ends: the transport runs
            // after it for whatever it was given.
            p.sent_to_transport = true;
            p.transport_took = false;
            n.call.exit_code = n.cfg.queued;
            const int r = s.ops ? s.ops->news_post(n, f.name, work) : -1;
            p.transport_took = r >= 0;
            (void)remove_if_there(n, "_article", work);
            d.result = r;
            if (r >= 0 && !(f.flags & config::forum_hush)) {
                d.notice = f.type == config::forum_usenet
                               ? "           (Queued for outgoing newsfeed)\n"
                               : "           (Article sent to the server)\n";
                d.result = 1;
            }
        } else if (!p.transport_took) {
            // The transport refused the article for a forum before this one of the crosspost:
            // it went nowhere, so this forum is no post either.
            d.result = 0;
        }
        // A spy forum gets its own copy; a copy is not copied on again, so that two forums
        // spying on each other cannot go round for ever.
        if (f.spy && !f.spy->empty() && !p.copying_to_spy) d.spy = *f.spy;
        d.reselect = true;
    }
    core::update_counter_file(n, core::take_message_number);
    if (anonymous)
        core::log_event(n, "Anonymous Post %ld on %s", static_cast<long>(written), f.name.c_str());
    if (board) trim_board(n, f, written);
    return d;
}

// The rest of posting into one forum: the caller is told where the article went, a spy forum
// gets its copy, and a newsgroup's post comes back to the forum current before.
int finish(context& n, const delivery& d) {
    if (d.notice) core::caller_printf(n, "%s", d.notice);
    if (!d.spy.empty()) {
        spy_copy copying(n.msg.posting);
        (void)post_to_forum(n, d.spy);
    }
    if (d.reselect) back_to(n, d.back);
    return d.result;
}

}  // namespace

void followup(context& n) {
    auto& s = n.msg.forums;
    auto& h = n.msg.hdr;
    const std::string argument = n.in.rest_of_line;
    const config::forum_entry* f = s.current();
    if (!f || !forum_access(n, "POST on")) return;
    const forum_place back = current_place(s);
    const previous_headers& prev = h.previous;

    if (config::same_word(prev.followup_to, "poster") ||
        config::same_word(prev.followup_to, "sender")) {
        core::prompt_and_read(n, "Send MAIL followup to author? ");
        if (n.in.yes_answer) {
            text_ref article = current_article_text(n);
            if (!n.msg.mail.reply) return mail_missing(n);
            n.msg.mail.reply(article, true);
        }
        return;
    }
    if (prev.from.empty() || prev.subject.empty() || prev.followup_to == "/dev/null") {
        core::caller_printf(n, "Can't followup.\n");
        return;
    }
    std::string destinations;
    if (!argument.empty()) {
        destinations = argument;
    } else if (!prev.followup_to.empty() && !config::same_word(prev.followup_to, f->name)) {
        const std::string to = prev.followup_to;
        core::prompt_and_read(n, "Direct followup to %s? ", listing_text(to).c_str());
        if (!n.in.yes_answer) return;
        destinations = to;
    } else {
        destinations = prev.newsgroups;
    }
    // An article that is gone (cancelled since it was shown, or not fetched from the server)
    // quotes nothing, and the editor would start from whatever text it held before.
    const text_ref article = current_article_text(n);
    if (article.path.empty() || !platform::is_regular_file(article.path)) {
        core::caller_printf(n, "Can't followup.\n");
        return;
    }
    quote_into_editor(n, article);
    if (n.msg.edit.edit_count > n.cfg.maxquote)
        core::caller_printf(n, "Message too long to followup.\n");
    else
        post_article(n, destinations, 2);
    back_to(n, back);
}

void cancel_article(context& n) {
    auto& s = n.msg.forums;
    auto& h = n.msg.hdr;
    auto& p = n.msg.posting;
    config::forum_entry* fp = s.current();
    const users::user_record* u = n.user();
    if (!fp || !u) return;
    config::forum_entry& f = *fp;
    const forum_place back = current_place(s);
    const text_ref article = current_article_text(n);
    if (article.path.empty() || !platform::is_regular_file(article.path)) return;
    read_header_block(n, article);
    if (h[header::from].empty()) return;
    const std::int32_t last_read = f.last_read;

    const std::string from = h[header::from];
    if (n.call.privilege != 9 && !from_names_user(from, u->name)) {
        core::caller_printf(n, "You are not %s, silly..\n", listing_text(from).c_str());
        return;
    }
    // The article is the one shown last, whose file is read here: in a spool its number is its
    // file's name (a listing since may have moved the current number on).
    std::int32_t number = s.current_article;
    if (f.type != config::forum_nntp) {
        std::size_t slash = article.path.rfind('/');
        std::int32_t shown = article_number(
            slash == std::string::npos ? article.path : article.path.substr(slash + 1));
        if (shown > 0) number = shown;
    }
    core::prompt_and_read(n, "\nFrom: %s\nSubject: %s\n\nCancel %ld on %s? ",
                          listing_text(from).c_str(), listing_text(h[header::subject]).c_str(),
                          static_cast<long>(number), f.name.c_str());
    if (!n.in.yes_answer) return;

    if (f.type == config::forum_local || f.type == config::forum_usenet) {
        // A board's article that stays is not cancelled; a newsgroup's copy in the spool is the
        // server's, and the cancel below reaches it even when it could not be removed here.
        if (!remove_if_there(n, "cancel", article.path) && f.type == config::forum_local) return;
        spool_index_note_article(n, number);
        if (s.ops) s.ops->news_range(n);
        h.current_article_path.clear();
        core::log_event(n, "Cancel %ld on %s", static_cast<long>(number), f.name.c_str());
        if (s.current_article > f.high) s.current_article = f.high;
    }
    if (is_news(f)) {
        const std::string id = h[header::message_id];
        h[header::control] = core::format_text(128, "cancel %s", id.c_str());
        h[header::subject] = h[header::control];
        auto& e = n.msg.edit;
        e.edit_count = 1;
        e.line(1) = core::format_text(128, "Cancelled with Kestle by <%s@%s>.", u->name.c_str(),
                                      n.cfg.node.c_str());
        n.msg.editor.body_in_file = false;
        h[header::reply_to] = expanded_value(n, n.cfg.netnews);
        h[header::message_id] = make_message_id(n);
        h[header::date] = core::date_text(n, 3, -1);
        p.sent_to_transport = false;
        // The cancel is the caller's own, whatever the last text saved was.
        const bool anonymous = p.anonymous;
        p.anonymous = false;
        (void)post_to_forum(n, "control");
        p.anonymous = anonymous;
        // The reader goes on in this forum, whatever kind of forum "control" is.
        back_to(n, back);
    }
    f.last_read = last_read;
}

}  // namespace kestle::messages
