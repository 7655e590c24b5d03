// JSON text from outside through every reader of core/json: the tree, the token walk, the check,
// the raw members of signed payloads, the unchecked members and the object of texts of a link
// message, and the number readers agree on what they accept, a tree written back reads as the same
// tree, and the raw bytes of a member read as the member itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/number.h"
#include "core/json/parse.h"
#include "core/json/texts.h"
#include "core/json/value.h"
#include "core/json/walk.h"
#include "core/json/write.h"
#include "fuzz/support/check.h"
#include "fuzz/support/json_mutator.h"

VO_FUZZ_JSON_MUTATOR("a", "b", "payload", "signature")

using fuzzsupport::Require;

namespace {

size_t Depth(const json::Value& v) {
  size_t below = 0;
  if (v.IsArray()) {
    for (const json::Value& item : v.Arr()) below = std::max(below, Depth(item));
  } else if (v.IsObject()) {
    for (const json::Member& m : v.Obj()) below = std::max(below, Depth(m.value));
  } else {
    return 0;
  }
  return below + 1;
}

// The number readers agree with each other on a token the parser accepted.
void CheckNumber(std::string_view token) {
  Require(json::IsNumberText(token), "a parsed number is number text");
  auto d = json::ParseDouble(token);
  // Any text that reads as an int64 must also read as a double equal to that integer cast to
  // double, so the two readers may not round large integers differently.
  if (auto i = json::ParseInt64(token)) {
    Require(d.has_value() && *d == static_cast<double>(*i), "an integer reads as its double");
  }
  // FiniteNumber on a number value holding the token must succeed exactly when ParseDouble does,
  // and give the same double.
  auto finite = json::FiniteNumber(json::Value::NumberText(token));
  Require(finite.has_value() == d.has_value() && (!d || *finite == *d),
          "a number text reads as its double");
  if (d) {
    // Both formatters must give valid number text that reads back to the very same double, not
    // just a close one.
    for (const std::string& shortest : {json::FormatDouble(*d), json::FormatShortest(*d)}) {
      auto again = json::ParseDouble(shortest);
      Require(json::IsNumberText(shortest) && again && *again == *d,
              "the shortest text of a double reads back as it");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = json::Parse(text);
  auto checked = json::Check(text);
  std::vector<std::string> numbers;
  auto walked = json::Walk(text, [&](const json::Token& t) -> base::Status {
    if (t.kind == json::TokenKind::kNumber) numbers.emplace_back(t.text);
    return {};
  });
  // Parse, Check and Walk must all accept or all reject the same input; the two calls after this
  // are run only to reach their code, and their results are ignored.
  Require(tree.has_value() == checked.has_value(), "Check accepts what Parse accepts");
  Require(tree.has_value() == walked.has_value(), "Walk accepts what Parse accepts");
  (void)json::UniqueMembers(text);
  (void)json::FirstValueEnd(text, false);

  // A tree accepted under a depth limit must also be accepted without one, and must be no deeper
  // than the limit.
  auto shallow = json::Parse(text, {.max_depth = 4});
  Require(!shallow || (tree && Depth(*shallow) <= 4), "the depth limit holds");
  auto doubles = json::Parse(text, {.numbers_as_doubles = true});
  Require(!doubles || tree, "numbers as doubles accept no more");
  json::TextMap texts;
  std::optional<std::string> other;
  // The false argument is the same one the copying reads in the in-place fuzzer pass.
  auto read_texts = json::ReadTexts(text, false, texts, other);
  Require(!read_texts || (tree && tree->IsObject()), "only a valid object reads as texts");
  if (!tree) return 0;

  Require(checked && *checked == tree->type(), "Check tells the root's type");
  // With the whole input being one valid value, nothing may be reported after it.
  Require(!json::ValidValueThenMore(text, true), "one valid value has nothing after it");
  for (const std::string& n : numbers) CheckNumber(n);

  // Writing the tree and parsing the output again must give an identical tree.
  auto written = json::Write(*tree);
  Require(written.has_value(), "a parsed tree writes");
  auto again = json::Parse(*written);
  Require(again && json::Identical(*again, *tree), "a written tree reads as itself");

  if (tree->IsObject()) {
    // Read member by member, an object is the tree; its texts are the tree's strings.
    auto unchecked = json::UncheckedMembers(text, false);
    Require(unchecked.has_value(), "an object has unchecked members");
    // The raw bytes of each member are parsed again and set under their key, so the rebuilt object
    // must match the tree member for member.
    json::Value rebuilt = json::Value::NewObject();
    for (const json::RawField& f : *unchecked) {
      auto member = json::Parse(f.raw);
      Require(member.has_value(), "an unchecked member of a valid object parses");
      rebuilt.Obj().Set(f.key, std::move(*member));
    }
    Require(json::Identical(rebuilt, *tree), "the unchecked members are the tree's");
    Require(read_texts.has_value(), "a valid object reads as texts");
    for (const json::Member& m : tree->Obj()) {
      auto at = texts.find(std::string(m.Key()));
      if (m.value.IsString()) {
        Require(at != texts.end() && at->second == m.value.Str(), "a text is the tree's string");
      } else if (m.value.IsNull()) {
        Require(at != texts.end() && !at->second, "a null member is a null text");
      } else {
        // Members that are neither strings nor null get no entry in the text map; `other` then
        // names a key no later, in string order, than any of them.
        Require(at == texts.end() && other && *other <= m.Key(), "another kind is named");
      }
    }
  } else {
    Require(!json::UncheckedMembers(text, false), "only an object has unchecked members");
  }
  if (tree->IsObject()) {
    auto members = json::RawMembers(text, *tree);
    Require(members.has_value(), "an object has raw members");
    for (const json::RawField& f : *members) {
      auto member = json::Parse(f.raw);
      Require(member.has_value(), "a raw member parses");
      // For each key, RawMember's bytes must parse to what the tree's Find returns, even when the
      // key occurs more than once in the text.
      auto last = json::RawMember(text, *tree, f.key);
      Require(last.has_value(), "a raw member's key has a last member");
      auto left = json::Parse(*last);
      Require(left && json::Identical(*left, *tree->Find(f.key)),
              "the last raw member is the tree's member");
    }
  } else if (tree->IsArray()) {
    auto elements = json::RawElements(text, *tree);
    // There is one raw element per tree element, in order, and each must parse to the element at
    // the same index.
    Require(elements && elements->size() == tree->Arr().size(), "an array has raw elements");
    for (size_t i = 0; i < elements->size(); ++i) {
      auto element = json::Parse((*elements)[i]);
      Require(element && json::Identical(*element, tree->Arr()[i]),
              "a raw element is the tree's element");
    }
  }
  return 0;
}
