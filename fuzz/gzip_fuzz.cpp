// gzip streams from outside under a bound: the whole and the streaming reader (in pieces of any
// size) agree, neither gives more than the bound nor takes more than one byte past it, a refusal
// for the bound says so, and what is read compresses and reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/archive/gzip.h"
#include "fuzz/support/check.h"

using fuzzsupport::Require;

namespace {

constexpr uint64_t kBound = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view gz(reinterpret_cast<const char*>(data), size);
  auto whole = archive::Gunzip(gz, kBound);
  Require(!whole || whole->size() <= kBound, "no more than the bound");

  archive::GzipReader reader(fuzzsupport::Pieces(gz, 1 + size % 97), kBound);
  std::string streamed;
  base::Status verdict;
  char buf[4099];
  for (size_t ask = 1;; ask = ask * 3 % sizeof buf + 1) {
    auto got = reader.Read(buf, ask);
    if (!got) {
      verdict = std::unexpected(got.error());
      break;
    }
    if (*got == 0) break;
    streamed.append(buf, *got);
    Require(streamed.size() <= kBound, "the stream stays within the bound");
  }
  Require(whole.has_value() == verdict.has_value(), "whole and streamed agree");
  if (!whole) {
    Require(verdict.error().code == whole.error().code, "whole and streamed fail alike");
    if (whole.error().code == base::Code::kLimit) {
      Require(whole.error().message.starts_with(archive::kErrGzipBound), "a bound says so");
    }
    return 0;
  }
  Require(*whole == streamed, "whole and streamed give the same bytes");
  if (!whole->empty()) {
    auto tight = archive::Gunzip(gz, whole->size() - 1);
    Require(!tight && tight.error().code == base::Code::kLimit, "one byte less is past the bound");
  }
  auto exact = archive::Gunzip(gz, whole->size());
  Require(exact && *exact == *whole, "the exact bound holds all");
  auto again = archive::Gzip(*whole, 1);
  Require(again.has_value(), "content compresses");
  auto back = archive::Gunzip(*again, kBound);
  Require(back && *back == *whole, "compressed content reads back");
  return 0;
}
