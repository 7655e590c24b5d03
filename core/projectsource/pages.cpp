/*
 * Checks a compiled shared-page configuration for anything that belongs to a machine and returns
 * the first violation found. validateSharedPages builds a PagesCheck that holds the expected alarm
 * scope and the message label. Run then walks the configuration in a fixed order: the presence and
 * version of options.configuration, then machine resources, then each page's panel followed by its
 * widgets depth first. Widget recurses through children with a depth counter, so nesting past
 * projectdoc::kMaxDepth ends the walk. Failures carry the label as a prefix, except the depth
 * refusal.
 */
#include "core/projectsource/internal/pages.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/projectdoc/value.h"
#include "core/projectsource/error.h"
#include "core/projectsource/internal/envelope.h"
#include "core/projectsource/internal/members.h"

namespace projectsource {

namespace {

// Compared with NumberOf(version).value. The tests accept 2.5 and refuse the text "2", an absent
// version and 1.
constexpr int kSupportedVersion = 2;
// Machine resources that shared pages must not carry: members of the configuration's root,
// then of its options.configuration.
constexpr std::string_view kRootResources[] = {"signals", "commands", "components", "alarms"};
constexpr std::string_view kConfigurationResources[] = {"axes", "parameters", "recipes", "loggers",
                                                        "linearizations"};
// Searched linearly by Widget. A kind outside this list is refused with the kind appended to the
// message, and so is the empty text read from a missing or non-text kind.
constexpr std::array<std::string_view, 10> kWidgetKinds = {
    "text", "image",     "icon", "rectangle", "ellipse",
    "line", "container", "tabs", "alarms",    "alarm-history"};
// Depth of a widget of a page below the configuration's root: options, configuration,
// layoutPages, the page, tabs, the tab, sections, the section, widgets, the widget.
constexpr int kPageWidgetDepth = 10;

class PagesCheck {
 public:
  // Both members are views, so the strings passed in must outlive the check; validateSharedPages
  // runs it at once on a temporary.
  PagesCheck(std::string_view scope, std::string_view label) : scope_(scope), label_(label) {}

  base::Status Run(const json::Value& config) {
    const json::Value* options = config.Find("options");
    const json::Value* configuration = options ? options->Find("configuration") : nullptr;
    if (!configuration || !configuration->IsObject()) return Fail(kPagesNoConfiguration);
    if (NumberOf(configuration->Find("version")).value != kSupportedVersion) {
      return Fail(kPagesVersion);
    }
    // Resources are checked before any page, so a resource error wins over every page or widget
    // error.
    if (HasResources(config, kRootResources) ||
        HasResources(*configuration, kConfigurationResources)) {
      return Fail(kPagesMachineResources);
    }
    for (const json::Value& page : ListOf(configuration->Find("layoutPages"))) {
      // A panel member that is null counts as absent; any other value, even an empty object, is
      // refused.
      if (const json::Value* panel = page.Find("panel"); panel && !panel->IsNull()) {
        return Fail(kPagesPanel);
      }
      for (const json::Value& tab : ListOf(page.Find("tabs"))) {
        for (const json::Value& section : ListOf(tab.Find("sections"))) {
          for (const json::Value& widget : ListOf(section.Find("widgets"))) {
            if (base::Status s = Widget(widget, kPageWidgetDepth); !s) return s;
          }
        }
      }
    }
    return {};
  }

 private:
  // Builds "label: what", e.g. label "Pagine globali" with kPagesPanel, and wraps it as an
  // envelope error.
  std::unexpected<base::Error> Fail(std::string_view what) const {
    std::string message(label_);
    message += ": ";
    message += what;
    return std::unexpected(EnvelopeError(std::move(message)));
  }

  // A name counts only when it holds a non-empty array, so an empty list or a value of another
  // type passes.
  template <size_t N>
  static bool HasResources(const json::Value& holder, const std::string_view (&names)[N]) {
    return std::ranges::any_of(names, [&](std::string_view name) {
      const json::Value* v = holder.Find(name);
      return v && v->IsArray() && !v->Arr().empty();
    });
  }

  static bool WritesVariables(const json::Value& widget) {
    const json::Value* events = widget.Find("events");
    if (!events || !events->IsObject()) return false;
    for (const json::Member& m : events->Obj()) {
      // Each event's value is read as a list of actions; the tests expect an event holding a
      // single object instead of a list to pass.
      for (const json::Value& action : ListOf(&m.value)) {
        if (TextMember(action, "type") == "set-variable") return true;
      }
    }
    return false;
  }

  // `widget` at `depth` below the configuration's root, then its children depth first. A tree
  // deeper than any bounded document is refused rather than walked.
  base::Status Widget(const json::Value& widget, int depth) {
    // This refusal carries no label prefix. Each child sits two levels below its parent (children,
    // then the element). The tests therefore accept 35 nested containers, with the innermost
    // widget at depth 80, and refuse 36, with it at depth 82.
    if (depth > projectdoc::kMaxDepth) return std::unexpected(EnvelopeError(kUnboundedTree));
    std::string_view kind = TextMember(widget, "kind");
    if (std::ranges::find(kWidgetKinds, kind) == kWidgetKinds.end()) {
      return Fail(std::string(kPagesWidgetKind) + std::string(kind));
    }
    // Only the two alarm kinds carry a scope, and it must equal the scope given to the check
    // exactly; the tests refuse a missing scope.
    if ((kind == "alarms" || kind == "alarm-history") && TextMember(widget, "scope") != scope_) {
      return Fail(kPagesAlarmScope);
    }
    if (WritesVariables(widget)) return Fail(kPagesVariableWrite);
    for (const json::Value& child : ListOf(widget.Find("children"))) {
      if (base::Status s = Widget(child, depth + 2); !s) return s;
    }
    return {};
  }

  std::string_view scope_;
  std::string_view label_;
};

}  // namespace

base::Status validateSharedPages(const json::Value& config, std::string_view scope,
                                 std::string_view label) {
  return PagesCheck(scope, label).Run(config);
}

}  // namespace projectsource
