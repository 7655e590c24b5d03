/*
 * Checks every Local slot source in a document's configuration without changing it. localCheck
 * first learns the ids of all page widgets. widget() then decides, member by member, whether a
 * Local may appear below, and walk() carries that flag down through arrays and objects. local()
 * checks each Local's slot id, type and initial value and compares repeats with the first
 * definition. validateBuilderLocalState runs the widget pass first, then walks the rest of the
 * configuration with Locals forbidden.
 */
#include "core/authoring/builder/localstate.h"

#include <map>
#include <unordered_set>
#include <vector>

#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/widgets.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/projectdoc/value.h"

namespace authoring {

namespace {

using Status = base::Status;

// An object whose mode text is local.
bool LocalSource(const json::Value* v) {
  return v != nullptr && v->IsObject() && json::TextMember(v, "mode") == "local";
}

bool OneOf(std::string_view key, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (key == n) return true;
  }
  return false;
}

class localCheck {
 public:
  // The ids are views into the widget values, so those values must outlive the check.
  explicit localCheck(const std::vector<json::Value>& widgets) {
    for (const json::Value& w : widgets) ids_.insert(json::TextMember(&w, "id"));
  }

  // Once allowed is false it stays false for the whole subtree. A Local object goes to local()
  // without its own members being walked, and initialValue members are never entered.
  Status walk(const json::Value& v, bool allowed) {
    if (v.IsArray()) {
      for (const json::Value& e : v.Arr()) {
        if (Status s = walk(e, allowed); !s) return s;
      }
      return {};
    }
    if (!v.IsObject()) return {};
    if (LocalSource(&v)) return local(v, allowed);
    for (const json::Member& m : v.Obj()) {
      const std::string_view key = m.Key();
      if (key == "initialValue") continue;
      const bool keep = allowed && !OneOf(key, {"index", "selector", "lookup", "indexedReferences",
                                                "listReferences"});
      if (Status s = walk(m.value, keep); !s) return s;
    }
    return {};
  }

  // Members outside the listed groups forbid Locals, and children, views, customVariables and
  // component are not entered at all. In inputBindings only stateExpression allows them. In a
  // function block, a button allows only a commandSource that is itself a boolean Local, and speed
  // or percentage control allows minimum and maximum.
  Status widget(const json::Value& w) {
    if (!w.IsObject()) return {};
    const std::string_view kind = json::TextMember(&w, "kind");
    const std::string_view block = json::TextMember(objectMember(&w, "block"), "template");
    for (const json::Member& m : w.Obj()) {
      const std::string_view key = m.Key();
      if (OneOf(key, {"children", "views", "customVariables", "component"})) continue;
      Status s;
      if (key == "inputBindings" && m.value.IsObject()) {
        for (const json::Member& b : m.value.Obj()) {
          if (s = walk(b.value, b.Key() == "stateExpression"); !s) return s;
        }
        continue;
      }
      if (key == "block" && kind == "function" && m.value.IsObject() &&
          (block == "button" || block == "speed-control" || block == "percentage-control")) {
        for (const json::Member& b : m.value.Obj()) {
          const bool allowed = block == "button"
                                   ? b.Key() == "commandSource" && LocalSource(&b.value) &&
                                         json::TextMember(&b.value, "type") == "boolean"
                                   : b.Key() == "minimum" || b.Key() == "maximum";
          if (s = walk(b.value, allowed); !s) return s;
        }
        continue;
      }
      s = walk(m.value, OneOf(key, {"box", "style", "builderLayout", "responsive", "titleSource",
                                    "events", "source"}));
      if (!s) return s;
    }
    return {};
  }

 private:
  // Position, slot id and value faults all give kLocalPosition. A repeated slot id must repeat the
  // type and an initial value equal under projectdoc::Same, so 0 and 0.0 agree. A matching repeat
  // adds no entry, so only distinct slots count against kMaxLocalSlots, which is checked after the
  // insert.
  Status local(const json::Value& l, bool allowed) {
    const std::string_view text = json::TextMember(&l, "slotId");
    if (!allowed || !ValidSlot(text) || !ValidValue(l)) return base::Fail(kLocalPosition);
    auto [at, added] = slots_.emplace(std::string(text), &l);
    if (!added) {
      const json::Value* seen = at->second;
      if (json::TextMember(seen, "type") != json::TextMember(&l, "type") ||
          !projectdoc::Same(Member(seen, "initialValue"), Member(&l, "initialValue"))) {
        return base::Fail(kConflictingLocal);
      }
    }
    if (slots_.size() > kMaxLocalSlots) return base::Fail(kLocalBudget);
    return {};
  }

  static projectdoc::Maybe Member(const json::Value* v, std::string_view key) {
    const json::Value* m = json::MemberOf(v, key);
    return m != nullptr ? projectdoc::Maybe(*m) : projectdoc::missing;
  }

  // The slot id must parse as a JSON array of exactly two strings: an owner that is a page widget
  // id and a non-empty declaration id, the form localSlotID writes.
  bool ValidSlot(std::string_view text) const {
    base::Result<json::Value> decoded = json::Parse(text);
    if (!decoded || !decoded->IsArray() || decoded->Arr().size() != 2) return false;
    const json::Value& owner = decoded->Arr()[0];
    const json::Value& id = decoded->Arr()[1];
    return owner.IsString() && id.IsString() && ids_.contains(owner.Str()) && !id.Str().empty();
  }

  // Only number, string and boolean pass. A string's limit counts UTF-8 bytes, so 5000 two-byte
  // letters (10000 bytes) fit.
  static bool ValidValue(const json::Value& l) {
    const std::string_view type = json::TextMember(&l, "type");
    const json::Value* initial = json::MemberOf(&l, "initialValue");
    if (type == "number") return numeric(initial).has_value();
    if (type == "string")
      return initial != nullptr && initial->IsString() && initial->Str().size() <= kMaxLocalBytes;
    if (type == "boolean") return initial != nullptr && initial->IsBool();
    return false;
  }

  std::unordered_set<std::string_view> ids_;
  // Maps slot id text to the first Local seen with it; the pointers point into the document being
  // checked.
  std::map<std::string, const json::Value*, std::less<>> slots_;
};

}  // namespace

std::string localSlotID(std::string_view owner, std::string_view id) {
  std::string slot;
  json::Writer w(slot, json::WriteOptions{.escape_html = true});
  w.BeginArray();
  w.String(owner);
  w.String(id);
  w.EndArray();
  (void)w.Finish();
  return slot;
}

// Without options.configuration there is nothing to check. Other configuration members are walked
// with Locals forbidden, except layoutPages, which is handled below, and pageBuilder, which is not
// examined.
base::Status validateBuilderLocalState(const json::Value& document) {
  const json::Value* configuration =
      objectMember(objectMember(&document, "options"), "configuration");
  if (configuration == nullptr) return {};
  const std::vector<json::Value> widgets = pageWidgets(*configuration);
  localCheck check(widgets);
  for (const json::Value& w : widgets) {
    if (Status s = check.widget(w); !s) return s;
  }
  for (const json::Member& m : configuration->Obj()) {
    if (m.Key() == "layoutPages" || m.Key() == "pageBuilder") continue;
    if (Status s = check.walk(m.value, false); !s) return s;
  }
  // Everything of the layout but its widgets, which the widget pass has seen.
  for (const json::Value& page : listMember(configuration, "layoutPages")) {
    // Pages, tabs and sections that are not objects are skipped.
    if (!page.IsObject()) continue;
    for (const json::Member& p : page.Obj()) {
      if (p.Key() != "tabs") {
        if (Status s = check.walk(p.value, false); !s) return s;
        continue;
      }
      for (const json::Value& tab : listOf(&p.value)) {
        if (!tab.IsObject()) continue;
        for (const json::Member& t : tab.Obj()) {
          if (t.Key() != "sections") {
            if (Status s = check.walk(t.value, false); !s) return s;
            continue;
          }
          for (const json::Value& section : listOf(&t.value)) {
            if (!section.IsObject()) continue;
            for (const json::Member& c : section.Obj()) {
              if (c.Key() == "widgets") continue;
              if (Status s = check.walk(c.value, false); !s) return s;
            }
          }
        }
      }
    }
  }
  return {};
}

}  // namespace authoring
