/*
 * Builds and combines base::Error values. OS error numbers become a message with the strerror text
 * plus a Code kind. Wrap adds context without losing the number, payload or kind. Failures gathers
 * step results into one Status whose kind and number come from the first failure.
 */
#include "core/base/error.h"

#include <cerrno>
#include <cstring>

namespace base {
namespace {

// Numbers not listed here, such as EACCES, fall to kUnknown.
Code SysCode(int errnum) {
  switch (errnum) {
    case ENOENT:
    case ENOTDIR:
      return Code::kNotFound;
    case EEXIST:
    case ENOTEMPTY:
    case EBUSY:
      return Code::kConflict;
    case EFBIG:
    case ENOSPC:
    case EDQUOT:
    case ENAMETOOLONG:
    case EMFILE:
    case ENFILE:
      return Code::kLimit;
    case ECONNREFUSED:
    case ECONNRESET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ETIMEDOUT:
      return Code::kUnavailable;
    case ECANCELED:
      return Code::kCanceled;
    default:
      return Code::kUnknown;
  }
}

}  // namespace

Error SysError(std::string_view what, int errnum) {
  std::string msg(what);
  msg += ": ";
  msg += std::strerror(errnum);
  return Error{std::move(msg), errnum, {}, SysCode(errnum)};
}

Error Wrap(Error e, std::string_view prefix) {
  std::string msg(prefix);
  msg += ": ";
  msg += e.message;
  e.message = std::move(msg);
  return e;
}

void Failures::Add(const Status& s) {
  // Successful statuses are skipped, so a Failures fed only successes yields success.
  if (s) return;
  if (!first_) {
    first_ = s.error();
    return;
  }
  // Later failures add only their message; their kind, OS number and payload are dropped.
  first_->message += "; ";
  first_->message += s.error().message;
}

Status Failures::Result() && {
  if (!first_) return {};
  return std::unexpected(std::move(*first_));
}

}  // namespace base
