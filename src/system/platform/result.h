// The outcome of an operating-system call: success, or what was tried, on which path and the
// system's error number, kept at the moment of the failure instead of read from errno later.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

namespace kestle::platform {

struct failure {
    std::string operation;  // "open", "write", "fsync", "rename"...
    std::string path;
    int error = 0;  // the errno value; EIO stands for a short read or write with no errno

    // "write /path: No space left on device"
    std::string text() const;
    bool disk_full() const { return error == ENOSPC || error == EDQUOT; }
};

// Success, or the failure.
class [[nodiscard]] status {
  public:
    status() = default;
    status(failure f) : failure_(std::move(f)) {}  // so that a function can return failure{...}

    bool ok() const { return !failure_; }
    explicit operator bool() const { return ok(); }
    const failure& error() const { return *failure_; }

  private:
    std::optional<failure> failure_;
};

// A value, or the failure that kept it from being made.
template <class T>
class [[nodiscard]] result {
  public:
    result(T value) : value_(std::move(value)) {}
    result(failure f) : failure_(std::move(f)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    const failure& error() const { return failure_; }
    // The value, or the given one when there is none.
    T value_or(T fallback) const { return value_ ? *value_ : std::move(fallback); }
    status as_status() const { return ok() ? status() : status(failure_); }

  private:
    std::optional<T> value_;
    failure failure_;
};

// A failure of the call just made, from errno.
failure last_failure(std::string operation, std::string path);

}  // namespace kestle::platform
