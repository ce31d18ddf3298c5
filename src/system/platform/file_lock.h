// The four-byte lock at the start of a shared file, held for the length of one update. It is an
// open-file-description lock, so it works between processes and over NFS, and closing another
// descriptor of the same file does not drop it. A wait for it sleeps in the kernel until the
// holder lets go or the time is up.
#pragma once

namespace kestle::platform {

enum class lock_outcome { locked, timed_out, failed };

struct lock_wait {
    lock_outcome outcome = lock_outcome::failed;
    int error = 0;  // for failed: the errno value
};

// Takes the lock on bytes 0..3, waiting at most timeout_ms (0: one try only).
lock_wait lock_region(int fd, int timeout_ms);
// Lets it go; false (errno set) when the system refuses.
bool unlock_region(int fd);

}  // namespace kestle::platform
