// Errors as values. Every fallible call returns a Result<T> (or Status when
// there is no value); an Error carries the text the user sees and, when it
// wraps another error, that error as its cause, so "创建任务目录失败: " plus
// the inner text is one Wrap, never string surgery at the call site.
// Error and Result are plain values: copy them freely across threads.
//
// An error has a kind besides its text: most are failures (kFailed), which
// doing the work again may mend (a read that failed, a full disk, a lock
// another run holds); a piece of work that ended because it was asked to
// stop ends with kStopped; input or settings that are wrong in themselves (a
// broken source grid, an image that cannot be decoded, a corner out of
// range) are kInvalid, which no repeat can mend. Callers tell them apart
// with IsStopped and IsInvalid, never by the text.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace velto {

enum class ErrorKind {
  kFailed,   // something went wrong
  kStopped,  // the work was asked to stop and did
  kInvalid,  // the input or the settings are wrong: a repeat cannot succeed
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kFailed)
      : message_(std::move(message)), kind_(kind) {}

  // prefix + cause's text, keeping the cause attached (and its kind).
  static Error Wrap(std::string_view prefix, const Error& cause) {
    return Wrap(prefix, cause, cause.kind_);
  }
  // The same, of kind `kind` whatever the cause's.
  static Error Wrap(std::string_view prefix, const Error& cause, ErrorKind kind) {
    Error e(std::string(prefix) + cause.message_, kind);
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
  }

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  // True for a stop (a wrapped stop is one too: Wrap keeps the kind).
  bool IsStopped() const { return kind_ == ErrorKind::kStopped; }
  // True for wrong input or settings (a wrapped one is too).
  bool IsInvalid() const { return kind_ == ErrorKind::kInvalid; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }
  // The innermost error of the chain (this one when nothing is wrapped).
  const Error& root() const {
    const Error* e = this;
    while (e->cause_) e = e->cause_.get();
    return *e;
  }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kFailed;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}
// A failure of kind kInvalid: wrong input or settings.
inline std::unexpected<Error> FailInvalid(std::string message) {
  return std::unexpected<Error>(Error(std::move(message), ErrorKind::kInvalid));
}
inline std::unexpected<Error> FailWrap(std::string_view prefix, const Error& cause) {
  return std::unexpected<Error>(Error::Wrap(prefix, cause));
}

inline Status Ok() { return {}; }

}  // namespace velto
