// A structure-aware mutator for fuzz programs that read JSON documents: it changes the tree
// (values, members, nesting) instead of bytes, so that mutated inputs get past the parser and
// reach the rules of the reader behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace json {
class Value;
class Writer;
}  // namespace json

namespace fuzzsupport {

// libFuzzer's own byte mutation (LLVMFuzzerMutate), or a stand-in in tests.
using ByteMutator = size_t (*)(uint8_t* data, size_t size, size_t max_size);

// Mutates the JSON document in `data` (`size` bytes, room for `max_size`) in place and returns
// its new size. A document that parses gets one to three changes of its tree: a value replaced
// by an edge value (numbers out of range, long, empty and path-like strings, one of `names`), a
// member added, renamed to one of `names`, dropped or written twice, members written in reverse
// order, a subtree copied, wrapped or nested, an element inserted or dropped, a string's or
// number's bytes mutated. One that does not parse, one that grows past `max_size`, and one in
// four that does parse go to `bytes` instead, so white space, broken syntax and the fuzzer's
// dictionary keep their part.
size_t MutateJSON(uint8_t* data, size_t size, size_t max_size, unsigned seed,
                  std::span<const std::string_view> names, ByteMutator bytes);

// Writes `v` by the writer's own calls, one value at a time: the plain form that faster ways of
// writing a tree are held to.
void WriteValueByValue(json::Writer& w, const json::Value& v);

}  // namespace fuzzsupport

// In a fuzz program's source: makes MutateJSON over the member names given (string literals)
// the program's mutator. The replay of the corpora in the tests builds no mutator.
#ifdef VO_FUZZ_REPLAY
#define VO_FUZZ_JSON_MUTATOR(...)
#else
#define VO_FUZZ_JSON_MUTATOR(...)                                                         \
  extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);        \
  extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,  \
                                            unsigned seed) {                              \
    static constexpr std::string_view kNames[] = {__VA_ARGS__};                           \
    return fuzzsupport::MutateJSON(data, size, max_size, seed, kNames, LLVMFuzzerMutate); \
  }
#endif
