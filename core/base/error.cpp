#include "core/base/error.h"

#include <cstring>

namespace base {

Error SysError(std::string_view what, int errnum) {
  std::string msg(what);
  msg += ": ";
  msg += std::strerror(errnum);
  return Error{std::move(msg), errnum, {}};
}

Error Wrap(Error e, std::string_view prefix) {
  std::string msg(prefix);
  msg += ": ";
  msg += e.message;
  e.message = std::move(msg);
  return e;
}

void Failures::Add(const Status& s) {
  if (s) return;
  if (!first_) {
    first_ = s.error();
    return;
  }
  first_->message += "; ";
  first_->message += s.error().message;
}

Status Failures::Result() && {
  if (!first_) return {};
  return std::unexpected(std::move(*first_));
}

}  // namespace base
