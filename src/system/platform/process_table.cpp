// Reading the process table from /proc.
#include "system/platform/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kestle::platform {

bool each_process(const std::function<bool(const process_entry&)>& each) {
    DIR* d = opendir("/proc");
    if (!d) return false;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        std::string path = std::string("/proc/") + e->d_name + "/stat";
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;  // gone meanwhile
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0) continue;
        buf[n] = '\0';
        // "pid (name) state ppid pgrp session tty_nr ...": the name may hold blanks and
        // parentheses, so the fields are read after its last closing parenthesis.
        const char* close_paren = std::strrchr(buf, ')');
        if (!close_paren) continue;
        process_entry p;
        long pid = std::atol(buf), ppid = 0, pgrp = 0, session = 0;
        if (std::sscanf(close_paren + 1, " %c %ld %ld %ld %ld", &p.state, &ppid, &pgrp, &session,
                        &p.tty) != 5)
            continue;
        p.pid = static_cast<pid_t>(pid);
        p.ppid = static_cast<pid_t>(ppid);
        p.pgrp = static_cast<pid_t>(pgrp);
        p.session = static_cast<pid_t>(session);
        if (!each(p)) break;
    }
    closedir(d);
    return true;
}

}  // namespace kestle::platform
