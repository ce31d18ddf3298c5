// The process's user, its access to files, and its core dumps on Linux.
#include "system/platform/process.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace kestle::platform {

status disable_core_dumps() {
    rlimit none{0, 0};
    if (setrlimit(RLIMIT_CORE, &none) != 0) return last_failure("setrlimit", "core");
    // Not dumpable also keeps a core-dump helper and same-user debuggers out of the memory.
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return last_failure("prctl", "dumpable");
    return {};
}

std::string user_name() {
    uid_t uid = geteuid();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 4096);
    passwd pw{}, *found = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_name)
        return pw.pw_name;
    return std::to_string(uid);
}

status check_access(const std::string& path, bool for_writing) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_failure("stat", path);
    int mode = R_OK | (for_writing ? W_OK : 0) | (S_ISDIR(st.st_mode) ? X_OK : 0);
    if (faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) != 0)
        return last_failure(for_writing ? "write" : "read", path);
    return {};
}

}  // namespace kestle::platform
