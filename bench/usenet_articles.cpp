// The news benchmarks' articles.
#include "usenet_articles.h"

#include <cstdio>

namespace kestle::bench {

namespace {

// Makes up articles from nothing but the group's name and the article's number, so a later run
// gets the same texts again. usenet_article takes its Subject line from usenet_subject, and both
// pick the topic by the same formula, so header and body speak of the same thing.
const char* const first_names[] = {"Alice", "Bob", "Carol", "Dave", "Eve", "Frank", "Grace"};
const char* const topics[] = {"segment registers in real mode",
                              "TSR programs and interrupt 2Fh",
                              "the best modem for a BBS",
                              "Borland vs. Microsoft C",
                              "EMS or XMS for a disk cache",
                              "FOSSIL drivers",
                              "a question about int 21h function 4Bh"};

}  // namespace

std::string usenet_subject(const std::string&, std::size_t number) {
    char text[160];
    // Number 10 gives "Re: TSR programs and interrupt 2Fh (10)": 10 % 3 is 1, and (10 / 7) % 7 is
    // 1, the second topic. The number at the end keeps subjects distinct.
    int n = std::snprintf(text, sizeof text, "%s%s (%zu)", number % 3 ? "Re: " : "",
                          topics[(number / 7) % 7], number);
    return std::string(text, static_cast<std::size_t>(n));
}

std::string usenet_article(const std::string& group, std::size_t number) {
    char text[1024];
    const char* who = first_names[number % 7];
    const char* topic = topics[(number / 7) % 7];
    const std::string subject = usenet_subject(group, number);
    // Article 100 is dated day 1 + 100 % 28 = 17, at 04:40:40.
    int n = std::snprintf(
        text, sizeof text,
        "Path: news.example.net!feeder.example.org!border.example.com!not-for-mail\n"
        "From: %s Example <%s%zu@example.org>\n"
        "Newsgroups: %s\n"
        "Subject: %s\n"
        "Message-ID: <%zu.%zu@%s.news.example.net>\n"
        "Date: Mon, %02zu Jun 2024 %02zu:%02zu:%02zu GMT\n"
        "Lines: 3\n"
        "\n"
        "I have been looking at %s for a while now.\n"
        "Does anybody here have experience with it?\n"
        "-- \n%s\n",
        who, who, number, group.c_str(), subject.c_str(), number, number * 7919 % 100000,
        group.c_str(), 1 + number % 28, number % 24, number % 60, (number * 7) % 60, topic, who);
    return std::string(text, static_cast<std::size_t>(n));
}

}  // namespace kestle::bench
