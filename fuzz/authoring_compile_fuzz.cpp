// Module documents mutated as JSON with the contract's names, through the composition pipeline
// with the project's components and icons: it ends with a runtime configuration or a failure
// within the time and memory bounds, leaves its inputs as they were, compiles the same twice, and
// its configuration writes as JSON that reads back as itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/authoring/icons.h"
#include "core/json/parse.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/projectdoc/value.h"
#include "fuzz/authoring/input.h"

VO_FUZZ_AUTHORING_MUTATOR()

namespace {

using fuzzauthoring::Require;

// The outcome as one text: the configuration written as JSON, or the failure's message.
std::string Outcome(const fuzzauthoring::Input& in) {
  auto compiled = authoring::CompileGraphicalWithResources(in.document, in.library, in.icons);
  if (!compiled) return "failed: " + compiled.error().message;
  auto written = json::Write(*compiled);
  Require(written.has_value(), "a configuration writes as JSON");
  auto back = json::Parse(*written);
  Require(back && projectdoc::Same(*back, *compiled), "a configuration reads back as itself");
  return *written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto in = fuzzauthoring::Read(data, size)) fuzzauthoring::RunTwice(*in, Outcome);
  return 0;
}
