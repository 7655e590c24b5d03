/*
 * Bounds page widget trees and lists their widgets. treeCheck walks one tree recursively with a
 * path of member names and indices that is left in place on the first failure, so the Issue points
 * at the offending widget. configurationCheck shares one widget count across every tree of a
 * configuration's layout, but enforces it only once a nesting widget has appeared. widgetChildren
 * gives a widget's children to configurationCheck and pageWidgets, while treeCheck reads children
 * and synoptic items itself so that it can track paths.
 */
#include "core/authoring/engine/widgets.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include "core/authoring/engine/reading.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// The only kinds whose "children" array holds child widgets; a synoptic widget holds its children
// inside views instead.
bool hasChildren(std::string_view kind) {
  return kind == "container" || kind == "function" || kind == "tabs";
}

class treeCheck {
 public:
  base::Status visit(const json::Value& v, int depth) {
    if (!v.IsObject()) return {};
    // Depth is tested first, so a widget past the depth limit is not counted. count_ includes the
    // root and every nested object, while non-object entries return above without counting; a root
    // with 9,999 children reaches exactly 10,000 and passes.
    if (depth > kMaxWidgetDepth || ++count_ > kMaxWidgets) return path_.fail(kWidgetBounds);
    if (const json::Value* id = v.Find("id"); id != nullptr && id->IsString()) {
      // The id view points into the JSON tree, which the check only reads until it returns, so it
      // is kept without a copy.
      if (!remember(id->Str())) {
        path_.push("id");
        // The path keeps "id" pushed, and no failure return pops anything, so the Issue path ends
        // at the duplicate's id.
        return path_.fail("Duplicate page element " + std::string(id->Str()));
      }
    }
    std::string_view kind = json::TextOf(v.Find("kind"));
    if (hasChildren(kind)) {
      const json::Value* children = v.Find("children");
      // Missing or non-array children end this widget's visit without error.
      if (children == nullptr || !children->IsArray()) return {};
      path_.push("children");
      for (size_t i = 0; i < children->Arr().size(); ++i) {
        path_.push(static_cast<int64_t>(i));
        if (auto s = visit(children->Arr()[i], depth + 1); !s) return s;
        path_.pop();
      }
      path_.pop();
    } else if (kind == "synoptic") {
      const json::Array& views = listOf(v.Find("views"));
      for (size_t i = 0; i < views.size(); ++i) {
        const json::Array& items = listOf(views[i].Find("items"));
        for (size_t j = 0; j < items.size(); ++j) {
          const json::Value* widget = items[j].Find("widget");
          // An item without a widget is skipped; a widget that is no object returns at once from
          // visit.
          if (widget == nullptr) continue;
          path_.push("views");
          path_.push(static_cast<int64_t>(i));
          path_.push("items");
          path_.push(static_cast<int64_t>(j));
          path_.push("widget");
          if (auto s = visit(*widget, depth + 1); !s) return s;
          // Drops exactly the five segments pushed above, back to this widget's path.
          path_.truncate(path_.size() - 5);
        }
      }
    }
    return {};
  }

 private:
  // Adds an element id; false when the tree already has it. Most trees are small: their ids are
  // compared in place, and a set is built only for a large tree.
  bool remember(std::string_view id) {
    // While ids_ is empty, ids live only in small_. Once all 32 slots are used, the next new id
    // copies the 32 into ids_ and is inserted there; from then on only the set is consulted.
    if (ids_.empty()) {
      const auto end = small_.begin() + small_count_;
      if (std::find(small_.begin(), end, id) != end) return false;
      if (small_count_ < small_.size()) {
        small_[small_count_++] = id;
        return true;
      }
      ids_.insert(small_.begin(), small_.end());
    }
    return ids_.insert(id).second;
  }

  pathStack path_;
  int count_ = 0;
  std::array<std::string_view, 32> small_;
  size_t small_count_ = 0;
  std::unordered_set<std::string_view> ids_;
};

class configurationCheck {
 public:
  explicit configurationCheck(const pathView& path) : path_(path) {}

  base::Status visit(const json::Value& widget, int depth) {
    // Every visited entry counts, including non-object entries of a section's list, so leaves seen
    // before the first nesting widget still count once nesting_ turns on.
    ++count_;
    if (!nesting_) {
      std::string_view kind = json::TextOf(widget.Find("kind"));
      // Latches: once true it stays true for the rest of the configuration. A function widget
      // nests only as a button block with an array of children.
      nesting_ = kind == "container" || kind == "tabs" ||
                 (kind == "function" &&
                  json::TextMember(objectMember(&widget, "block"), "template") == "button" &&
                  widget.Find("children") != nullptr && widget.Find("children")->IsArray());
    }
    // Depth is always bounded, but the count only after a nesting widget: 12,000 flat leaves pass,
    // and adding one container makes the whole layout fail.
    if (depth > kMaxWidgetDepth || (nesting_ && count_ > kMaxWidgets)) {
      // Every failure is reported at the caller's path plus "layoutPages", not at the widget.
      return failAt(path_, {"layoutPages"}, kWidgetBounds);
    }
    for (const json::Value& child : widgetChildren(widget)) {
      if (auto s = visit(child, depth + 1); !s) return s;
    }
    return {};
  }

 private:
  // Held by reference, so the pathView given to the constructor must outlive the check.
  const pathView& path_;
  int count_ = 0;
  bool nesting_ = false;
};

}  // namespace

std::vector<json::Value> widgetChildren(const json::Value& widget) {
  std::vector<json::Value> out;
  std::string_view kind = json::TextOf(widget.Find("kind"));
  auto add = [&](const json::Value* w) {
    // A non-object or missing entry becomes a fresh empty object, so callers can always call Find
    // on a child.
    out.push_back(w != nullptr && w->IsObject() ? *w : json::Value::NewObject());
  };
  if (hasChildren(kind)) {
    for (const json::Value& child : listOf(widget.Find("children"))) add(&child);
  } else if (kind == "synoptic") {
    for (const json::Value& view : listOf(widget.Find("views"))) {
      for (const json::Value& item : listOf(view.Find("items"))) add(item.Find("widget"));
    }
  }
  return out;
}

base::Status boundedWidgetTree(const json::Value* widget) {
  if (widget == nullptr) return {};
  // A widget without children is always within bounds; most widgets are, so they skip the walk.
  std::string_view kind = json::TextOf(widget->Find("kind"));
  // For such widgets no children are read, so duplicate ids under a "text" widget go unchecked.
  if (!hasChildren(kind) && kind != "synoptic") return {};
  return treeCheck().visit(*widget, 1);
}

base::Status boundedConfigurationWidgets(const json::Value* configuration, const pathView& path) {
  configurationCheck check(path);
  // A member that is no list, such as "tabs":"none", yields no entries here and is passed over.
  for (const json::Value& page : listMember(configuration, "layoutPages")) {
    for (const json::Value& tab : listMember(&page, "tabs")) {
      for (const json::Value& section : listMember(&tab, "sections")) {
        for (const json::Value& widget : listMember(&section, "widgets")) {
          if (auto s = check.visit(widget, 1); !s) return s;
        }
      }
    }
  }
  return {};
}

std::vector<json::Value> pageWidgets(const json::Value& configuration) {
  std::vector<json::Value> out;
  std::vector<json::Value> pending;  // the widgets still to list, the next one last
  for (const json::Value& page : listMember(&configuration, "layoutPages")) {
    for (const json::Value& tab : listMember(&page, "tabs")) {
      for (const json::Value& section : listMember(&tab, "sections")) {
        const json::Array& widgets = listMember(&section, "widgets");
        // Pushed last to first, so the first widget is on top of the stack and comes out first.
        for (size_t i = widgets.size(); i-- > 0;) {
          pending.push_back(widgets[i].IsObject() ? widgets[i] : json::Value::NewObject());
        }
        while (!pending.empty()) {
          json::Value widget = std::move(pending.back());
          pending.pop_back();
          std::vector<json::Value> children = widgetChildren(widget);
          // Children are appended in reverse for the same reason, which gives a parent-first,
          // depth-first order: for widgets [A, B] where A has children [C, D], out is A, C, D, B.
          pending.insert(pending.end(), std::make_move_iterator(children.rbegin()),
                         std::make_move_iterator(children.rend()));
          out.push_back(std::move(widget));
        }
      }
    }
  }
  return out;
}

bool builderVisual(const json::Value& widget) {
  std::string_view kind = json::TextOf(widget.Find("kind"));
  if (kind == "text" || kind == "icon" || kind == "image") return true;
  if (kind != "container") return false;
  for (const json::Value& child : listOf(widget.Find("children"))) {
    // A single non-object child, or a child of any other kind, makes the whole container not
    // visual; a container with no children is visual.
    if (!child.IsObject() || !builderVisual(child)) return false;
  }
  return true;
}

}  // namespace authoring
