// Open-file-description locks on the first four bytes of a file.
#include "system/platform/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kestle::platform {
namespace {

bool set_lock(int fd, short type, int command) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 4;
    fl.l_pid = 0;  // required for open-file-description locks
    for (;;) {
        if (fcntl(fd, command, &fl) == 0) return true;
        if (errno != EINTR || command != F_OFD_SETLKW) return false;
    }
}

}  // namespace

bool try_lock_region(int fd) {
    return set_lock(fd, F_WRLCK, F_OFD_SETLK);
}
bool lock_region(int fd) {
    return set_lock(fd, F_WRLCK, F_OFD_SETLKW);
}
bool unlock_region(int fd) {
    return set_lock(fd, F_UNLCK, F_OFD_SETLK);
}
bool truncate_file(int fd, long length) {
    return ftruncate(fd, length) == 0;
}

}  // namespace kestle::platform
