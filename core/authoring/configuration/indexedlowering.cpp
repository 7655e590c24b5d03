/*
 * Lowers the indexed sources of a document's configuration into plain parameters that a panel can
 * evaluate. lowerIndexedDocument collects the sources by canonical key, orders the keys by UTF-16
 * code units and analyzes each one, appending a concrete parameter for every array element or
 * member that an index reads. A second pass gives each key an operand id: the analysis's constant
 * id, a member parameter id for a constant index, or a newly numbered parameter backed by a
 * runtime reference whose case records CaseRecords builds. The rewriter then swaps every indexed
 * source, variable target and listed expression operand for those ids. Finally the new references
 * are merged into options.runtime, the required features are rebuilt and builder condition
 * bindings are resolved.
 */
#include "core/authoring/configuration/indexedlowering.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include "core/authoring/builder/builder.h"
#include "core/authoring/builder/builderbindings.h"
#include "core/authoring/configuration/parametermemo.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/paths.h"
#include "core/authoring/engine/patterns.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/references/indexed.h"
#include "core/authoring/references/indexedreferences.h"
#include "core/authoring/references/listservices.h"
#include "core/authoring/references/referencetable.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// The next code point of `s` at `at` (advanced); a byte that starts no valid sequence is read
// as itself.
uint32_t NextCodePoint(std::string_view s, size_t& at) {
  const auto b = static_cast<unsigned char>(s[at]);
  // The lead byte picks the sequence length: below 0x80 one byte, 110xxxxx two, 1110xxxx three,
  // 11110xxx four, and anything else (a continuation byte or 0xF8..0xFF) one byte. For example
  // 0xC3 gives (0xC3 >> 5) == 6, so two bytes.
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the string is read as its lead byte alone, so the loop below
  // never reads past `s`.
  if (at + len > s.size()) len = 1;
  // The lead byte keeps only its payload bits and each following byte adds its low six: "é" as C3
  // A9 gives (0x03 << 6) | 0x29 = 0xE9.
  uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  // The caller's position moves by the length read, so repeated calls walk the string one code
  // point at a time.
  at += len;
  return cp;
}

// Code points in the order of their first UTF-16 unit: a supplementary character's leading
// surrogate (U+D800..U+DBFF) sorts after U+0000..U+D7FF and before U+E000..U+FFFF.
uint32_t Utf16Weight(uint32_t cp) { return cp >= 0xD800 && cp < 0x10000 ? cp + 0x200000 : cp; }

}  // namespace

// Walks both strings code point by code point and compares their UTF-16 weights, so no UTF-16 copy
// is ever made; the first differing pair decides.
bool utf16Less(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const uint32_t x = Utf16Weight(NextCodePoint(a, i));
    const uint32_t y = Utf16Weight(NextCodePoint(b, j));
    if (x != y) return x < y;
  }
  // Reached when one string ran out with all pairs equal: `a` is less only when it ended first, so
  // "ab" < "abc", while "abc" against "ab" and "ab" against "ab" both give false.
  return i == a.size() && j < b.size();
}

std::string constantIndexedID(std::string_view parameterID, double index,
                              std::string_view memberPath) {
  std::string id(parameterID);
  id += '.';
  // Zero and negative zero compare equal, so both write "0" rather than the "-0" that to_chars
  // would print for the latter.
  if (index == 0) {
    id += '0';  // negative zero too
  } else {
    // Fixed notation of any finite double fits: the largest needs 309 integer digits and the
    // smallest subnormal 326 characters.
    char digits[400];
    // Shortest round-trip digits in fixed form: 2.5 gives "2.5", 1e21 gives
    // "1000000000000000000000", -4 gives "-4".
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index, std::chars_format::fixed);
    // On a failed conversion `end` is replaced by `digits`, so nothing is appended after the ".".
    id.append(digits, ec == std::errc() ? end : digits);
  }
  // Without a member path the id is just the parameter and the index, e.g. "machineAxes.0".
  if (memberPath.empty()) return id;
  // The same dotted form as the member parameters of the analysis, so that a path starting with
  // an index names "a.3.1.x", not "a.3..1.x".
  return id.append(".").append(DottedMemberPath(memberPath));
}

namespace {

json::Value Text(std::string_view s) { return json::Value::String(s); }

// An absent member and an explicit JSON null both count as not present.
bool Present(const json::Value* v) { return v != nullptr && !v->IsNull(); }

// A whole expression operand name: what the "$" operand pattern reads as one name.
bool OperandName(std::string_view id) {
  // The first character must be a lowercase ASCII letter and every character a letter, digit, '.',
  // '_' or '-': "indexed.ref000001" and "arr.1" pass, "grid.0.top speed" fails on its blank and
  // "Arr" on its first letter.
  if (id.empty() || id[0] < 'a' || id[0] > 'z') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

// In key order: a case's metadata object is filled by appending.
constexpr std::string_view kCaseMetadataKeys[] = {"decimals", "format",       "maximum",
                                                  "minimum",  "roundingMode", "scalingFormula",
                                                  "step",     "stepSource",   "unit"};
// Erased from the copied variable definition before GeneratedParameter sets its own fields;
// members not listed here, such as "unit", carry over to the generated parameter.
constexpr std::string_view kVariableKeysDropped[] = {
    "typeId",         "memberMetadata",   "minimum",      "maximum", "step",    "stepSource",
    "scalingFormula", "numericTransform", "roundingMode", "source",  "internal"};

// Null members are treated as absent and not copied; a present member overwrites the same key in
// `to`.
void CopyIfPresent(json::Value& to, const json::Value& from, std::string_view key) {
  if (const json::Value* v = json::NonNullMember(&from, key)) to.Obj().Set(key, *v);
}

// The rewrite of a configuration: every indexed source becomes the parameter that stands for it.
class rewriter {
 public:
  // Holds references only: both maps must outlive the rewriter, as the locals of
  // lowerIndexedDocument do.
  rewriter(const std::map<std::string, std::string>& operands,
           const std::map<std::string, indexedAnalysis>& analyses)
      : operands_(operands), analyses_(analyses) {}

  // The rewritten value; sub-values that hold nothing to rewrite are shared, not copied.
  base::Result<json::Value> Rewrite(const json::Value& v) const {
    auto changed = Changed(v);
    if (!changed) return std::unexpected(changed.error());
    return *changed ? std::move(**changed) : v;
  }

 private:
  // The rewritten value when it differs from `v`, nothing when `v` stays as it is.
  base::Result<std::optional<json::Value>> Changed(const json::Value& v) const {
    // Arrays are walked element by element; strings, numbers, booleans and null never change.
    if (v.IsArray()) return ChangedArray(v.Arr());
    if (!v.IsObject()) return std::nullopt;
    const std::string_view mode = json::TextMember(&v, "mode");
    // A constant source holds nothing indexed, so neither it nor anything inside it is visited.
    if (mode == "constant") return std::nullopt;
    // Both indexed modes become a two-member plain parameter source naming the operand id chosen
    // for their canonical key.
    if (mode == "indexed-parameter" || mode == "indexed-path") {
      auto id = CanonicalID(v);
      if (!id) return std::unexpected(id.error());
      json::Value out = json::Value::NewObject(2);
      out.Obj().Set("mode", Text("parameter"));
      out.Obj().Set("parameterId", Text(*id));
      return out;
    }
    // Every other object, not only widgets, has its press and release setters checked before its
    // members are walked, so a refusal comes before any rewrite below it.
    if (base::Status s = CheckSetters(v); !s) return std::unexpected(s.error());
    const bool variable = json::TextMember(&v, "kind") == "variable";
    // Only an object that carries indexedReferences gets its expression members rewritten, against
    // that object's own references.
    const json::Value* references = objectMember(&v, "indexedReferences");
    const json::Object& members = v.Obj();
    // Built from the first member that changes: the members before it are appended as they are.
    std::optional<json::Value> out;
    size_t copied = 0;  // members of `v` already in `out` or passed over
    // Copies into `out` the untouched members before `at` and marks `at` as handled, so the member
    // at `at` is either dropped or appended by the caller. With members a, b, c and only c
    // changing, start(2) appends a and b and sets `copied` to 3.
    auto start = [&](size_t at) {
      if (!out) out = json::Value::NewObject(members.size());
      for (; copied < at; ++copied) {
        const json::Member& m = members.begin()[copied];
        out->Obj().Append(m.key, m.value);
      }
      copied = at + 1;
    };
    for (size_t k = 0; k < members.size(); ++k) {
      const json::Member& m = members.begin()[k];
      const std::string_view key = m.Key();
      std::optional<json::Value> value;  // the member's new value, when it changes
      bool drop = false;
      // indexedReferences is always dropped; pageBuilder, valueLists, iconLibrary and initialValue
      // are kept as they are without descending, so an indexed source inside initialValue stays
      // unchanged.
      if (key == "indexedReferences") {
        drop = true;
      } else if (key == "pageBuilder" || key == "valueLists" || key == "iconLibrary" ||
                 key == "initialValue") {
      } else if (variable && key == "parameterId" && members.Contains("parameterSource")) {
        // The variable's own parameterId yields to the one its parameterSource supplies; dropping
        // it here keeps a single parameterId member in the output.
        drop = true;
      } else if (variable && key == "parameterSource") {
        // A parameterSource next to a non-empty parameterId or a field names two targets and is
        // refused; an empty parameterId is allowed and dropped above.
        if (!json::TextMember(&v, "parameterId").empty() || members.Contains("field")) {
          return base::Fail(kChooseOneVariableTarget);
        }
        auto id = SourceID(m.value);
        if (!id) return std::unexpected(id.error());
        // The parameterSource member itself is consumed by start(k) and replaced by a parameterId
        // naming its id.
        start(k);
        out->Obj().Set("parameterId", Text(*id));  // sorts before the members kept so far
        continue;
      } else if (references != nullptr &&
                 (key == "expression" || (key.size() >= 10 && key.ends_with("Expression")))) {
        auto text = RewriteExpression(json::TextOf(&m.value), *references);
        if (!text) return std::unexpected(text.error());
        value = Text(*text);
      } else {
        auto r = Changed(m.value);
        // Returning `r` passes its error up unchanged.
        if (!r) return r;
        value = std::move(*r);
      }
      // Unchanged members are not copied here: a later start() copies them in one run, or nothing
      // is built at all.
      if (!drop && !value) continue;
      start(k);
      if (value) out->Obj().Append(m.key, std::move(*value));
    }
    // No member changed, so the caller keeps `v` as it is.
    if (!out) return std::nullopt;
    // Appends the members after the last changed one.
    start(members.size());
    return out;
  }

  // Like the object walk, the copy starts at the first changed element: the elements before it are
  // copied once, and each later one is either its rewritten value or the element itself.
  base::Result<std::optional<json::Value>> ChangedArray(const json::Array& list) const {
    std::optional<json::Value> out;
    for (size_t k = 0; k < list.size(); ++k) {
      auto r = Changed(list[k]);
      if (!r) return r;
      if (!*r && !out) continue;
      if (!out) {
        out = json::Value::NewArray(list.size());
        for (size_t j = 0; j < k; ++j) out->Arr().push_back(list[j]);
      }
      out->Arr().push_back(*r ? std::move(**r) : list[k]);
    }
    return out;
  }

  base::Result<std::string> CanonicalID(const json::Value& source) const {
    // The canonical key is the one the sources were collected under, so two sources that differ
    // only in member order resolve to one operand.
    auto key = indexedKey(source);
    if (!key) return std::unexpected(key.error());
    auto it = operands_.find(*key);
    // A key missing from the operand table, or mapped to an empty id, fails rather than writing an
    // empty parameter id.
    if (it == operands_.end() || it->second.empty()) return base::Fail(kMissingIndexedOperand);
    return it->second;
  }

  // A variable target names a plain parameter directly, an indexed one through its canonical id.
  base::Result<std::string> SourceID(const json::Value& source) const {
    // A plain parameter target is passed through as its id, empty or not; any other mode must be
    // an indexed source with an operand.
    if (json::TextMember(&source, "mode") == "parameter") {
      return std::string(json::TextMember(&source, "parameterId"));
    }
    return CanonicalID(source);
  }

  // Press and release run on the panel without a server-held write, so their targets must be
  // fixed members.
  base::Status CheckSetters(const json::Value& object) const {
    // The press list is scanned before the release list, and the first dynamic setter stops the
    // check.
    const json::Value* events = objectMember(&object, "events");
    for (std::string_view name : {"press", "release"}) {
      const json::Array& list = listMember(events, name);
      for (size_t j = 0; j < list.size(); ++j) {
        const json::Value& event = list[j];
        if (json::TextMember(&event, "type") != "set-variable") continue;
        const json::Value* target = objectMember(&event, "target");
        const std::string_view mode = json::TextMember(target, "mode");
        // Targets in any other mode, such as a plain parameter, count as constant.
        bool constant = true;
        if (mode == "indexed-parameter") {
          // An element target is constant exactly when its index is constant.
          auto c = indexedConstant(json::MemberOf(target, "index"));
          if (!c) return std::unexpected(c.error());
          constant = c->Constant;
        } else if (mode == "indexed-path") {
          auto key = indexedKey(*target);
          if (!key) return std::unexpected(key.error());
          auto it = analyses_.find(*key);
          // A path target is constant only when its analysis reduced it to a constant id; a key
          // with no analysis counts as dynamic.
          constant = it != analyses_.end() && !it->second.ConstantID.empty();
        }
        if (!constant) {
          const json::Value* id = json::MemberOf(&object, "id");
          // The message names the widget id, the event list and the setter's position, e.g.
          // "Widget b.events.release.1.target: ..." for the second release event; text beyond 511
          // characters is cut off.
          char message[512];
          std::snprintf(message, sizeof message,
                        "Widget %.*s.events.%.*s.%zu.target: dynamic press/release setters "
                        "require a server-managed hold",
                        static_cast<int>(json::TextOf(id).size()), json::TextOf(id).data(),
                        static_cast<int>(name.size()), name.data(), j);
          return base::Fail(message);
        }
      }
    }
    return {};
  }

  // Every "$" operand listed among the object's indexed references becomes "$" and the id of the
  // parameter that stands for it.
  base::Result<std::string> RewriteExpression(std::string_view text,
                                              const json::Value& references) const {
    // Each match captures the operand name without its "$", and `copied` marks how far `text` has
    // been copied into `out`. With indexedInput0 and one listed, "$indexedInput0 * 2 + $other +
    // $one" becomes "$indexed.ref000001 * 2 + $other + $arr.1".
    const RE2& operand = SharedPatterns().dollar_operand;
    std::string out;
    std::optional<base::Error> failed;
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece name;
    const char* copied = text.data();
    while (RE2::FindAndConsume(&input, operand, &name)) {
      const char* start = name.data() - 1;  // the "$"
      out.append(copied, start);
      copied = name.data() + name.size();
      // Operands not listed among the references, such as "$other", are copied as written.
      const json::Value* source = json::MemberOf(&references, {name.data(), name.size()});
      if (source == nullptr) {
        out.append(start, copied);
        continue;
      }
      auto id = CanonicalID(*source);
      if (!id) {
        // A missing operand is remembered and the scan goes on, so the text is still built; the
        // last such error is returned after the loop.
        failed = id.error();
        out.append(start, copied);
        continue;
      }
      // An id with characters that end an operand (a member name with a blank) would be read as
      // a shorter operand followed by other text: refuse it instead of compiling another value.
      if (!OperandName(*id)) {
        return base::Fail("Indexed parameter id \"" + *id +
                          "\" cannot be written as one expression operand");
      }
      out += '$';
      out += *id;
    }
    // Copies the text after the last operand.
    out.append(copied, text.data() + text.size());
    if (failed) return std::unexpected(*failed);
    return out;
  }

  // Canonical key to operand id, filled by the second pass of lowerIndexedDocument.
  const std::map<std::string, std::string>& operands_;
  // Canonical key to analysis, read by CheckSetters for path targets.
  const std::map<std::string, indexedAnalysis>& analyses_;
};

// The case records of a reference (see the table's case record). A table holds up to hundreds
// of thousands of cases: members are set in key order into blocks of their final size, and the
// texts every case repeats are made once (strings are immutable and shared).
json::Value CaseRecords(const indexedAnalysis& a, std::string_view referenceID, bool nested) {
  // Made once and set into every case, so all cases share the kind and data type texts.
  const json::Value kind = Text(a.Kind), dataType = Text(a.DataType);
  json::Value cases = json::Value::NewArray(a.Cases.size());
  // The 1-based case number used in generated signal ids.
  int n = 0;
  for (const indexedCase& c : a.Cases) {
    ++n;
    const json::Value& metadata = c.Metadata;
    const bool internal = Present(&c.Internal);
    std::string signalID;
    // A case that names its own parameter reuses that parameter's signal, e.g.
    // "parameter.levels.0"; any other case gets the reference id, ".case" and its number, e.g.
    // "indexed.ref000001.case1".
    if (!c.ParameterID.empty()) {
      signalID = "parameter." + c.ParameterID;
    } else {
      signalID = std::string(referenceID) + ".case" + std::to_string(n);
    }

    // Every case binding starts with offset 0 and scale 1; a scalingFormula from the metadata is
    // added when present.
    json::Value binding = json::Value::NewObject(5);
    binding.Obj().Set("dataType", dataType);
    binding.Obj().Set("nodeId", Text(c.Node));
    binding.Obj().Set("offset", json::Value::Int(0));
    binding.Obj().Set("scale", json::Value::Int(1));
    CopyIfPresent(binding, metadata, "scalingFormula");
    // Sized for binding, history, id and kind, plus format, internal and roundingMode for internal
    // cases; members are set in key order.
    json::Value signal = json::Value::NewObject(internal ? 7 : 4);
    signal.Obj().Set("binding", std::move(binding));
    if (internal) CopyIfPresent(signal, metadata, "format");
    signal.Obj().Set("history", referenceHistory());
    signal.Obj().Set("id", Text(signalID));
    if (internal) signal.Obj().Set("internal", c.Internal);
    signal.Obj().Set("kind", kind);
    if (internal) CopyIfPresent(signal, metadata, "roundingMode");

    json::Value record = json::Value::NewObject(5);
    // A case gets a command when it has a write node, or when it is internal and writable; a
    // read-only leaf such as element 2 of "arr" gets none.
    if (!c.Write.empty() || (internal && c.Writable)) {
      const json::Value* meta = metadata.IsObject() ? &metadata : nullptr;
      // The command id extends the signal id, e.g. "indexed.ref000001.case1.write".
      json::Value command = indexedCommand(signalID + ".write", a.Kind, a.DataType, c.Write, meta);
      if (internal) {
        command.Obj().Set("feedbackSignalId", Text(signalID));
        command.Obj().Set("internalId", Text(json::TextMember(&c.Internal, "id")));
        // Internal commands carry their feedback signal and internal id, and their payload loses
        // any maxLength.
        if (json::Value* payload = command.Find("payload"); payload && payload->IsObject()) {
          payload->Obj().Erase("maxLength");
        }
      }
      CopyIfPresent(command, metadata, "roundingMode");
      CopyIfPresent(command, metadata, "scalingFormula");
      record.Obj().Set("command", std::move(command));
    }
    record.Obj().Set("index", json::Value::Double(c.Index));
    if (metadata.IsObject()) {
      json::Value kept;
      // Nested cases keep a full copy of their metadata; other cases keep only the
      // kCaseMetadataKeys members, counted first so the object is created at its final size.
      if (nested) {
        kept = deepCopy(metadata);
      } else {
        size_t present = 0;
        for (std::string_view key : kCaseMetadataKeys) {
          present += json::NonNullMember(&metadata, key) != nullptr;
        }
        kept = json::Value::NewObject(present);
        for (std::string_view key : kCaseMetadataKeys) CopyIfPresent(kept, metadata, key);
      }
      // A case with none of the kept keys gets no metadata member.
      if (!kept.Obj().empty()) record.Obj().Set("metadata", std::move(kept));
    }
    // Only nested and internal cases record their own parameter id.
    if (nested || internal) record.Obj().Set("parameterId", Text(c.ParameterID));
    record.Obj().Set("signal", std::move(signal));
    cases.Arr().push_back(std::move(record));
  }
  return cases;
}

// The parameter that stands for a reference.
json::Value GeneratedParameter(const indexedAnalysis& a, std::string_view id) {
  // Starts from a copy of the array's variable definition, or an empty object, then overwrites
  // identity and shape: the result is a scalar, unstructured parameter with the reference's id,
  // label, kind and data type.
  json::Value p = a.Variable.IsObject() ? deepCopy(a.Variable) : json::Value::NewObject();
  for (std::string_view key : kVariableKeysDropped) p.Obj().Erase(key);
  p.Obj().Set("id", Text(id));
  p.Obj().Set("label", Text(a.Label));
  p.Obj().Set("kind", Text(a.Kind));
  p.Obj().Set("dataType", Text(a.DataType));
  p.Obj().Set("structured", json::Value::Bool(false));
  p.Obj().Set("isArray", json::Value::Bool(false));
  // Access follows whether the analysis found the reference writable.
  p.Obj().Set("access", Text(a.Writable ? "read-write" : "read"));
  return p;
}

// The "parameters" array of the configuration, created when missing.
json::Value& ParametersOf(json::Value& configuration) {
  // A missing or non-array "parameters" member is replaced by a new empty array, so the appends
  // below always have a list.
  json::Value* list = configuration.Find("parameters");
  if (list == nullptr || !list->IsArray()) {
    list = &configuration.Obj().Set("parameters", json::Value::NewArray());
  }
  return *list;
}

}  // namespace

base::Result<bool> lowerIndexedDocument(json::Value& document) {
  // Every analysis reads the same expanded parameter list: build it once for the pass (or share
  // the compilation's).
  const parameterRun run;
  json::Value* options = editMember(&document, "options");
  json::Value* configuration = editMember(options, "configuration");
  // A configuration that is not an object is treated as absent, so the document has no sources.
  if (configuration != nullptr && !configuration->IsObject()) configuration = nullptr;
  std::map<std::string, json::Value> sources;
  if (configuration != nullptr) {
    auto found = indexedSources(*configuration);
    if (!found) return std::unexpected(found.error());
    sources = std::move(*found);
  }
  // Without indexed sources nothing else changes: options.runtime is left as it is, condition
  // bindings are still resolved and false is reported.
  if (sources.empty()) {
    if (base::Status s = resolveBuilderConditionBindings(document); !s) {
      return std::unexpected(s.error());
    }
    return false;
  }
  // Counted in distinct keys, so repeated identical sources use one slot.
  if (sources.size() > kMaxIndexedKeys) return base::Fail(kTooManyIndexedReferences);

  // The map orders keys by bytes; references are numbered in UTF-16 order instead, which differs
  // where a supplementary character meets U+E000..U+FFFF.
  std::vector<const std::pair<const std::string, json::Value>*> keys;
  keys.reserve(sources.size());
  for (const auto& entry : sources) keys.push_back(&entry);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto* a, const auto* b) { return utf16Less(a->first, b->first); });

  // Existing parameter ids are reserved so generated ids skip them: with "indexed.ref000001"
  // taken, the first element reference becomes "indexed.ref000002".
  referenceNumbering ids;
  for (const json::Value& p : listMember(configuration, "parameters")) {
    ids.Use(json::TextMember(&p, "id"));
  }

  // Looked up once; its failure matters only when a dependency has to be expanded.
  auto services = ListServices();
  std::map<std::string, indexedAnalysis> analyses;
  for (const auto* entry : keys) {
    // Analyzed in sorted key order; a failing analysis ends the lowering, and parameters already
    // appended for earlier keys stay in the document.
    auto analysis = analyzeIndexedWithContext(document, entry->second, nullptr, pathView());
    if (!analysis) return std::unexpected(analysis.error());
    for (const std::string& dependency : analysis->Dependencies) {
      // Dependencies that are already parameters, or were added for an earlier key, are skipped,
      // so each is appended once.
      if (ids.Used(dependency)) continue;
      if (!services) return std::unexpected(services.error());
      // An element or member that an index reads becomes a concrete parameter of its own.
      const json::Value expanded = (*services)->documentParameters(document, {dependency});
      // When the expansion yields no parameter with that id, nothing is appended and the
      // dependency stays unreserved.
      if (const json::Value* p = json::FirstWithID(&expanded, dependency)) {
        // `configuration` is not null here, since sources are found only in an object
        // configuration; these concrete parameters come before every generated one, which are
        // appended only in the pass below.
        ParametersOf(*configuration).Arr().push_back(deepCopy(*p));
        ids.Use(dependency);
      }
    }
    analyses.emplace(entry->first, std::move(*analysis));
  }

  // The second pass walks the same sorted keys, so generated ids are numbered in UTF-16 key order.
  std::map<std::string, std::string> operands;
  std::vector<json::Value> added;
  size_t nestedCases = 0;
  for (const auto* entry : keys) {
    const indexedAnalysis& a = analyses.at(entry->first);
    const json::Value& source = entry->second;
    // An analysis that reduced the source to one parameter id needs no reference.
    if (!a.ConstantID.empty()) {
      operands[entry->first] = a.ConstantID;
      continue;
    }
    // A constant index names the member parameter directly, e.g. "arr" with index 1 becomes
    // "arr.1"; an index that fails to evaluate falls through to a generated reference.
    if (auto c = indexedConstant(json::MemberOf(&source, "index")); c && c->Constant) {
      operands[entry->first] = constantIndexedID(json::TextMember(&source, "parameterId"), c->Value,
                                                 json::TextMember(&source, "memberPath"));
      continue;
    }
    const bool nested = !a.TupleSelection.IsNull();
    // Element and nested references draw from separate prefixes, each numbered on its own.
    const std::string id = ids.Next(nested ? kIndexedPathPrefix : kIndexedRefPrefix);
    operands[entry->first] = id;

    json::Value reference = json::Value::NewObject(11);
    json::Object& r = reference.Obj();
    r.Set("id", Text(id));
    r.Set("signalId", Text("parameter." + id));
    r.Set("parameterId", Text(json::TextMember(&source, "parameterId")));
    r.Set("memberPath", Text(json::TextMember(&source, "memberPath")));
    const json::Value* index = json::MemberOf(&source, "index");
    // A source without an index gets a null index member.
    r.Set("index", index != nullptr ? *index : json::Value());
    r.Set("kind", Text(a.Kind));
    // A nested reference selects its case through the tuple selection: the index becomes a mode
    // object and memberPath is emptied. Its cases count against one total shared by all nested
    // references, checked as each is added.
    if (nested) {
      nestedCases += a.Cases.size();
      if (nestedCases > kMaxNestedCasesTotal) return base::Fail(kNestedCaseBudget);
      json::Value mode = json::Value::NewObject(1);
      mode.Obj().Set("mode", Text("tuple-selection-v1"));
      r.Set("index", std::move(mode));
      r.Set("memberPath", Text(""));
      r.Set("tupleSelection", a.TupleSelection);
    }
    // Only a writable reference gets a command id, "parameter." followed by its id and ".write".
    if (a.Writable) r.Set("commandId", Text("parameter." + id + ".write"));
    r.Set("cases", CaseRecords(a, id, nested));
    // The generated parameter is appended as its reference is built, so generated parameters
    // follow the key order too.
    ParametersOf(*configuration).Arr().push_back(GeneratedParameter(a, id));
    added.push_back(std::move(reference));
  }

  const rewriter rewrite(operands, analyses);
  // Rewrites the whole configuration, widgets and appended parameters alike, with the finished
  // operand table.
  auto rewritten = rewrite.Rewrite(*configuration);
  if (!rewritten) return std::unexpected(rewritten.error());
  *configuration = std::move(*rewritten);

  json::Value* runtime = editMember(options, "runtime");
  // An existing runtime is processed even when nothing was added, so references and features left
  // by earlier lowerings are brought up to date.
  if (!added.empty() || runtime != nullptr) {
    // `options` is not null here, as the configuration was found inside it.
    if (runtime == nullptr || !runtime->IsObject()) {
      runtime = &options->Obj().Set("runtime", json::Value::NewObject());
    }
    for (json::Value& reference : added) {
      // New references go through the same rewrite, so any indexed source copied into them names
      // its operand id as well.
      auto r = rewrite.Rewrite(reference);
      if (!r) return std::unexpected(r.error());
      reference = std::move(*r);
    }
    // The existing list references stay ahead of the new ones, while earlier indexed and button
    // references are replaced, as ExistingTable expects.
    mergeRuntimeReferences(*runtime, keptByIndexedLowering, std::move(added), true);
    // Features are derived from the whole merged table, not just the new references, so a kept
    // internal or nested reference keeps its feature.
    bool internal = false, nested = false;
    for (const json::Value& reference : listOf(runtimeReferences(document))) {
      nested = nested || Present(json::MemberOf(&reference, "tupleSelection"));
      for (const json::Value& c : listMember(&reference, "cases")) {
        internal = internal || Present(json::MemberOf(objectMember(&c, "signal"), "internal"));
      }
    }
    // The two features this lowering owns, paired with whether the table needs each.
    const std::string_view own[] = {kInternalIndexedFeature, kNestedIndexingFeature};
    const bool needed[] = {internal, nested};
    rebuildRequiredFeatures(*runtime, own, needed);
  }

  // Resolved after the rewrite, on both the changed and the unchanged path.
  if (base::Status s = resolveBuilderConditionBindings(document); !s) {
    return std::unexpected(s.error());
  }
  return true;
}

// Registers lowerIndexedDocument as the indexed lowerer.
void registerIndexedLowering() { registerIndexedLowerer(&lowerIndexedDocument); }

}  // namespace authoring
