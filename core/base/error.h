// Failures as values: every call that can fail returns base::Result<T> or base::Status, which
// the compiler refuses to let a caller drop.
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace base {

// What kind of failure an error is, so that a store can say what failed and the API edge can
// map it without reading its text.
enum class Code : uint8_t {
  kUnknown,
  kNotFound,     // the thing asked for does not exist
  kInvalid,      // the input or a stored record is malformed
  kConflict,     // the state does not allow it (exists already, changed meanwhile, locked)
  kLimit,        // a size, count or rate bound was passed
  kUnavailable,  // a peer, a service or the machine cannot serve it now
  kCanceled,     // the caller's context was cancelled
  kDeadline,     // the caller's context passed its deadline
};

// One failure: an English sentence, the OS error number when it came from the OS, an optional
// typed payload (an API error, a context end) that survives wrapping, and its kind.
struct Error {
  std::string message;
  int sys = 0;
  std::any detail;
  Code code = Code::kUnknown;

  const std::string& What() const { return message; }
  template <class T>
  const T* As() const {
    return std::any_cast<T>(&detail);
  }
};

// std::expected<T, Error> whose result cannot be ignored.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}
};
using Status = Result<void>;

// A plain failure with this message.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error{std::move(message), 0, {}});
}
// A failure of kind `code` with this message.
inline std::unexpected<Error> Fail(Code code, std::string message) {
  return std::unexpected(Error{std::move(message), 0, {}, code});
}
// A failure carrying a typed payload.
template <class T>
std::unexpected<Error> FailWith(std::string message, T detail) {
  return std::unexpected(Error{std::move(message), 0, std::any(std::move(detail))});
}
// The failure of an OS call: "what: strerror(errnum)", keeping errnum; its kind follows the
// number (ENOENT is kNotFound, EEXIST kConflict, ...).
Error SysError(std::string_view what, int errnum);
inline std::unexpected<Error> FailSys(std::string_view what, int errnum) {
  return std::unexpected(SysError(what, errnum));
}
// Prefixes the message ("prefix: message"), keeping the OS number, the payload and the kind.
Error Wrap(Error e, std::string_view prefix);

// Joins the failures of steps that all run into one error: the first one's, with the messages
// of the later ones appended after "; ".
class Failures {
 public:
  void Add(const Status& s);
  Status Result() &&;

 private:
  std::optional<Error> first_;
};

}  // namespace base
