// Small services of the page builder, graphical composition and indexed references that the draft
// reference walk calls: variable reference texts, members of variable types, constant indexes,
// the children of a widget and the property paths that bind variables.
#pragma once

#include <string_view>

#include "core/authoring/engine/reading.h"
#include "core/base/error.h"
#include "core/json/member.h"
#include "core/json/value.h"

namespace authoring {

// What a "variable://id#member" text names.
struct variableRef {
  std::string_view ID;
  std::string_view Member;
  bool Found = false;
};
// Found when `text` begins with "variable://" and the part after it, cut at every "#", has a
// non-empty first piece: the id; the second piece, when there is one, is the member path.
variableRef variableReference(std::string_view text);

// The entry of the variable type's "members" whose "path" equals `memberPath` with one leading
// "." removed, or nullptr.
const json::Value* findIndexedMember(const json::Value* variableType, std::string_view memberPath);

// Whether an index source is constant, and its value.
struct indexConstant {
  bool Constant = false;
  double Value = 0;
};
// Constant for a finite number, a "constant" source of a finite number and an "expression" source
// without variables that folds to a number; an expression with variables, and anything else, is
// not. An expression that does not analyse as a number fails with the analysis failure; a
// variable-free one that does not fold fails with "Indexed reference has an invalid constant
// index". Issues have an empty path.
base::Result<indexConstant> indexedConstant(const json::Value* index);

// True for "block.parameterId", "block.variables.setpoint", "block.variables.actualSpeed" and
// "block.fields.N.parameterId" with N from 0 to 99 written without a leading zero.
bool componentVariableTargetPath(std::string_view propertyPath);

// Where a child sits below its widget: {"children", Index}, or for a synoptic view item
// {"views", View, "items", Index, "widget"}.
struct childPlace {
  int64_t View = -1;  // -1 for "children"
  int64_t Index = 0;
};

// Calls `visit(child, place)` on every child of a "container" or "tabs" widget, of a "function"
// widget whose block "template" is "button" when its "children" is a list, and on the "widget" of
// every item of every view of a "synoptic" widget; an item that is no object, or whose widget is
// missing, is visited as null. The first failure is returned. `W` is json::Value or const
// json::Value.
template <class W, class F>
base::Status builderChildren(W& widget, F&& visit) {
  if (!widget.IsObject()) return {};
  const std::string_view kind = json::TextMember(&widget, "kind");
  const bool button = kind == "function" &&
                      json::TextMember(objectMember(&widget, "block"), "template") == "button" &&
                      widget.Find("children") != nullptr && widget.Find("children")->IsArray();
  if (kind == "container" || kind == "tabs" || button) {
    W* children = widget.Find("children");
    if (children == nullptr || !children->IsArray()) return {};
    for (size_t k = 0; k < children->Arr().size(); ++k) {
      if (base::Status s = visit(children->Arr()[k], childPlace{-1, static_cast<int64_t>(k)}); !s) {
        return s;
      }
    }
  } else if (kind == "synoptic") {
    W* views = widget.Find("views");
    if (views == nullptr || !views->IsArray()) return {};
    for (size_t v = 0; v < views->Arr().size(); ++v) {
      W* items = views->Arr()[v].IsObject() ? views->Arr()[v].Find("items") : nullptr;
      if (items == nullptr || !items->IsArray()) continue;
      for (size_t l = 0; l < items->Arr().size(); ++l) {
        W& item = items->Arr()[l];
        W* child = item.IsObject() ? item.Find("widget") : nullptr;
        W none;
        childPlace place{static_cast<int64_t>(v), static_cast<int64_t>(l)};
        if (base::Status s = visit(child != nullptr ? *child : none, place); !s) return s;
      }
    }
  }
  return {};
}

// Calls `visit(widget)` on every widget of every section of every tab of every page of the
// configuration's "layoutPages", in order, with `path` followed by the page index, "tabs", the
// tab index, "sections", the section index, "widgets" and the widget index while it runs. The
// first failure is returned.
template <class F>
base::Status layoutSectionWidgets(const json::Value& configuration, pathStack& path, F&& visit) {
  const json::Array& pages = listMember(&configuration, "layoutPages");
  for (size_t p = 0; p < pages.size(); ++p) {
    const json::Array& tabs = listMember(&pages[p], "tabs");
    for (size_t t = 0; t < tabs.size(); ++t) {
      const json::Array& sections = listMember(&tabs[t], "sections");
      for (size_t s = 0; s < sections.size(); ++s) {
        const json::Array& widgets = listMember(&sections[s], "widgets");
        for (size_t w = 0; w < widgets.size(); ++w) {
          pathSteps at(path, {static_cast<int64_t>(p), "tabs", static_cast<int64_t>(t), "sections",
                              static_cast<int64_t>(s), "widgets", static_cast<int64_t>(w)});
          if (base::Status st = visit(widgets[w]); !st) return st;
        }
      }
    }
  }
  return {};
}

}  // namespace authoring
