// INN's figures on their own: articles made up like a newsgroup's, written as a spool directory
// and fed to a private INN, then the reference listings timed. It shows what the spool listing
// benchmark compares against, and how long a feed of that size takes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "inn_reference.h"
#include "support/files.h"

namespace {

// An article of a busy group: the usual headers, a subject of some length, twenty body lines.
std::string made_up_article(long n, const std::string& group) {
    std::string subject = "Re: question " + std::to_string(n % 997) + " about the driver of card " +
                          std::to_string(n % 31);
    std::string t =
        "Path: news.example.org!feeder.example.net!not-for-mail\n"
        "From: Poster " +
        std::to_string(n % 211) + " <poster" + std::to_string(n % 211) +
        "@example.org>\n"
        "Newsgroups: " +
        group +
        "\n"
        "Subject: " +
        subject +
        "\n"
        "Date: Mon, 22 Dec 2025 10:00:00 +0000\n"
        "Organization: Example Users\n"
        "Message-ID: <bench-" +
        std::to_string(n) +
        "@example.org>\n"
        "References: <bench-" +
        std::to_string(n > 1 ? n - 1 : 1) +
        "@example.org>\n"
        "Lines: 20\n\n";
    for (int i = 0; i < 20; ++i)
        t += "Line " + std::to_string(i) + " of the article, with some words to make it long.\n";
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> sizes;
    int repeat = 21;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--articles" && i + 1 < argc)
            sizes.push_back(std::atol(argv[++i]));
        else if (a == "--repeat" && i + 1 < argc)
            repeat = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: bench_inn_reference [--articles N]... [--repeat N]\n");
            return 2;
        }
    }
    if (sizes.empty()) sizes = {1000, 100000};
    const std::string group = "comp.os.linux.networking.wireless";
    int status = 0;
    for (long size : sizes) {
        kestle::testing::temp_dir dir("kestle-inn-articles");
        for (long n = 1; n <= size; ++n)
            kestle::testing::write_file(dir.path() / std::to_string(n), made_up_article(n, group));
        std::string why;
        auto r = kestle::bench::measure_inn(dir.path(), group, repeat, &why);
        if (!r) {
            std::fprintf(stderr, "inn reference, %ld articles: %s\n", size, why.c_str());
            status = 1;
            continue;
        }
        std::printf(
            "inn reference, %ld articles: fed in %.2f s (%.0f a second); "
            "GROUP + XHDR Subject last 20: %.3f ms; XHDR Subject all: %.3f ms "
            "(median of %d)\n",
            r->articles, r->feed_seconds, r->articles / r->feed_seconds, r->group_and_last20_ms,
            r->xhdr_all_ms, r->repeat);
    }
    return status;
}
