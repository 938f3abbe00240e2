// What an attempt gives, from every layer's function that may fail: the
// value it made, or none and why not, in one line that says what was asked
// for and the reason. A result of a derived kind converts to one of its
// base (an opened tcp line is an opened line).
//
//   platform::result<terminal_caps> caps = load_terminal(nullptr, fd);
//   if (!caps) write_all(STDERR_FILENO, caps.error() + "\n");
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <utility>

namespace platform {

template <class T>
class result {
 public:
  result(T value) : value_(std::move(value)) {}
  template <class U>
  requires(!std::same_as<T, U> && std::convertible_to<U, T>) result(result<U>&& from)
      : error_(std::move(from.error_)) {
    if (from.value_) value_.emplace(std::move(*from.value_));
  }
  static result failed(std::string why) { return result(std::move(why), failure{}); }

  explicit operator bool() const { return value_.has_value(); }
  // The value; std::bad_optional_access when there is none.
  T& value() & { return value_.value(); }
  const T& value() const& { return value_.value(); }
  T&& value() && { return std::move(value_.value()); }
  // Why there is none; empty when there is.
  const std::string& error() const { return error_; }

 private:
  template <class>
  friend class result;
  struct failure {};
  result(std::string why, failure) : error_(std::move(why)) {}

  std::optional<T> value_;
  std::string error_;
};

// An attempt that makes nothing: done, or why not.
template <>
class result<void> {
 public:
  result() = default;
  static result failed(std::string why) {
    result r;
    r.failed_ = true;
    r.error_ = std::move(why);
    return r;
  }

  explicit operator bool() const { return !failed_; }
  const std::string& error() const { return error_; }

 private:
  bool failed_ = false;
  std::string error_;
};

}  // namespace platform
