// Request bodies from outside through decodeRequest under the limits and content types routes
// give it, read in pieces: a body is taken only whole, within its limit, as one JSON object or
// null equal to what the parser reads; every refusal is one of the API's three, each for its
// own reason.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/services/api/reply.h"
#include "core/http/http.h"
#include "core/json/parse.h"
#include "core/json/value.h"
#include "fuzz/support/check.h"
#include "fuzz/support/json_mutator.h"

VO_FUZZ_JSON_MUTATOR("a", "name", "revision", "baseRevision", "document")

using fuzzsupport::Require;

namespace {

struct Variant {
  const char* content_type;  // nullptr: no header
  int64_t content_length;    // -2: the body's size
  bool breaks;
};

constexpr Variant kVariants[] = {
    {"application/json", -2, false},
    {"application/json; charset=utf-8", -1, false},
    {"application/json", -1, true},
    {"text/plain", -2, false},
    {nullptr, 0, false},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto parsed = json::Parse(body);
  const int64_t n = static_cast<int64_t>(size);
  const int64_t limits[] = {-1, 0, n - 1, n, n + 1, 1 << 20};
  const size_t piece = 1 + size % 7;
  for (const Variant& v : kVariants) {
    for (int64_t limit : limits) {
      fuzzsupport::StreamBody reader(
          fuzzsupport::Pieces(body, limit == n ? 4096 : piece, v.breaks));
      http::Request r;
      r.method = "POST";
      r.content_length = v.content_length == -2 ? n : v.content_length;
      if (v.content_type != nullptr) r.header.Set("Content-Type", v.content_type);
      r.body = &reader;
      auto got = app::decodeRequest(r, limit);
      const bool json_type = r.content_length == 0 ||
                             (v.content_type != nullptr &&
                              std::string_view(v.content_type).starts_with("application/json"));
      const bool fits = n <= std::max<int64_t>(limit, 0);
      if (got) {
        Require(json_type && fits && !v.breaks, "only a whole body within its limit is taken");
        Require(got->IsObject() || got->IsNull(), "a body is an object or null");
        Require(parsed && json::Identical(*got, *parsed), "a body reads as the parser reads it");
        continue;
      }
      const app::apiError* e = app::AsAPIError(got.error());
      Require(e != nullptr, "every refusal is an API error");
      Require((e->Status == 415) == !json_type, "415 for a body that is not JSON, only then");
      Require(e->Status != 413 || !fits, "413 only past the limit");
      Require(e->Status == 400 || e->Status == 413 || e->Status == 415, "a known status");
      Require(
          !(json_type && fits && !v.breaks && parsed && (parsed->IsObject() || parsed->IsNull())),
          "a sound body is taken");
    }
  }
  return 0;
}
