/*
 * Applies a component instance's override to a copy of a widget and checks that only its look and
 * bindings changed. builderOverridePath turns each property key into path segments and refuses
 * identity and structure names. overrideWrite puts each value at its path in the copy, and
 * overrideRead later reads it back. applyBuilderOverride runs in a fixed order: schema check of
 * the override, merge of box, style, layout, label, events and responsive rules, property writes,
 * widget-schema normalisation, an identity comparison built by builderOverrideIdentity, and a
 * read-back of every written value. overrideScope maps composed widget ids to override keys and
 * reports a key that no widget used.
 */
#include "core/authoring/builder/builderoverrides.h"

#include <optional>
#include <utility>

#include "core/authoring/builder/builderlibrary.h"
#include "core/authoring/engine/context.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/leafschema.h"
#include "core/authoring/engine/patterns.h"
#include "core/authoring/engine/reading.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// A key with this prefix keeps everything after it as one binding-name segment, dots included,
// instead of being split.
constexpr std::string_view kBindingsPrefix = "inputBindings.";

// First path segments an instance may override. A key whose first segment is not listed here
// passes only if the whole key matches the view override pattern.
constexpr std::string_view kOverridable[] = {
    "label",
    "titleSource",
    "text",
    "fontSize",
    "bold",
    "align",
    "inheritTypography",
    "src",
    "alt",
    "fit",
    "icon",
    "parameterId",
    "parameterSource",
    "axisId",
    "recipeId",
    "numericPresentation",
    "unit",
    "decimals",
    "color",
    "shape",
    "presentation",
    "selectedValue",
    "choices",
    "showLabel",
    "increment",
    "minimum",
    "maximum",
    "scope",
    "allGroups",
    "groups",
    "membersDisplay",
    "columnSpan",
    "layoutSize",
    "runtimeLayout",
    "querySelf",
    "visibilityExpression",
    "enableExpression",
    "stateExpression",
    "visibilityPermissions",
    "enablePermissions",
    "appearance",
    "block",
    "field",
};
// Fails the build when an entry is added or removed without this count being updated.
static_assert(std::size(kOverridable) == 43);

// Segments refused at any depth of a key: prototype names, and members that carry identity or
// structure, which builderOverrideIdentity also compares.
constexpr std::string_view kRefused[] = {
    "__proto__", "prototype",       "constructor",     "id",
    "kind",      "template",        "templateVersion", "children",
    "component", "customVariables", "readSignalId",    "writeCommandId",
};

// Linear search, because both tables are small and fixed.
template <size_t N>
bool In(std::string_view s, const std::string_view (&names)[N]) {
  for (std::string_view n : names) {
    if (n == s) return true;
  }
  return false;
}

// The segment as an array index, when it is a decimal number.
std::optional<size_t> Index(std::string_view s) {
  // At most 18 digits keeps n * 10 within a 64-bit size_t. For example "07" gives 7, while "-1",
  // "1e2" and "" give nullopt.
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  size_t n = 0;
  for (char c : s) n = n * 10 + static_cast<size_t>(c - '0');
  return n;
}

// A copy of the member, or a null value when MemberOf finds nothing, so Pick writes every key it
// is asked for.
json::Value Member(const json::Value* object, std::string_view key) {
  const json::Value* v = json::MemberOf(object, key);
  return v != nullptr ? *v : json::Value();
}

// An object with exactly `keys`, each null when absent, so two identities compare equal only if
// they agree on every key, present or not.
json::Value Pick(const json::Value* object, std::initializer_list<std::string_view> keys) {
  json::Value out = json::Value::NewObject(keys.size());
  for (std::string_view k : keys) out.Obj().Set(k, Member(object, k));
  return out;
}

// The parts of a field that an override must leave alone.
json::Value FieldIdentity(const json::Value* field) {
  return Pick(field, {"id", "kind", "readSignalId", "writeCommandId"});
}

// True when `a` equals the first a.size() segments of `b`. For example [label] is a prefix of
// [label, text], and two equal paths are prefixes of each other.
bool Prefix(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() > b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k] != b[k]) return false;
  }
  return true;
}

}  // namespace

base::Result<std::vector<std::string>> builderOverridePath(std::string_view key) {
  // The binding name is checked whole against its own pattern: "inputBindings.block.commandSource"
  // gives [inputBindings, block.commandSource], while "block.variables.speed" is refused.
  if (key.starts_with(kBindingsPrefix)) {
    const std::string_view rest = key.substr(kBindingsPrefix.size());
    if (!RE2::FullMatch(rest, SharedPatterns().input_binding_property)) {
      return base::Fail("Unsupported instance binding " + std::string(rest));
    }
    return std::vector<std::string>{"inputBindings", std::string(rest)};
  }
  // Built once for every refusal below, so each refusal names the full key.
  const std::string refused = "Property cannot be overridden in an instance: " + std::string(key);
  std::vector<std::string> segments;
  // Splits at each dot. An empty segment, as in "label..x", fails the segment pattern.
  for (size_t start = 0;;) {
    const size_t dot = key.find('.', start);
    // substr with npos takes the rest of the key for the last segment.
    const std::string_view s = key.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (!RE2::FullMatch(s, SharedPatterns().override_segment) || In(s, kRefused)) {
      return base::Fail(refused);
    }
    segments.emplace_back(s);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Only the first segment decides whether a key is overridable. "views.0.width" passes through
  // the view pattern, matched on the whole key, but "style" and "views.0.items" are refused.
  if (!In(segments.front(), kOverridable) &&
      !RE2::PartialMatch(key, SharedPatterns().view_override)) {
    return base::Fail(refused);
  }
  return segments;
}

const json::Value* overrideRead(const json::Value& value,
                                const std::vector<std::string>& segments) {
  // Walks objects by member name and arrays by decimal index. A scalar met before the segments
  // end, a missing member or an out-of-range index gives nullptr. Empty segments return `value`
  // itself.
  const json::Value* at = &value;
  for (const std::string& s : segments) {
    if (at->IsObject()) {
      at = at->Find(s);
    } else if (at->IsArray()) {
      std::optional<size_t> i = Index(s);
      at = i && *i < at->Arr().size() ? &at->Arr()[*i] : nullptr;
    } else {
      return nullptr;
    }
    if (at == nullptr) return nullptr;
  }
  return at;
}

base::Status overrideWrite(json::Value& value, const std::vector<std::string>& segments,
                           const json::Value& property) {
  // With unset, the last segment is erased from an object but refused in an array, so an override
  // can fill a structural list but never shrink it.
  const bool unset = isTrue(&property, "unset");
  json::Value* at = &value;
  for (size_t k = 0; k < segments.size(); ++k) {
    const std::string& s = segments[k];
    const bool last = k + 1 == segments.size();
    if (at->IsObject()) {
      if (last) {
        if (unset) {
          // Erasing an absent member leaves the object as it was, as the "unset of nothing" case
          // shows.
          at->Obj().Erase(s);
          return {};
        }
        // cloneJSON may fail, and its error is returned unchanged.
        base::Result<json::Value> copy = cloneJSON(json::MemberOf(&property, "value"));
        if (!copy) return std::unexpected(copy.error());
        at->Obj().Set(s, std::move(*copy));
        return {};
      }
      json::Value* next = at->Find(s);
      // A null member counts as missing, so {"a":null} written at a.b.c becomes
      // {"a":{"b":{"c":...}}}.
      if (next == nullptr || next->IsNull()) next = &at->Obj().Set(s, json::Value::NewObject());
      at = next;
    } else if (at->IsArray()) {
      std::optional<size_t> i = Index(s);
      // Indexes must already exist. For example "a.1.x" on [{}] fails here because 1 is not below
      // size 1.
      if (!i || *i >= at->Arr().size()) {
        return base::Fail("Instance overrides cannot add or remove structural items");
      }
      if (last) {
        if (unset) return base::Fail("Instance overrides cannot resize structural arrays");
        base::Result<json::Value> copy = cloneJSON(json::MemberOf(&property, "value"));
        if (!copy) return std::unexpected(copy.error());
        at->Arr()[*i] = std::move(*copy);
        return {};
      }
      at = &at->Arr()[*i];
    } else {
      // Descending into a string, number or boolean is refused.
      return base::Fail("Invalid instance property path");
    }
  }
  // Reached only when `segments` is empty, because every other path returns at its last segment.
  return base::Fail("Invalid instance property path");
}

json::Value builderOverrideIdentity(const json::Value& widget) {
  // Pick writes null for absent keys, so removing a key is as visible as changing it. The
  // recursion below makes children and synoptic items part of the identity too.
  json::Value out = Pick(&widget, {"id", "kind", "component", "customVariables"});
  const std::string_view kind = json::TextMember(&widget, "kind");
  // A variable is also identified by the ids and signals of its field.
  if (kind == "variable") {
    if (const json::Value* field = objectMember(&widget, "field")) {
      out.Obj().Set("field", FieldIdentity(field));
    }
  }
  // Define and function blocks keep their id, template and version, plus each field's identity in
  // order, so the number of fields is compared as well.
  if (kind == "define" || kind == "function") {
    const json::Value* block = json::MemberOf(&widget, "block");
    json::Value identity = Pick(block, {"id", "template", "templateVersion"});
    json::Value fields = json::Value::NewArray();
    for (const json::Value& f : listMember(block, "fields")) {
      fields.Arr().push_back(FieldIdentity(&f));
    }
    identity.Obj().Set("fields", std::move(fields));
    out.Obj().Set("block", std::move(identity));
  }
  // A function whose block template is "button" is compared like a container, but only when it has
  // a children array.
  const bool button = kind == "function" &&
                      json::TextMember(objectMember(&widget, "block"), "template") == "button" &&
                      json::MemberOf(&widget, "children") != nullptr &&
                      json::MemberOf(&widget, "children")->IsArray();
  if (kind == "container" || kind == "tabs" || button) {
    json::Value children = json::Value::NewArray();
    for (const json::Value& child : listMember(&widget, "children")) {
      children.Arr().push_back(builderOverrideIdentity(child));
    }
    out.Obj().Set("children", std::move(children));
  }
  // Each synoptic view contributes its id and, for each item, the item id and its widget's
  // identity. An item without a widget is compared as the identity of a null widget.
  if (kind == "synoptic") {
    json::Value views = json::Value::NewArray();
    for (const json::Value& view : listMember(&widget, "views")) {
      json::Value items = json::Value::NewArray();
      for (const json::Value& item : listMember(&view, "items")) {
        json::Value record = json::Value::NewObject(2);
        record.Obj().Set("id", Member(&item, "id"));
        const json::Value* inner = json::MemberOf(&item, "widget");
        record.Obj().Set("widget", inner != nullptr ? builderOverrideIdentity(*inner)
                                                    : builderOverrideIdentity(json::Value()));
        items.Arr().push_back(std::move(record));
      }
      json::Value record = json::Value::NewObject(2);
      record.Obj().Set("id", Member(&view, "id"));
      record.Obj().Set("items", std::move(items));
      views.Arr().push_back(std::move(record));
    }
    out.Obj().Set("views", std::move(views));
  }
  return out;
}

base::Result<json::Value> applyBuilderOverride(const json::Value& widget,
                                               const json::Value& override) {
  // Parsing and comparing back rejects an override that the schema would drop or rewrite. For
  // example a layout with an extra "junk" member fails here.
  base::Result<json::Value> parsed = Parse("builderOverrideSchema", override);
  if (!parsed) return parsed;
  if (!schemaEqual(*parsed, override)) {
    return base::Fail("Unknown or incompatible instance override field");
  }
  // All work happens on a deep copy. A widget that is not an object starts from an empty object.
  json::Value result = deepCopy(widget);
  if (!result.IsObject()) result = json::Value::NewObject();
  json::Object& r = result.Obj();
  // box and style are always set, merged from the widget and the override, so the result carries
  // them even when neither side had them, as the "box":{} and "style":{} in the tests show.
  r.Set("box",
        mergeBuilderProperties(objectMember(&result, "box"), objectMember(&override, "box")));
  r.Set("style",
        mergeBuilderProperties(objectMember(&result, "style"), objectMember(&override, "style")));
  // The override's layout merges into builderLayout, not into a member named layout.
  if (const json::Value* layout = json::NonNullMember(&override, "layout")) {
    r.Set("builderLayout",
          mergeBuilderProperties(objectMember(&result, "builderLayout"), asObject(layout)));
  }
  // The label replaces the widget's label whole.
  if (const json::Value* label = json::MemberOf(&override, "label")) r.Set("label", *label);
  // Events merge by name: each name the override lists replaces the widget's list for that name,
  // and other names stay.
  if (const json::Value* events = objectMember(&override, "events")) {
    json::Value* own = result.Find("events");
    if (own == nullptr || !own->IsObject()) own = &r.Set("events", json::Value::NewObject());
    for (const json::Member& m : events->Obj()) own->Obj().Set(m.Key(), m.value);
  }
  // Responsive rules are appended after the widget's own rules, not merged with them.
  if (const json::Value* responsive = json::MemberOf(&override, "responsive");
      responsive != nullptr && responsive->IsArray()) {
    json::Value rules = json::Value::NewArray();
    for (const json::Value& rule : listMember(&result, "responsive")) rules.Arr().push_back(rule);
    for (const json::Value& rule : responsive->Arr()) rules.Arr().push_back(rule);
    r.Set("responsive", std::move(rules));
  }

  const json::Value* properties = objectMember(&override, "properties");
  const size_t count = properties != nullptr ? properties->Obj().size() : 0;
  // Checked before any path is parsed, so 257 keys fail at once while 256 keys go on.
  if (count > kMaxOverrideProperties) {
    return base::Fail("Instance override exceeds 256 properties");
  }
  std::vector<std::vector<std::string>> paths;
  paths.reserve(count);
  if (properties != nullptr) {
    for (const json::Member& m : properties->Obj()) {
      base::Result<std::vector<std::string>> path = builderOverridePath(m.Key());
      if (!path) return std::unexpected(path.error());
      // Each new path is compared with every earlier one, which stays bounded by the 256-key
      // limit. Overlapping paths such as label and label.text would make one write land inside or
      // replace the other.
      for (const std::vector<std::string>& before : paths) {
        if (Prefix(*path, before) || Prefix(before, *path)) {
          return base::Fail("Instance override property paths overlap");
        }
      }
      paths.push_back(std::move(*path));
    }
    // A second pass in the same member order pairs each member with its parsed path by position in
    // `paths`.
    const std::string_view kind = json::TextMember(&widget, "kind");
    size_t k = 0;
    for (const json::Member& m : properties->Obj()) {
      const std::vector<std::string>& path = paths[k++];
      const std::string& first = path.front();
      // block, field and views exist only on the matching kinds. Without this check, a write would
      // create objects on the way instead of failing.
      if ((first == "block" && kind != "function" && kind != "define") ||
          (first == "field" && kind != "variable") || (first == "views" && kind != "synoptic")) {
        return base::Fail("Property does not exist on this widget: " + std::string(m.Key()));
      }
      if (auto s = overrideWrite(result, path, m.value); !s) return std::unexpected(s.error());
    }
  }

  // Normalisation by the widget schema checks the types of the written values. For example a
  // number for text fails with the schema's own error.
  base::Result<json::Value> normal = Parse("machinePageWidgetSchema", result);
  if (!normal) return normal;
  // Identity is compared between the input widget and the normalised result. This refuses both a
  // direct change, such as a new block id, and a change made by normalisation.
  if (!schemaEqual(builderOverrideIdentity(widget), builderOverrideIdentity(*normal))) {
    return base::Fail("Instance overrides cannot change widget identity or structure");
  }
  // Every written value must be found unchanged in the normalised widget. A schema that drops the
  // key, like the unknown appearance keys in the tests, makes that property fail by name.
  if (properties != nullptr) {
    size_t k = 0;
    for (const json::Member& m : properties->Obj()) {
      const std::vector<std::string>& path = paths[k++];
      if (isTrue(&m.value, "unset")) continue;
      const json::Value* written = overrideRead(*normal, path);
      const json::Value* wanted = json::MemberOf(&m.value, "value");
      if (written == nullptr || wanted == nullptr || !schemaEqual(*written, *wanted)) {
        return base::Fail("Unknown or incompatible instance property " + std::string(m.Key()));
      }
    }
  }
  return normal;
}

const json::Value* overrideScope::find(std::string_view id, std::string_view& key) const {
  // `key` is set before the lookup and views either rootID or `id`, so it stays valid only while
  // they do. For example "i.x.y" below instance "i" gives "x.y", skipping the separator character.
  if (id == instanceID) {
    key = rootID;
  } else if (Below(id, instanceID)) {
    key = id.substr(instanceID.size() + 1);
  } else {
    return nullptr;
  }
  return objectMember(overrides, key);
}

std::optional<std::string_view> overrideScope::unused() const {
  // Returns the first key, in the overrides' member order, that is not yet in `used`. It returns
  // nothing when there are no overrides.
  if (overrides == nullptr || !overrides->IsObject()) return std::nullopt;
  for (const json::Member& m : overrides->Obj()) {
    if (!used.contains(m.Key())) return m.Key();
  }
  return std::nullopt;
}

}  // namespace authoring
