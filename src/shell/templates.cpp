// The template expander and its escapes.
#include "shell/templates.h"

#include <cctype>
#include <cstdarg>
#include <filesystem>

#include "core/dates.h"
#include "core/format.h"
#include "core/node.h"
#include "core/output.h"
#include "core/time_limits.h"

namespace kestle::shell {
namespace {

class expansion {
  public:
    expansion(node& n, std::string* out, std::size_t limit) : n_(n), out_(out), limit_(limit) {
        if (out_) out_->clear();
    }

    void put(char c) {
        if (out_) {
            if (limit_ == 0 || out_->size() + 1 < limit_) out_->push_back(c);
        } else {
            key_ = core::send_char(n_, static_cast<unsigned char>(c));
        }
    }
    void text(std::string_view s) {
        if (s.size() >= emit_limit) s = s.substr(0, emit_limit - 1);
        for (char c : s)
            put(c);
    }
    void number(long v) { text(core::format_text(emit_limit, "%ld", v)); }
    void unsigned_number(unsigned long v) { text(core::format_text(emit_limit, "%lu", v)); }
    int key() const { return key_; }

  private:
    node& n_;
    std::string* out_;
    std::size_t limit_;
    int key_ = 0;
};

void put_text(node& n, std::string* out, std::size_t limit, std::string_view s, int& key) {
    for (char c : s) {
        if (out) {
            if (limit == 0 || out->size() + 1 < limit) out->push_back(c);
        } else {
            key = core::send_char(n, static_cast<unsigned char>(c));
        }
    }
}

std::string current_directory() {
    std::error_code ec;
    std::string d = std::filesystem::current_path(ec).string();
    if (d.size() >= 2 && d[1] == ':') d = d.substr(2);
    for (char& c : d) {
        if (c == '\\') c = '/';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return d;
}

}  // namespace

int emit(node& n, std::string* out, std::size_t limit, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string value = core::vformat_text(emit_limit, format, args);
    va_end(args);
    int key = 0;
    put_text(n, out, limit, value, key);
    return key;
}

int expand_template(node& n, std::string_view tmpl, std::string* out, std::size_t limit) {
    expansion x(n, out, limit);
    std::string now_text = core::twelve_hour(n, core::date_text(n, 1, -1));
    if (!now_text.empty() && now_text[0] == ' ') now_text.erase(0, 1);
    const accounts::user_record* u = n.call.current_user ? &*n.call.current_user : nullptr;
    bool forum = !n.forums.current.empty();

    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        char c = tmpl[i];
        if (c == '^') {
            n.out.highlight_depth ? core::highlight_off(n) : core::highlight_on(n);
            continue;
        }
        if (c != '%') {
            x.put(c);
            continue;
        }
        if (++i >= tmpl.size()) break;  // a lone "%" at the end stops the expansion
        switch (tmpl[i]) {
            case 'A':
                if (u) x.text(u->name);
                break;
            case 'B':
                if (forum && n.shell.template_depth == 0) {
                    std::string title;
                    ++n.shell.template_depth;
                    expand_template(n, "[Newsgroup %N]", &title, emit_limit);
                    --n.shell.template_depth;
                    x.text(title);
                }
                break;
            case 'C':
            case 'Z':
                break;  // cookies come with the cookie files
            case 'D':
                x.text(core::date_text(n, 2, -1));
                break;
            case 'F':
                if (u) x.text(u->first_name);
                break;
            case 'G':
                if (u) x.text(u->groups);
                break;
            case 'L':
                if (u) x.text(u->fake_level);
                break;
            case 'M':
                x.number(n.call.command_count);
                break;
            case 'N':
                if (forum) x.text(n.forums.current);
                break;
            case 'O':
                if (u) x.number(core::minutes_left(n));
                break;
            case 'P':
                x.number(n.call.privilege);
                break;
            case 'R':
                if (u) x.text(u->comment);
                break;
            case 'S':
                if (u) x.number(static_cast<long>((n.now() - n.call.login_time) / 60));
                break;
            case 'T':
                x.text(now_text);
                break;
            case 'U':
                if (u) x.number(u->recno);
                break;
            case 'V':
                x.text("1.65");
                break;
            case 'W':
                if (u) x.text(u->identity);
                break;
            case 'a':
                if (u) x.number(u->access_level);
                break;
            case 'b':
                if (n.call.local_call)
                    x.text("LOCAL");
                else
                    x.unsigned_number(n.call.connect_speed);
                break;
            case 'c':
                if (u) x.number(u->total_calls);
                break;
            case 'd':
                x.number(n.cfg.device);
                break;
            case 'e':
                if (u) x.text(u->editor);
                break;
            case 'f':
                x.text(current_directory());
                break;
            case 'i':
                n.out.secret_output = n.shell.command_word_secret;
                x.text(n.shell.command_word);
                n.out.secret_output = 0;
                break;
            case 'j':
                return x.key();  // the voting notice comes with the vote files; it ends here
            case 'l':
                x.text(n.chan.last_caller);
                break;
            case 'm':
                if (u) {
                    long fresh = static_cast<long>(n.chan.message_counter) - u->last_message;
                    x.number(fresh < 0 ? 0 : fresh);
                }
                break;
            case 'n':
                x.text(n.cfg.node);
                break;
            case 'o':
                x.text(n.cfg.organ);
                break;
            case 'p':
                if (u) x.number(u->posted);
                break;
            case 'r':
                if (u) x.number(u->kb_uploaded);
                break;
            case 's':
                if (u) x.number(u->kb_downloaded);
                break;
            case 't':
                if (u) x.text(u->terminal);
                break;
            case 'u':
                x.text(n.cfg.uucpname);
                break;
            case 'v':
                if (u) x.number(u->vote_index);
                break;
            case 'x':
                x.put(n.call.protocol_letter);
                break;
            case '%':
                x.put('%');
                break;
            case '|':
                x.put('\n');
                break;
            case '^':
                x.put('^');
                break;
            case '!':
                x.number(n.chan.call_number);
                break;
            case '$':
                x.number(n.chan.message_counter);
                break;
            case '#':
                if (u) x.text(u->phone);
                break;
            case '@':
                if (u) x.text(core::date_text(n, 2, u->last_login));
                break;
            case '?':
                if (n.call.chat_request) x.text("[chat]");
                break;
            // Article numbers come with the forum table; until then a forum has none.
            case '[':
            case ']':
            case '=':
            case '+':
                break;
            default:
                break;
        }
    }
    return x.key();
}

}  // namespace kestle::shell
