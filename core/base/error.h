// Failures as values: every call that can fail returns base::Result<T>.
#pragma once

#include <any>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace base {

// One failure: an English sentence, the OS error number when it came from the OS, and an
// optional typed payload (an API error, a context end) that survives wrapping.
struct Error {
  std::string message;
  int sys = 0;
  std::any detail;

  const std::string& What() const { return message; }
  template <class T>
  const T* As() const {
    return std::any_cast<T>(&detail);
  }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// A plain failure with this message.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error{std::move(message), 0, {}});
}
// A failure carrying a typed payload.
template <class T>
std::unexpected<Error> FailWith(std::string message, T detail) {
  return std::unexpected(Error{std::move(message), 0, std::any(std::move(detail))});
}
// The failure of an OS call: "what: strerror(errnum)", keeping errnum.
Error SysError(std::string_view what, int errnum);
inline std::unexpected<Error> FailSys(std::string_view what, int errnum) {
  return std::unexpected(SysError(what, errnum));
}
// Prefixes the message ("prefix: message"), keeping the OS number and the payload.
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
