// The check of one widget of the version-2 page layout, a part of the configuration check.
#include <string>

#include "core/authoring/configuration/configurationcheck.h"
#include "core/authoring/configuration/internal/listwalk.h"
#include "core/authoring/configuration/listsource.h"
#include "core/authoring/module/referencechecks.h"
#include "core/json/member.h"
#include "core/machineexpr/analyze.h"

namespace authoring {

namespace {

// Refusal messages: visual content without a page builder, a variable widget with both a
// "parameterId" and a "field", and a define widget of template "define-motor".
constexpr char kVisualContent[] = "Convert pages to the page builder before using visual content";
constexpr char kOneSource[] = "A variable widget has one source only";
constexpr char kDefineMotor[] = "DefineMotor must be converted to variable widgets";

using Status = base::Status;

// Icons, images, texts that take the page builder's typography and buttons with content.
bool VisualContent(const json::Value& widget) {
  std::string_view kind = json::TextMember(&widget, "kind");
  if (kind == "icon" || kind == "image") return true;
  if (kind == "text") return isTrue(&widget, "inheritTypography");
  if (kind != "function") return false;
  const json::Value* children = widget.Find("children");
  // Any "children" array counts, even an empty one; a button without that member is no visual
  // content.
  return json::TextMember(objectMember(&widget, "block"), "template") == "button" &&
         children != nullptr && children->IsArray();
}

// A list source of an appearance: its failure becomes an Issue at the source whose message is
// the failure's text, an Issue's in its text form.
Status SourceAppearance(configurationCheck& check, std::string_view key, const json::Value& entry,
                        pathStack& path) {
  // A null value is passed when "source" is no object, so the list source check still runs and
  // reports its own failure.
  static const json::Value none;
  const json::Value* source = objectMember(&entry, "source");
  Status s = ValidateCatalogListSource(nullptr, check.resources(), source ? *source : none, key,
                                       check.context, path);
  if (s) return {};
  const Issue* issue = IssueOf(s.error());
  // The issue's full text already begins with its own "authoring [path]:" prefix. It becomes the
  // message at the same path, so the final text repeats the path and drops the issue's code and
  // variable id.
  return path.fail(issue != nullptr ? issue->Error() : s.error().message);
}

Status ListAppearance(configurationCheck& check, const json::Value& entry, pathStack& path) {
  // On failure the pushed segments stay, because every caller returns the status at once. Every
  // success path pops what it pushed, so later segments are reported at the right place.
  path.push("listId");
  if (Status s = check.require("valueLists", json::NonNullMember(&entry, "listId"), path); !s) {
    return s;
  }
  path.pop();
  const json::Value* expression = json::StringMember(&entry, "expression");
  // The expression is optional: an absent, non-text or empty one passes once the list is known,
  // and the list is always checked first.
  if (expression == nullptr || expression->Str().empty()) return {};
  path.push("expression");
  machineexpr::Analysis parsed = machineexpr::Analyze(expression->Str(), "");
  if (!parsed.ok()) return path.fail(parsed.Error->message);
  // After parsing, each variable reference must be in the expanded parameter list; in the tests a
  // text variable such as "$t" fails here with the numeric-or-boolean message.
  if (Status s = ExpressionReferencesIndexed(expression, "", check.expanded(), path); !s) return s;
  path.pop();
  return {};
}

// The appearance entries, in byte order of their keys.
Status Appearance(configurationCheck& check, const json::Value& widget, pathStack& path) {
  const json::Value* appearance = objectMember(&widget, "appearance");
  if (appearance == nullptr) return {};
  path.push("appearance");
  for (const json::Member& m : appearance->Obj()) {
    // An entry that is no object reads as empty, so its mode is "" and it is skipped, as are modes
    // other than "source" and "list".
    const json::Value& entry = objectOrEmpty(&m.value);
    std::string_view mode = json::TextMember(&entry, "mode");
    path.push(m.Key());
    if (mode == "source") {
      path.push("source");
      if (Status s = SourceAppearance(check, m.Key(), entry, path); !s) return s;
      path.pop();
    } else if (mode == "list") {
      if (Status s = ListAppearance(check, entry, path); !s) return s;
    }
    path.pop();
  }
  path.pop();
  return {};
}

Status VariableWidget(configurationCheck& check, const json::Value& widget, pathStack& path) {
  // Only a non-empty text id is checked. A "field" beside it is refused after the pop, so the
  // failure is reported at the widget itself; a null "field" counts as none.
  if (const json::Value* id = json::StringMember(&widget, "parameterId");
      id != nullptr && !id->Str().empty()) {
    path.push("parameterId");
    if (Status s = RequireIndexed(check.expanded(), id->Str(), path, false); !s) return s;
    path.pop();
    if (json::NonNullMember(&widget, "field") != nullptr) return path.fail(kOneSource);
  }
  if (Status s = check.selectionWidget(&widget, path); !s) return s;
  for (std::string_view member : {"minimum", "maximum", "increment"}) {
    const json::Value* source = objectMember(&widget, member);
    path.push(member);
    // Each of the three bounds may be missing. In "parameter" mode its variable must also exist,
    // and a failure is reported under the bound's "parameterId".
    if (Status s = NumericSourceIndexed(source, check.expanded(), path, false); !s) return s;
    if (json::TextMember(source, "mode") == "parameter") {
      path.push("parameterId");
      if (Status s = RequireIndexed(check.expanded(), json::TextMember(source, "parameterId"), path,
                                    false);
          !s) {
        return s;
      }
      path.pop();
    }
    path.pop();
  }
  return {};
}

// A reference to `collection` by the member `member` of `owner`, reported at the widget's path
// followed by `member`; only a non-empty text is checked unless `always`.
Status Reference(configurationCheck& check, const json::Value* owner, std::string_view member,
                 std::string_view collection, bool always, pathStack& path) {
  const json::Value* value = json::NonNullMember(owner, member);
  // Example: an "axisId" of "" is skipped for axis-manual widgets but checked for a define block's
  // axis, which then fails with "Unknown reference ".
  if (!always && json::TextOf(value).empty()) return {};
  path.push(member);
  if (Status s = check.require(collection, value, path); !s) return s;
  path.pop();
  return {};
}

Status DefineWidget(configurationCheck& check, const json::Value& widget, pathStack& path) {
  const json::Value* block = objectMember(&widget, "block");
  std::string_view shown = json::TextMember(block, "template");
  if (shown == "axis") return Reference(check, block, "axisId", "axes", true, path);
  if (shown == "linearization") {
    return Reference(check, block, "linearizationId", "linearizations", false, path);
  }
  // Refused outright, with no other check of the block; templates other than these three pass.
  if (shown == "define-motor") return path.fail(kDefineMotor);
  return {};
}

Status SynopticWidget(configurationCheck& check, const json::Value& widget, pathStack& path) {
  return eachElement(path, &widget, "views", [&](const json::Value& view) {
    // Views and items enter the same layoutIDs as widgets, so their ids must be unique across all
    // of them. An item without "widget" is checked as an empty widget with id "", so two such
    // items collide.
    if (Status s = check.enter(check.layoutIDs, &view, path); !s) return s;
    return eachElement(path, &view, "items", [&](const json::Value& item) {
      if (Status s = check.enter(check.layoutIDs, &item, path); !s) return s;
      path.push("widget");
      if (Status s = check.widget(objectMember(&item, "widget"), path); !s) return s;
      path.pop();
      return Status();
    });
  });
}

}  // namespace

base::Status configurationCheck::widget(const json::Value* widget, pathStack& path) {
  const json::Value& w = objectOrEmpty(widget);
  // Checked first, before the id is recorded; a null "pageBuilder" counts as missing.
  if (VisualContent(w) && json::NonNullMember(&configuration, "pageBuilder") == nullptr) {
    return path.fail(kVisualContent);
  }
  // Order matters: id uniqueness, then appearance, then access, then the checks of the kind.
  if (Status s = enter(layoutIDs, &w, path); !s) return s;
  if (Status s = Appearance(*this, w, path); !s) return s;
  if (Status s = access(&w, path, true); !s) return s;
  std::string_view kind = json::TextMember(&w, "kind");
  auto children = [&] {
    return eachElement(path, &w, "children",
                       [&](const json::Value& child) { return this->widget(&child, path); });
  };
  if (kind == "container" || kind == "tabs") return children();
  if (kind == "variable") return VariableWidget(*this, w, path);
  if (kind == "axis-manual") return Reference(*this, &w, "axisId", "axes", false, path);
  if (kind == "recipe-manager" || kind == "recipe-values") {
    return Reference(*this, &w, "recipeId", "recipes", false, path);
  }
  if (kind == "define") return DefineWidget(*this, w, path);
  if (kind == "synoptic") return SynopticWidget(*this, w, path);
  if (kind != "function") return {};
  const json::Value* block = objectMember(&w, "block");
  // A function widget's children are checked only for a button with a non-empty children list, and
  // before the block itself.
  if (json::TextMember(block, "template") == "button" && listMember(&w, "children").size() > 0) {
    if (Status s = children(); !s) return s;
  }
  path.push("block");
  if (Status s = function(block, path, false); !s) return s;
  path.pop();
  return {};
}

}  // namespace authoring
