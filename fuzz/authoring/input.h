// What the compiler's fuzz programs share: the input, a module document with the project's
// resources as {"document": ..., "library": [...], "icons": [...]}, read as the project routes
// read a project (bounded tree, the library and icons through their own parsers), and the
// mutator that changes it as JSON with the contract's member names and enum values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/authoring/componentlibrary.h"
#include "core/authoring/engine/builtin.h"
#include "core/authoring/icons.h"
#include "core/json/parse.h"
#include "core/json/value.h"
#include "core/projectdoc/value.h"
#include "fuzz/support/check.h"
#include "fuzz/support/json_mutator.h"

namespace fuzzauthoring {

struct Input {
  json::Value document;
  json::Value library = json::Value::NewArray();  // parsed component definitions
  json::Value icons = json::Value::NewArray();    // parsed icon list
};

// The input, or nothing when the product would refuse it before the compiler sees it.
inline std::optional<Input> Read(const uint8_t* data, size_t size) {
  auto tree = json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!tree || !tree->IsObject() || !projectdoc::validTree(*tree, 0)) return std::nullopt;
  const json::Value* document = tree->Find("document");
  if (document == nullptr) return std::nullopt;
  Input in;
  in.document = *document;
  if (const json::Value* library = tree->Find("library")) {
    auto parsed = authoring::ParseBuilderComponentLibrary(*library);
    if (!parsed) return std::nullopt;
    in.library = std::move(*parsed);
  }
  if (const json::Value* icons = tree->Find("icons")) {
    auto parsed = authoring::ParseIconLibrary(*icons);
    if (!parsed) return std::nullopt;
    in.icons = std::move(*parsed);
  }
  return in;
}

using fuzzsupport::Require;

// Runs `entry` (the input to its answer as one text) twice: the input is left as it was, and
// the second answer is the first.
template <class Entry>
void RunTwice(const Input& in, Entry entry) {
  const json::Value document = in.document.Clone(), library = in.library.Clone(),
                    icons = in.icons.Clone();
  const std::string answer = entry(in);
  Require(json::Identical(document, in.document) && json::Identical(library, in.library) &&
              json::Identical(icons, in.icons),
          "the document and its resources are left as they were");
  Require(entry(in) == answer, "the same input gets the same answer twice");
}

// The member names of the built-in contract's objects and its enum and literal texts, for the
// mutator to put in as keys and values.
inline std::span<const std::string_view> ContractNames() {
  static const std::vector<std::string>* texts = [] {
    auto* out = new std::vector<std::string>{"document", "library", "icons"};
    auto contract = json::Parse(authoring::builtinContractText());
    if (!contract) return out;
    std::vector<const json::Value*> stack = {&*contract};
    while (!stack.empty()) {
      const json::Value* v = stack.back();
      stack.pop_back();
      if (v->IsArray()) {
        for (const json::Value& item : v->Arr()) stack.push_back(&item);
        continue;
      }
      if (!v->IsObject()) continue;
      for (const json::Member& m : v->Obj()) {
        if (m.Key() == "properties" && m.value.IsObject()) {
          for (const json::Member& p : m.value.Obj()) out->emplace_back(p.Key());
        } else if (m.Key() == "enum" && m.value.IsArray()) {
          for (const json::Value& e : m.value.Arr()) {
            if (e.IsString()) out->emplace_back(e.Str());
          }
        } else if (m.Key() == "const" && m.value.IsString()) {
          out->emplace_back(m.value.Str());
        }
        stack.push_back(&m.value);
      }
    }
    std::sort(out->begin(), out->end());
    out->erase(std::unique(out->begin(), out->end()), out->end());
    return out;
  }();
  static const std::vector<std::string_view> views(texts->begin(), texts->end());
  return views;
}

}  // namespace fuzzauthoring

// In a fuzz program's source: makes MutateJSON over the contract's names the program's mutator.
// The replay of the corpora in the tests builds no mutator.
#ifdef VO_FUZZ_REPLAY
#define VO_FUZZ_AUTHORING_MUTATOR()
#else
#define VO_FUZZ_AUTHORING_MUTATOR()                                                            \
  extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);             \
  extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,       \
                                            unsigned seed) {                                   \
    return fuzzsupport::MutateJSON(data, size, max_size, seed, fuzzauthoring::ContractNames(), \
                                   LLVMFuzzerMutate);                                          \
  }
#endif
