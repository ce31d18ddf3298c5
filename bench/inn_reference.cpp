// INN's figures for the spool listing benchmarks, on a private server fed the same articles.
#include "inn_reference.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>

#include "support/inn_server.h"

namespace kestle::bench {

namespace fs = std::filesystem;
using kestle::testing::inn_error;
using kestle::testing::inn_options;
using kestle::testing::inn_server;
using kestle::testing::nntp_client;

namespace {

// Feeds articles to a private INN server and times a reader's listings of them. Articles are
// rewritten for their group, offered to the server, and the group is recorded in fed_ once INN has
// taken at least one; timer and measure refuse a group that is not recorded there, so feed comes
// first. An inn_error raised while starting, feeding or timing does not reach the caller: it
// becomes a null, zero, empty or negative result, with its text in *why or failure_.
bool header_is(std::string_view line, std::string_view name) {
    // The length test comes first so that the colon's index lies inside the line. With "Path", the
    // line "Path-Info: x" is refused because index 4 holds a hyphen.
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) !=
            std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Works on its own copy, since sorting would reorder the caller's rounds. An even count averages
// the two middle values: 1, 2, 4, 9 gives 3.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <class F>
double timed_ms(F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void fail(std::string* why, const std::string& text) {
    if (why) *why = text;
}

}  // namespace

std::string article_for_group(const std::string& article, const std::string& group, long sequence) {
    // The header block ends at the first empty line (CR LF or LF); the body is kept as it is.
    std::size_t body_at = std::string::npos;
    std::vector<std::string_view> head;
    std::string_view text = article;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line without a line feed ends at the end of the text, so the loop still finishes.
        std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(at, next - at);
        std::string_view bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r'))
            bare.remove_suffix(1);
        if (bare.empty()) {
            body_at = next;
            break;
        }
        // Kept with its line end, and never blank, so front() below always has a character to look
        // at.
        head.push_back(line);
        at = next;
    }
    std::string out;
    bool have_path = false, have_from = false, have_subject = false, have_date = false,
         have_id = false, skipping = false;
    for (std::string_view line : head) {
        bool continued = line.front() == ' ' || line.front() == '\t';
        if (continued) {
            // A folded line shares the fate of the header it continues: skipping still holds the
            // choice made for that header, so a folded Xref goes as a whole.
            if (!skipping) {
                out.append(line);
                // Only a head that ran to the end of the text can lack this line feed; without it
                // the next header would join this line.
                if (out.back() != '\n') out.push_back('\n');
            }
            continue;
        }
        skipping = header_is(line, "Newsgroups") || header_is(line, "Xref");
        if (skipping) continue;
        have_path |= header_is(line, "Path");
        have_from |= header_is(line, "From");
        have_subject |= header_is(line, "Subject");
        have_date |= header_is(line, "Date");
        have_id |= header_is(line, "Message-ID");
        out.append(line);
        if (out.back() != '\n') out.push_back('\n');
    }
    // The article's own Newsgroups lines were dropped above, so this is the only one.
    out += "Newsgroups: " + group + "\n";
    if (!have_path) out += "Path: kestle-bench!not-for-mail\n";
    if (!have_from) out += "From: bench@kestle.invalid\n";
    if (!have_subject) out += "Subject: (none)\n";
    if (!have_date) out += "Date: Mon, 22 Dec 2025 10:00:00 +0000\n";
    if (!have_id)
        out += "Message-ID: <kestle-bench-" + std::to_string(sequence) + "@kestle.invalid>\n";
    out += "\n";
    // Without an empty line in the article, all of it was taken as headers and no body follows.
    if (body_at != std::string::npos) out.append(article, body_at, std::string::npos);
    return out;
}

std::unique_ptr<inn_spool> inn_spool::start(long expected_articles, std::string* why) {
    if (std::string no = kestle::testing::inn_unavailable(); !no.empty()) {
        fail(why, no);
        return nullptr;
    }
    try {
        inn_options o;
        o.expected_articles = expected_articles;
        // The constructor is private, which std::make_unique cannot reach, hence the plain new.
        std::unique_ptr<inn_spool> s(new inn_spool());
        s->server_ = std::make_unique<inn_server>(o);
        return s;
    } catch (const inn_error& e) {
        fail(why, e.what());
        return nullptr;
    }
}

// Defined here because the header only forward-declares inn_server, and unique_ptr needs the
// complete type to delete it.
inn_spool::~inn_spool() = default;

fs::path inn_spool::articles() const {
    return server_->articles();
}

int inn_spool::port() const {
    return server_->port();
}

namespace {

// Feeds a new group; the count INN took (0 with *why when it took none, or failed).
long feed_group(inn_server& inn, const std::string& group, const std::vector<std::string>& articles,
                double* seconds, std::string* why) {
    inn.newgroup(group);
    std::vector<std::string> fit;
    fit.reserve(articles.size());
    for (std::size_t i = 0; i < articles.size(); ++i)
        fit.push_back(article_for_group(articles[i], group, static_cast<long>(i + 1)));
    auto fed = inn.feed(fit);
    fit.clear();
    // Returns before the wait and before *seconds is written, so the caller's value stays as it
    // was.
    if (fed.accepted == 0) {
        fail(why, "INN took none of the articles" +
                      (fed.refused.empty() ? std::string() : ": " + fed.refused.front()));
        return 0;
    }
    // A group's directory holds every article once GROUP counts it.
    inn.wait_for(group, fed.accepted, std::chrono::seconds(60));
    *seconds = fed.seconds;
    // A partial take also fills *why, for example when 998 of 1000 are accepted, so a caller must
    // judge success by the returned count and not by an empty *why.
    if (fed.accepted < fed.offered && why)
        *why = "INN took " + std::to_string(fed.accepted) + " of " + std::to_string(fed.offered) +
               " articles" + (fed.refused.empty() ? std::string() : ": " + fed.refused.front());
    return fed.accepted;
}

}  // namespace

long inn_spool::feed(const std::string& group, const std::vector<std::string>& articles,
                     std::string* why) {
    try {
        double seconds = 0;
        long taken = feed_group(*server_, group, articles, &seconds, why);
        if (taken > 0) fed_.push_back(fed_group{group, taken, seconds});
        return taken;
    } catch (const inn_error& e) {
        fail(why, e.what());
        return 0;
    }
}

inn_timer::~inn_timer() = default;

double inn_timer::group_and_last20_ms() {
    try {
        return timed_ms([&] {
            // GROUP comes first because XHDR with a range works on the group currently selected on
            // the connection.
            client_->group(group_);
            client_->xhdr("Subject", last20_);
        });
    } catch (const inn_error& e) {
        failure_ = e.what();
        return -1;
    }
}

double inn_timer::group_and_over_last20_ms() {
    try {
        return timed_ms([&] {
            client_->group(group_);
            const std::string cmd = "OVER " + last20_;
            kestle::testing::nntp_reply r = client_->data_command(cmd);
            // 224 is the success reply to OVER. Any other code is thrown as inn_error and caught
            // just below, so a refused command gives -1 and not a short time.
            if (r.code != 224) throw inn_error(cmd + ": " + r.status);
        });
    } catch (const inn_error& e) {
        failure_ = e.what();
        return -1;
    }
}

double inn_timer::xhdr_all_ms() {
    try {
        // Sends no GROUP of its own: it relies on the group that timer(), or an earlier round,
        // selected on this connection.
        return timed_ms([&] { client_->xhdr("Subject", all_); });
    } catch (const inn_error& e) {
        failure_ = e.what();
        return -1;
    }
}

std::unique_ptr<inn_timer> inn_spool::timer(const std::string& group, std::string* why) {
    if (std::none_of(fed_.begin(), fed_.end(),
                     [&](const fed_group& g) { return g.name == group; })) {
        fail(why, "the group " + group + " was not fed");
        return nullptr;
    }
    try {
        std::unique_ptr<inn_timer> t(new inn_timer());
        t->client_ = std::make_unique<nntp_client>(server_->reader());
        auto g = t->client_->group(group);
        t->group_ = group;
        // The low bound keeps a small group in range: 1 to 100 gives "81-100", while 1 to 5 gives
        // "1-5". Both ranges are fixed here, so articles fed later are not in them.
        t->last20_ = std::to_string(std::max(g.low, g.high - 19)) + "-" + std::to_string(g.high);
        t->all_ = std::to_string(g.low) + "-" + std::to_string(g.high);
        return t;
    } catch (const inn_error& e) {
        fail(why, e.what());
        return nullptr;
    }
}

std::optional<inn_reference> inn_spool::measure(const std::string& group, int repeat_last20,
                                                int repeat_all, std::string* why) {
    std::unique_ptr<inn_timer> t = timer(group, why);
    if (!t) return std::nullopt;
    // The result can be dereferenced unchecked because timer() has already returned null for a
    // group missing from fed_.
    const fed_group& f = *std::find_if(fed_.begin(), fed_.end(),
                                       [&](const fed_group& g) { return g.name == group; });
    inn_reference r;
    r.articles = f.articles;
    r.feed_seconds = f.seconds;
    // At least one timed round, so that the medians are not taken over nothing.
    r.repeat = std::max(1, repeat_last20);
    r.repeat_all = std::max(1, repeat_all);
    // One untimed round of each: the first reads the overview from the disk.
    bool ok = t->group_and_last20_ms() >= 0 && t->xhdr_all_ms() >= 0;
    std::vector<double> a, b;
    // Both series share ok: after a failed round nothing more is sent, so failure() still holds
    // the first error. The negative time pushed by that round is never reported, as !ok returns
    // before the medians.
    auto rounds = [&](std::vector<double>& into, int count, double (inn_timer::*one)()) {
        for (int i = 0; ok && i < count; ++i) {
            double ms = (t.get()->*one)();
            ok = ms >= 0;
            into.push_back(ms);
        }
    };
    rounds(a, r.repeat, &inn_timer::group_and_last20_ms);
    rounds(b, r.repeat_all, &inn_timer::xhdr_all_ms);
    if (!ok) {
        fail(why, t->failure());
        return std::nullopt;
    }
    r.group_and_last20_ms = median(a);
    r.xhdr_all_ms = median(b);
    return r;
}

std::optional<inn_reference> measure_inn(const std::vector<std::string>& articles,
                                         const std::string& group, int repeat, std::string* why) {
    std::unique_ptr<inn_spool> inn = inn_spool::start(static_cast<long>(articles.size()), why);
    if (!inn) return std::nullopt;
    // Whatever INN takes of them is measured.
    if (inn->feed(group, articles, why) == 0) return std::nullopt;
    // The server lives only in this call and is destroyed on return. After a partial feed, *why
    // keeps its note even when the measurement succeeds.
    return inn->measure(group, repeat, repeat, why);
}

std::optional<inn_reference> measure_inn(const fs::path& articles_dir, const std::string& group,
                                         int repeat, std::string* why) {
    std::vector<std::pair<long, fs::path>> files;
    // With an error code, a directory that cannot be opened yields an empty loop instead of an
    // exception; the code is tested after it.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(articles_dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        long number = std::atol(name.c_str());
        // Drops a file named "0" and directories whose names are all digits.
        if (number > 0 && e.is_regular_file()) files.emplace_back(number, e.path());
    }
    if (ec) {
        fail(why, "cannot list " + articles_dir.string() + ": " + ec.message());
        return std::nullopt;
    }
    // Directory order is unspecified, and sorting names as text would put 10 before 9; the pairs
    // compare by number first.
    std::sort(files.begin(), files.end());
    std::vector<std::string> texts;
    texts.reserve(files.size());
    for (const auto& [number, path] : files) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            fail(why, "cannot read " + path.string());
            return std::nullopt;
        }
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return measure_inn(texts, group, repeat, why);
}

}  // namespace kestle::bench
