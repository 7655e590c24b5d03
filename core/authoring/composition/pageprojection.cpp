/*
 * Turns a version-2 configuration, whose layout pages hold widgets, into the version-1 page model:
 * Define blocks, function blocks, manual axis ids, and synoptic assets and items, with each of the
 * three block lists wrapped in one page with one section. A projection takes the widgets in
 * pageWidgets order, gets Define blocks from contract::widgetDefine and function blocks from
 * widgetFunction, and keeps ids unique through its sets. write then moves the collected lists into
 * the output. projectPagesInPlace reads every widget before it resets the page keys, while
 * projectPages reads the untouched input and writes into a copy.
 */
#include "core/authoring/composition/pageprojection.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/authoring/composition/internal/building.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/texthash.h"
#include "core/authoring/engine/widgets.h"
#include "core/authoring/module/numericpresentation.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// Copies the member `key` of `from`, when it has one, into `to` as `as`.
void CopyKey(const json::Value& from, std::string_view key, json::Value& to, std::string_view as) {
  // When `from` lacks `key`, `to` is left as it was.
  if (const json::Value* v = json::MemberOf(&from, key)) to.Obj().Set(as, deepCopy(*v));
}

// The Define block of a widget of kind "variable" carrying its own field.
json::Value ScalarBlock(const json::Value& widget, const json::Value& ownField) {
  // The widget's label, unit and decimals are laid over its field, so a widget unit of mm replaces
  // a field unit of m. The display form is added only when widgetDisplayPresentation, asked with
  // the field's data type, succeeds with a non-empty object.
  json::Value field = deepCopy(ownField);
  field.Obj().Set("label", textValue(json::TextMember(&widget, "label")));
  CopyKey(widget, "unit", field, "unit");
  CopyKey(widget, "decimals", field, "decimals");
  // The widgets have been checked before the projection: a refusal here shows no display form.
  base::Result<json::Value> shown =
      widgetDisplayPresentation(&widget, json::TextMember(&ownField, "dataType"));
  if (shown && shown->IsObject() && !shown->Obj().empty()) {
    field.Obj().Set("numericPresentation", std::move(*shown));
  }
  json::Value block = json::Value::NewObject(5);
  block.Obj().Set("id", textValue(json::TextMember(&widget, "id")));
  block.Obj().Set("label", textValue(json::TextMember(&widget, "label")));
  block.Obj().Set("template", textValue("scalar"));
  block.Obj().Set("templateVersion", json::Value::Int(1));
  json::Value fields = json::Value::NewArray(1);
  fields.Arr().push_back(std::move(field));
  block.Obj().Set("fields", std::move(fields));
  return block;
}

// One page of one section holding `key`: `content`.
json::Value SinglePage(std::string_view pageID, std::string_view label, std::string_view sectionID,
                       std::string_view key, json::Value content) {
  // The page and its section share `label`. The result is the list of pages itself, ready to be
  // set under a page key.
  json::Value section = json::Value::NewObject(3);
  section.Obj().Set("id", textValue(sectionID));
  section.Obj().Set("label", textValue(label));
  section.Obj().Set(key, std::move(content));
  json::Value sections = json::Value::NewArray(1);
  sections.Arr().push_back(std::move(section));
  json::Value page = json::Value::NewObject(3);
  page.Obj().Set("id", textValue(pageID));
  page.Obj().Set("label", textValue(label));
  page.Obj().Set("sections", std::move(sections));
  json::Value pages = json::Value::NewArray(1);
  pages.Arr().push_back(std::move(page));
  return pages;
}

// The synoptic item of a view item whose widget shows a bound variable, or null.
json::Value SynopticItem(const json::Value& item) {
  // Only widgets of kind variable that name a parameter become items. The default Value returned
  // otherwise is dropped by synoptic through IsNull.
  const json::Value* widget = objectMember(&item, "widget");
  const std::string_view parameter = json::TextMember(widget, "parameterId");
  if (json::TextMember(widget, "kind") != "variable" || parameter.empty()) return {};
  json::Value out = json::Value::NewObject(11);
  out.Obj().Set("type", textValue("parameter"));
  out.Obj().Set("refId", textValue(parameter));
  // x, y and scale are always written, as null when the item lacks them.
  for (const char* key : {"x", "y", "scale"}) {
    const json::Value* v = json::MemberOf(&item, key);
    out.Obj().Set(key, v != nullptr ? deepCopy(*v) : json::Value());
  }
  out.Obj().Set("align", textValue("center"));
  const std::string_view presentation = json::TextMember(widget, "presentation");
  // led shows as indicator and stepper as stepper. Any other presentation, a missing one included,
  // shows as value.
  out.Obj().Set("widget", textValue(presentation == "led"       ? "indicator"
                                    : presentation == "stepper" ? "stepper"
                                                                : "value"));
  CopyKey(*widget, "showLabel", out, "showLabel");
  CopyKey(*widget, "color", out, "indicatorColor");
  CopyKey(*widget, "shape", out, "indicatorShape");
  return out;
}

// The page model under construction and the sets that keep its ids unique.
class projection {
 public:
  explicit projection(const contract& c, const json::Value& configuration)
      : contract_(c), configuration_(configuration) {}

  // A variable widget bound to a parameter gets no Define block here; any other widget goes
  // through contract::widgetDefine. Function blocks share the id set blocks_ with Define blocks,
  // so a function whose id a Define block already took is dropped, and the reverse happens in
  // define.
  void widget(const json::Value& w) {
    const std::string_view kind = json::TextMember(&w, "kind");
    if (kind != "variable" || json::TextMember(&w, "parameterId").empty()) {
      if (std::optional<json::Value> block = contract_.widgetDefine(w, configuration_)) {
        define(std::move(*block));
      }
    }
    if (std::optional<json::Value> block = widgetFunction(w)) {
      if (blocks_.emplace(json::TextMember(&*block, "id")).second) {
        functions_.Arr().push_back(std::move(*block));
      }
    }
    if (kind == "axis-manual") {
      const std::string_view axis = json::TextMember(&w, "axisId");
      // Each axis id is listed once, at its first manual widget; an empty id is skipped.
      if (!axis.empty() && manualSet_.emplace(axis).second)
        manuals_.Arr().push_back(textValue(axis));
    } else if (kind == "synoptic") {
      for (const json::Value& view : listMember(&w, "views")) synoptic(view);
    }
  }

  // Pages are set only for non-empty lists, leaving the empty arrays the callers put there first.
  // The synoptic lists are set even when empty. All lists are moved out of the projection.
  void write(json::Value& out) {
    json::Object& o = out.Obj();
    if (!defines_.Arr().empty()) {
      o.Set("pages", SinglePage("layout-defines", "Define", "layout-define-fields", "blocks",
                                std::move(defines_)));
    }
    if (!functions_.Arr().empty()) {
      o.Set("functionPages", SinglePage("layout-functions", "Functions", "layout-function-fields",
                                        "blocks", std::move(functions_)));
    }
    if (!manuals_.Arr().empty()) {
      o.Set("manualPages", SinglePage("layout-manuals", "Manuals", "layout-manual-fields",
                                      "axisIds", std::move(manuals_)));
    }
    o.Set("synopticAssets", std::move(assets_));
    o.Set("synoptics", std::move(synoptics_));
  }

 private:
  // A block whose id is already used is ignored. Each field is kept only if no earlier block used
  // its id, so if two blocks share field id f, only the first keeps it. A block left with no
  // fields is dropped unless it is an axis or linearization block. Of axis blocks, only the first
  // per axisId is listed, yet a later one still marks its block id as used.
  void define(json::Value block) {
    const std::string id(json::TextMember(&block, "id"));
    if (blocks_.contains(id)) return;
    json::Value kept = json::Value::NewArray();
    for (const json::Value& field : listMember(&block, "fields")) {
      if (fields_.emplace(json::TextMember(&field, "id")).second) kept.Arr().push_back(field);
    }
    const bool anyKept = !kept.Arr().empty();
    block.Obj().Set("fields", std::move(kept));
    const std::string_view shape = json::TextMember(&block, "template");
    if (!anyKept && shape != "axis" && shape != "linearization") return;
    if (shape != "axis" || !axes_.contains(json::TextMember(&block, "axisId"))) {
      if (shape == "axis") axes_.emplace(json::TextMember(&block, "axisId"));
      defines_.Arr().push_back(block);
    }
    blocks_.insert(id);
  }

  void synoptic(const json::Value& view) {
    // The asset copies only those of these seven keys that the view has.
    json::Value asset = json::Value::NewObject(7);
    for (const char* key :
         {"id", "label", "src", "thumbnailSrc", "width", "height", "backgroundColor"}) {
      CopyKey(view, key, asset, key);
    }
    assets_.Arr().push_back(std::move(asset));
    json::Value entry = json::Value::NewObject(2);
    const json::Value* id = json::MemberOf(&view, "id");
    // assetId is null when the view has no id, so the key is always present.
    entry.Obj().Set("assetId", id != nullptr ? deepCopy(*id) : json::Value());
    json::Value items = json::Value::NewArray();
    for (const json::Value& item : listMember(&view, "items")) {
      json::Value shown = SynopticItem(item);
      // Items that SynopticItem rejects are left out, so the list can be shorter than the view's.
      if (!shown.IsNull()) items.Arr().push_back(std::move(shown));
    }
    entry.Obj().Set("items", std::move(items));
    synoptics_.Arr().push_back(std::move(entry));
  }

  const contract& contract_;
  // Held by reference: the configuration must stay alive and unchanged while widgets are taken,
  // which is why projectPagesInPlace changes it only after the last widget.
  const json::Value& configuration_;
  using textSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
  // blocks_ holds Define and function block ids, fields_ Define field ids, axes_ the axis ids of
  // listed axis blocks, and manualSet_ the manual axis ids.
  textSet blocks_, fields_, axes_, manualSet_;
  json::Value defines_ = json::Value::NewArray();
  json::Value functions_ = json::Value::NewArray();
  json::Value manuals_ = json::Value::NewArray();
  json::Value assets_ = json::Value::NewArray();
  json::Value synoptics_ = json::Value::NewArray();
};

}  // namespace

void preserveFieldIDs(json::Value& generated, const json::Value* previous) {
  // Maps each role to the first previous field object with that role. The string_view keys point
  // into `previous`, which must outlive this call. A generated field then takes id, readSignalId
  // and writeCommandId from the previous field of its role. Keys the previous field lacks keep
  // their generated values.
  std::unordered_map<std::string_view, const json::Value*> byRole;
  for (const json::Value& field : listOf(previous)) {
    if (field.IsObject()) byRole.try_emplace(json::TextMember(&field, "role"), &field);
  }
  if (byRole.empty() || !generated.IsArray()) return;
  for (json::Value& field : generated.Arr()) {
    if (!field.IsObject()) continue;
    auto it = byRole.find(json::TextMember(&field, "role"));
    if (it == byRole.end()) continue;
    for (const char* key : {"id", "readSignalId", "writeCommandId"}) {
      if (const json::Value* v = it->second->Find(key)) field.Obj().Set(key, deepCopy(*v));
    }
  }
}

std::optional<json::Value> widgetFunction(const json::Value& widget) {
  if (json::TextMember(&widget, "kind") != "function") return std::nullopt;
  const json::Value* own = objectMember(&widget, "block");
  json::Value block = own != nullptr ? deepCopy(*own) : json::Value::NewObject();
  block.Obj().Set("label", textValue(json::TextMember(&widget, "label")));
  // The block's own visibility and enable expressions are removed before the widget's are copied,
  // so only the widget's survive. The block's stateExpression stays unless the widget has one.
  block.Obj().Erase("visibilityExpression");
  block.Obj().Erase("enableExpression");
  for (const char* key : {"visibilityExpression", "enableExpression", "stateExpression"}) {
    CopyKey(widget, key, block, key);
  }
  return block;
}

std::vector<json::Value> functionBlocks(const json::Value& configuration) {
  std::vector<json::Value> out;
  for (const json::Value& page : listMember(&configuration, "functionPages")) {
    for (const json::Value& section : listMember(&page, "sections")) {
      for (const json::Value& block : listMember(&section, "blocks")) {
        // A non-object block becomes an empty object, so there is one entry per listed block, in
        // page, section, block order.
        out.push_back(block.IsObject() ? block : json::Value::NewObject());
      }
    }
  }
  return out;
}

std::optional<json::Value> contract::widgetDefine(const json::Value& widget,
                                                  const json::Value& configuration) const {
  const std::string_view kind = json::TextMember(&widget, "kind");
  // A variable widget yields a block only with a field object of its own, and a define widget only
  // with a block object. Every other kind yields nothing.
  if (kind == "variable") {
    const json::Value* field = objectMember(&widget, "field");
    if (field == nullptr) return std::nullopt;
    return ScalarBlock(widget, *field);
  }
  const json::Value* own = objectMember(&widget, "block");
  if (kind != "define" || own == nullptr) return std::nullopt;
  json::Value block = deepCopy(*own);
  block.Obj().Set("label", textValue(json::TextMember(&widget, "label")));
  const std::string_view shape = json::TextMember(&block, "template");
  // Axis and linearization blocks take fresh fields from the configuration entry with the matching
  // id. When none matches, the block keeps the fields it had.
  if (shape == "axis") {
    const json::Value* axis =
        firstWithID(json::MemberOf(&configuration, "axes"), json::TextMember(&block, "axisId"));
    if (axis != nullptr) block.Obj().Set("fields", defineFields(*axis));
  } else if (shape == "linearization") {
    const std::string_view id = json::TextMember(&block, "linearizationId");
    const json::Value* linearization =
        id.empty() ? nullptr : firstWithID(json::MemberOf(&configuration, "linearizations"), id);
    if (linearization != nullptr) {
      // Fresh fields take the ids of the block's previous fields of the same role, so the ids stay
      // stable when fields are regenerated.
      json::Value fields = linearFields(*linearization, json::TextMember(&block, "id"));
      preserveFieldIDs(fields, block.Find("fields"));
      block.Obj().Set("fields", std::move(fields));
    }
  }
  return block;
}

void contract::projectPagesInPlace(json::Value& configuration) const {
  const json::Value* version = json::MemberOf(&configuration, "version");
  // Only an object whose version is numerically 2 is projected; anything else is left as it is.
  if (!configuration.IsObject() || numeric(version) != 2.0) return;
  // Everything is read before the configuration changes: the page model is written last.
  projection p(*this, configuration);
  for (const json::Value& widget : pageWidgets(configuration)) p.widget(widget);
  json::Object& o = configuration.Obj();
  // The version becomes 1 and the six page lists, toolbar included, are emptied, so any list the
  // projection has nothing for ends up as an empty array.
  o.Set("version", json::Value::Int(1));
  for (const char* key :
       {"pages", "functionPages", "manualPages", "synopticAssets", "synoptics", "toolbar"}) {
    o.Set(key, json::Value::NewArray());
  }
  p.write(configuration);
}

json::Value contract::projectPages(const json::Value& configuration) const {
  // Works on a copy and leaves `configuration` unchanged. A non-object, or a version other than 2,
  // comes back as that copy.
  json::Value out = deepCopy(configuration);
  const json::Value* version = json::MemberOf(&configuration, "version");
  if (!out.IsObject() || numeric(version) != 2.0) return out;
  json::Object& o = out.Obj();
  o.Set("version", json::Value::Int(1));
  for (const char* key :
       {"pages", "functionPages", "manualPages", "synopticAssets", "synoptics", "toolbar"}) {
    o.Set(key, json::Value::NewArray());
  }
  // The projection reads the original, so resetting the copy's page lists above cannot change what
  // it sees.
  projection p(*this, configuration);
  for (const json::Value& widget : pageWidgets(configuration)) p.widget(widget);
  p.write(out);
  return out;
}

}  // namespace authoring
