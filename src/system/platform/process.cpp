// The process's user, its access to files, its core dumps and its memory on Linux.
#include "system/platform/process.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "system/platform/files.h"

namespace kestle::platform {

status disable_core_dumps() {
    // Soft and hard limit both go to zero: without privilege the hard one cannot be raised again,
    // and child processes inherit it.
    rlimit none{0, 0};
    if (setrlimit(RLIMIT_CORE, &none) != 0) return last_failure("setrlimit", "core");
    // Not dumpable also keeps a core-dump helper and same-user debuggers out of the memory.
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return last_failure("prctl", "dumpable");
    return {};
}

std::string user_name() {
    // The effective user, the same identity check_access tests with AT_EACCESS.
    uid_t uid = geteuid();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no size, hence the 4096. An entry too big for the
    // buffer makes the lookup fail, and the number is returned instead.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 4096);
    passwd pw{}, *found = nullptr;
    // A user without an entry is no error to getpwuid_r: it returns 0 and leaves found null.
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_name)
        return pw.pw_name;
    return std::to_string(uid);
}

status check_access(const std::string& path, bool for_writing) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_failure("stat", path);
    // Using the entries of a directory takes search permission too, so a directory to be written
    // needs R_OK, W_OK and X_OK together.
    int mode = R_OK | (for_writing ? W_OK : 0) | (S_ISDIR(st.st_mode) ? X_OK : 0);
    if (faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) != 0)
        return last_failure(for_writing ? "write" : "read", path);
    return {};
}

namespace {

// The number after "name:" in a /proc text, or -1.
std::int64_t proc_field(std::string_view text, std::string_view name) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // The colon must follow at once, so a longer field name that merely begins with name does
        // not match; the size test keeps that index inside the line.
        if (line.size() > name.size() && line.substr(0, name.size()) == name &&
            line[name.size()] == ':')
            return std::strtoll(std::string(line.substr(name.size() + 1)).c_str(), nullptr, 10);
    }
    return -1;
}

}  // namespace

result<memory_figures> memory_in_use() {
    memory_figures m;
    m.page_size = sysconf(_SC_PAGESIZE);
    if (m.page_size <= 0) return last_failure("sysconf", "page size");
    // statm: size, then resident, counted in pages.
    result<std::string> statm = read_file("/proc/self/statm");
    if (!statm) return statm.error();
    // The first strtoll only moves end past the size: for "5000 1200 300" it stops after 5000, and
    // the second call reads 1200.
    const char* p = statm->c_str();
    char* end = nullptr;
    (void)std::strtoll(p, &end, 10);
    m.resident_pages = std::strtoll(end, nullptr, 10);
    result<std::string> info = read_file("/proc/meminfo");
    if (!info) return info.error();
    std::int64_t kb = proc_field(*info, "MemAvailable");
    if (kb < 0) kb = proc_field(*info, "MemFree");  // kernels before 3.14
    // A field that is not there sets no errno, so the error number is given by hand.
    if (kb < 0) return failure{"read", "/proc/meminfo", EINVAL};
    // /proc/meminfo counts in units of 1024 bytes: 2048 kB becomes 2097152.
    m.available_bytes = kb * 1024;
    return m;
}

}  // namespace kestle::platform
