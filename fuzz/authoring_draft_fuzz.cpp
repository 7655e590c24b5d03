// Module drafts as the editor saves them, mutated as JSON with the contract's names, through the
// draft entry of the compiler: it ends with an answer or a failure within the time and memory
// bounds, leaves its inputs as they were, answers the same twice, and its answer writes as JSON
// that reads back as itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/authoring/draftentry.h"
#include "core/json/parse.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/projectdoc/value.h"
#include "fuzz/authoring/input.h"

VO_FUZZ_AUTHORING_MUTATOR()

namespace {

using fuzzauthoring::Require;

// The answer as one text: the result written as JSON, or the failure's message.
std::string Answer(const fuzzauthoring::Input& in) {
  auto result = authoring::ParseDraftWithResources(in.document, in.library, in.icons);
  if (!result) return "failed: " + result.error().message;
  std::string out;
  json::Writer w(out);
  result->Write(w);
  Require(w.Finish().has_value(), "an answer writes as JSON");
  auto back = json::Parse(out);
  const json::Value* config = back ? back->Find("config") : nullptr;
  Require(config != nullptr && projectdoc::Same(*config, result->Config),
          "an answer reads back as itself");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto in = fuzzauthoring::Read(data, size)) fuzzauthoring::RunTwice(*in, Answer);
  return 0;
}
