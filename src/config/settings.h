// Every setting of the static file, with its built-in default, and the working settings that
// start-up derives from them. Read once per run; every subsystem reads them through the node.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestle::config {

using word_list = std::vector<std::string>;         // empty: no list
using level_table = std::array<std::int16_t, 10>;   // one entry per level index 0..9
using colour_triple = std::array<std::int16_t, 3>;  // normal, window fill, status line

struct settings {
    word_list alias;
    word_list alter;
    std::string answer = "AT A";
    word_list ask;
    std::string auto_ata;
    std::optional<std::string> auto_login;
    std::string backbone;
    std::string bar = "%! %c %A (%W) <%a> %@ %# %?";
    std::int16_t beeps = 1;
    std::string bin;
    std::string boardname = "%B";
    std::int16_t buflines = 256;
    level_table calls = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    std::string channel;
    std::int16_t charsize = 7;  // after start-up: the receive mask, 0x7F or 0xFF
    std::int16_t chat_ok = 10;
    std::int16_t ch_level = 10;
    std::int16_t ch_name = 10;
    std::int16_t ch_rank = 10;
    std::int16_t clock = 12;
    colour_triple colors = {7, 15, 112};
    std::string comment;
    std::int16_t cookie_ok = 10;
    std::int16_t cron = 20;
    word_list debug;
    std::int16_t device = 1;
    word_list disable;
    word_list disks;
    std::int16_t dl_slow = 300;
    std::string driver;
    word_list echo;
    std::string error = "Monkey + Typewriter = %i.%|";
    std::int16_t exit = 0;
    std::int16_t fail = 100;
    std::string fax = "FAX";
    std::string files;
    std::string fileinfo = "@files";
    std::string fileprom = "(>";
    std::int16_t finger_ok = -10;
    word_list forums;
    std::string general;
    std::int16_t gratis = 50;
    word_list ignore;
    std::string initialize;
    std::int16_t journal_ok = 10;
    std::string listmail;
    std::uint32_t locked = 0;  // port rates above 65535 (115200) fit
    std::string logger;
    std::string login = "%|Login or NEW: ";
    std::string mail = "%A (%W)";
    level_table mails = {3, 5, 5, 8, 8, 8, 8, 8, 8, 8};
    std::int16_t mail_ok = 10;
    std::int16_t maxfiles = 0;
    std::int16_t maxquote = 150;
    word_list multitask;
    std::string netmail = "%A@%n (%W)";
    std::int16_t netmail_ok = 10;
    std::string netnews = "%A@%n (%W)";
    word_list new_;  // the keyword "new"
    std::string news = "%A (%W)";
    std::string newscan = "^Qs>^ ";
    std::string newscan_end = "^Qs>^ Post here? ";
    std::string nntp;  // the news server: a name or address, ":port" after it when not 119
    // The news server's connection, beyond the old design: the seconds any wait for the server
    // may last (0: no limit); TLS ("off", "auto": STARTTLS when offered, "starttls": required,
    // "on": from the first byte, port 563); the CA file or directory that checks its
    // certificate (empty: the system's); a login and the file that holds its password (readable
    // by its owner only), sent only encrypted unless nntp_plain_auth is 1.
    std::int16_t nntp_timeout = 30;
    std::string nntp_tls = "auto";
    std::string nntp_ca;
    std::string nntp_user;
    std::string nntp_password_file;
    std::int16_t nntp_plain_auth = 0;
    std::string node = "unknown";
    std::int16_t nodes = 0;  // how many nodes share one listener; 0: the node is `device`
    std::int16_t numlist = 20;
    std::string offhook;
    std::string organ;
    std::string outbox;
    std::int16_t pathwidth = 8;
    std::int16_t plan_ok = 10;
    std::int16_t poof_ok = 10;
    level_table posts = {0, 3, 3, 3, 3, 4, 4, 5, 6, 9};
    std::string prompt = "%B%|%T (?=help!) -> ";
    std::int16_t queued = -1;
    std::int16_t quit = 80;
    std::string quote = ">";
    level_table ratios = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
    std::string replyto;
    std::string scan = "[^RET^] %[-%], ^Q^uit: ";
    std::string scan_end = "^P^ost, ^T^itles, [%[-%]] ^Q^uit: ";
    std::string serial;  // the serial device of the NATIVE driver; empty: /dev/ttyS(device-1)
    std::int16_t slow = 300;
    std::uint32_t speed = 2400;
    std::string spool;
    std::int16_t timeout = 450;
    level_table times = {45, 50, 55, 60, 65, 70, 75, 80, 85, 90};
    std::string timezone = "GMT 0 GMT";
    std::int16_t ul_slow = 300;
    std::string uploads;
    std::string user;
    std::string uucpfrom = "%A";
    std::string uucpname = "unknown";
    word_list video;
    std::string kestle;
    std::int16_t wordwrap = 72;

    // Derived at start-up.
    bool modem_trace = false, debug_extern = false, debug_nntp = false, debug_tcp = false;
    std::string callers_file, cookies_file, data_file, dirs_file, index_file, journal_file,
        password_file;
    std::string tz_standard = "GMT", tz_summer = "GMT";
    int tz_offset_hours = 0;
};

bool list_has(const word_list& list, std::string_view word);  // without regard to case

}  // namespace kestle::config
