// The four-byte lock at the start of a shared file, held for the length of one update. It is an
// open-file-description lock, so it works between processes and over NFS, and closing another
// descriptor of the same file does not drop it.
#pragma once

namespace kestle::platform {

// Tries once to lock bytes 0..3; true on success, false when another run holds them.
bool try_lock_region(int fd);
// Waits for the lock.
bool lock_region(int fd);
bool unlock_region(int fd);
bool truncate_file(int fd, long length);

// Holds the lock from construction to release or destruction, waiting for it if need be.
class file_lock {
  public:
    explicit file_lock(int fd) : fd_(fd), held_(lock_region(fd)) {}
    ~file_lock() { release(); }
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;
    bool held() const { return held_; }
    void release() {
        if (held_) unlock_region(fd_);
        held_ = false;
    }

  private:
    int fd_;
    bool held_;
};

}  // namespace kestle::platform
