// The articles the news benchmarks fill their groups with: the headers of real Usenet articles
// (Path, From, Newsgroups, Subject, Message-ID, Date, Lines), a short body and a signature.
#pragma once

#include <cstddef>
#include <string>

namespace kestle::bench {

// Article number of the group as a news server stores it, with LF line ends. Its Message-ID
// names the group too, so that articles of several groups fed to one server never collide.
std::string usenet_article(const std::string& group, std::size_t number);

// The value of the article's Subject header, as a listing of the subjects shows it.
std::string usenet_subject(const std::string& group, std::size_t number);

}  // namespace kestle::bench
