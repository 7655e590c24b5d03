/*
 * Checks the configuration of each line in a project: its recipe list, its presentation and its
 * widget bindings. validateLineAuthoring walks the lines in order. For each line it checks the
 * recipes, compiles the presentation through ProjectDrafts, passes the compiled configuration to
 * the shared pages check under the line scope, and then checks the bindings. The first failure
 * ends the walk. The recipe and binding checks share one table, built once per document, that maps
 * each machine id to its line id. With it, a target or machine widget that names a machine placed
 * on a different line is refused.
 */
#include "core/projectsource/internal/lines.h"

#include <algorithm>
#include <set>
#include <span>
#include <unordered_set>
#include <utility>

#include "core/projectsource/internal/fields.h"
#include "core/projectsource/internal/members.h"
#include "core/projectsource/internal/pages.h"
#include "core/projectsource/internal/patterns.h"
#include "core/projectsource/internal/pipeline.h"

namespace projectsource {

namespace {

using enum SourceKind;

// CheckFields applies these before the recipe's own rules. The id may be at most 120 long. The
// label may be at most 160 long and must not be empty after trimming, so the tests reject a label
// of one em space.
constexpr NamedField kRecipeFields[] = {
    {"id", {.kind = kString, .maximum = 120, .required = true}},
    {"label", {.kind = kString, .maximum = 160, .trim = true, .required = true, .nonempty = true}},
};

// Limits for one line: recipes in its list, targets in one recipe, bytes in a target's machine id
// or recipe id, and members in the bindings object. size() counts UTF-8 bytes, so 61 two-byte
// characters (122 bytes) fail.
constexpr size_t kMaxRecipes = 100;
constexpr size_t kMaxTargets = 200;
constexpr size_t kMaxTargetBytes = 120;
constexpr size_t kMaxBindings = 20000;

// The member set of each kind of binding, exactly.
constexpr std::string_view kKindOnly[] = {"kind"};
constexpr std::string_view kMachineWidgetMembers[] = {"kind", "machineId", "widget"};
constexpr std::string_view kRecipeCombinationsMembers[] = {"kind", "recipeId"};
// IsBinding compares both the member count and each name against this set, so one extra member or
// one missing member fails.
struct BindingKind {
  std::string_view kind;
  std::span<const std::string_view> members;
};
// Kinds are matched as exact text, so "Running" is unknown. Only the last two kinds have more
// members than "kind", and IsBinding reads those extra members.
constexpr BindingKind kBindingKinds[] = {
    {"running", kKindOnly},
    {"machines", kKindOnly},
    {"connected", kKindOnly},
    {"active-alarms", kKindOnly},
    {"machine-status", kKindOnly},
    {"production-flow", kKindOnly},
    {"machine-widget", kMachineWidgetMembers},
    {"recipe-combinations", kRecipeCombinationsMembers},
};

// Scope and label passed to validateSharedPages. Its envelope errors begin with the label, as in
// "Pagine di linea: configurazione mancante".
constexpr char kLineScope[] = "line";
constexpr char kLineLabel[] = "Pagine di linea";

// List-level messages are reported at the list's path. Item-level messages are reported at the
// recipe, target or binding that failed.
constexpr char kInvalidRecipes[] = "Elenco ricette di linea non valido";
constexpr char kInvalidRecipe[] = "Ricetta di linea non valida o duplicata";
constexpr char kInvalidTarget[] = "Destinazione ricetta non valida o duplicata";
constexpr char kInvalidBindings[] = "Associazioni widget non valide";
constexpr char kInvalidBinding[] = "Associazione widget non valida";

// Reads each machine's id and lineId through TextMember. validateLineAuthoring builds the table
// once and every line shares it.
MachineLines MachineLineTable(const json::Value& document) {
  std::span<const json::Value> machines = ListOf(document.Find("machines"));
  MachineLines table;
  table.reserve(machines.size());
  for (const json::Value& machine : machines) {
    table.emplace(TextMember(machine, "id"), TextMember(machine, "lineId"));
  }
  return table;
}

// True when `machine` has a line in the table and it is not `line`.
bool OfAnotherLine(const MachineLines& machines, std::string_view machine, std::string_view line) {
  // A machine missing from the table, or one whose line is empty text, belongs to no other line.
  // This is why the tests accept "nowhere" and "unplaced".
  auto at = machines.find(machine);
  return at != machines.end() && !at->second.empty() && at->second != line;
}

// In the tests this refuses a capital letter or a leading digit ("R", "1a") and accepts "a", "r"
// and "r0".
bool IsResourceKey(std::string_view text) { return Matches(SharedPatterns().resource_key, text); }

// Precondition: CheckFields has passed, so "id" exists and is text. The id must be a resource key
// that no earlier recipe of this line used. The recipe must have 1 to 200 targets; in the tests an
// absent targets member fails like an empty list.
bool IsRecipeHead(const json::Value& recipe, const std::unordered_set<std::string_view>& ids) {
  std::string_view id = recipe.Find("id")->Str();
  std::span<const json::Value> targets = ListOf(recipe.Find("targets"));
  return IsResourceKey(id) && !ids.contains(id) && !targets.empty() &&
         targets.size() <= kMaxTargets;
}

// `ids` holds views into the document, so the document must outlive it. Field rules run first:
// {"id":"R"} with no label reports the missing label, not the bad id.
base::Status Recipe(const json::Value& recipe, const SourcePath& path, std::string_view line,
                    const MachineLines& machines, std::unordered_set<std::string_view>& ids) {
  if (base::Status s = CheckFields(recipe, path, kRecipeFields, false); !s) return s;
  if (!IsRecipeHead(recipe, ids)) return FailAt(path, kInvalidRecipe);
  ids.insert(recipe.Find("id")->Str());
  std::span<const json::Value> targets = ListOf(recipe.Find("targets"));
  // Distinct (machine, recipe) pairs are enforced within this recipe only. The same pair in two
  // recipes passes.
  std::set<std::pair<std::string_view, std::string_view>> pairs;
  for (size_t t = 0; t < targets.size(); ++t) {
    std::string_view machine = TextMember(targets[t], "machineId");
    std::string_view recipe_id = TextMember(targets[t], "recipeId");
    // The emplace runs last, so a pair is recorded only after the other checks pass. Example: on
    // l1, targets m1/a then m2/a fail at index 1 because m2 lies on l2. Targets m1/a twice also
    // fail at index 1, as a repeated pair.
    bool valid = !machine.empty() && machine.size() <= kMaxTargetBytes &&
                 recipe_id.size() <= kMaxTargetBytes && IsResourceKey(recipe_id) &&
                 !OfAnotherLine(machines, machine, line) &&
                 pairs.emplace(machine, recipe_id).second;
    if (!valid) return FailAt(path / "targets" / t, kInvalidTarget);
  }
  return {};
}

// The shape must match exactly. {"kind":"running","machineId":"m1"} fails on the member count
// before any per-kind rule runs.
bool IsBinding(const json::Value& binding, std::string_view line, const MachineLines& machines) {
  if (!binding.IsObject()) return false;
  std::string_view kind = TextMember(binding, "kind");
  const BindingKind* shape = std::ranges::find(kBindingKinds, kind, &BindingKind::kind);
  if (shape == std::end(kBindingKinds) || binding.Obj().size() != shape->members.size() ||
      !std::ranges::all_of(shape->members, [&](std::string_view m) { return binding.Find(m); })) {
    return false;
  }
  // Any object with a non-empty text kind is accepted as the widget; its other members are not
  // checked.
  if (kind == "machine-widget") {
    std::string_view machine = TextMember(binding, "machineId");
    const json::Value* widget = binding.Find("widget");
    return !machine.empty() && !OfAnotherLine(machines, machine, line) && widget &&
           widget->IsObject() && !TextMember(*widget, "kind").empty();
  }
  if (kind == "recipe-combinations") {
    const json::Value* recipe = binding.Find("recipeId");
    // The shape check guarantees recipeId is present, so the pointer is not null. The id is not
    // looked up among the line's recipes: the tests bind "r" on a line that has none.
    return recipe->IsString() && IsResourceKey(recipe->Str());
  }
  return true;
}

}  // namespace

// Returns null when the presentation is absent and the bindings are absent or null. Otherwise it
// returns the presentation, or, when only bindings exist, the value OrNull gives for a missing
// member, which the tests see as null. A presentation that is present but null is still returned
// and fails in the draft entry.
const json::Value* linePresentationDraft(const json::Value& config) {
  const json::Value* presentation = config.Find("presentation");
  const json::Value* widgets = config.Find("lineWidgets");
  if (!presentation && (!widgets || widgets->IsNull())) return nullptr;
  return &OrNull(presentation);
}

// Builds the ProjectDrafts that compiles presentations with `library` and `icons`, then runs the
// overload below.
base::Status validateLineAuthoring(const json::Value& document, const json::Value& library,
                                   const json::Value& icons, const AuthoringEntries& authoring) {
  ProjectDrafts drafts(authoring, library, icons);
  return validateLineAuthoring(document, drafts);
}

// All four steps of one line finish before the next line starts. Bindings are checked only when
// there is something to compile, so absent or null bindings without a presentation are never
// looked at.
base::Status validateLineAuthoring(const json::Value& document, ProjectDrafts& drafts) {
  const MachineLines machines = MachineLineTable(document);
  std::span<const json::Value> lines = ListOf(document.Find("lines"));
  for (size_t i = 0; i < lines.size(); ++i) {
    const json::Value& config = OrNull(lines[i].Find("config"));
    std::string_view line = TextMember(lines[i], "id");
    const SourcePath path{"lines", i, "config"};
    if (base::Status s = validateLineRecipes(config, path, line, machines); !s) return s;
    const json::Value* presentation = linePresentationDraft(config);
    if (!presentation) continue;
    const DraftOutcome& result = drafts.Of(*presentation);
    if (!result) {
      // The compiler's error keeps its own path under lines/i/config/presentation. For example,
      // ["options",3] becomes ["lines",1,"config","presentation","options",3].
      return std::unexpected(projectAuthoringError(path / "presentation", result.error()));
    }
    // The pages check sees the compiled Config, not the draft.
    if (base::Status s = validateSharedPages(result->Config, kLineScope, kLineLabel); !s) return s;
    if (base::Status s = validateLineBindings(config, path, line, machines); !s) return s;
  }
  return {};
}

base::Status validateLineRecipes(const json::Value& config, const SourcePath& path,
                                 std::string_view line, const MachineLines& machines) {
  // A new id set is made for each call, so recipe ids need only be unique within one line. In the
  // tests an absent recipes member passes, while null or an object fails with the list message.
  std::unordered_set<std::string_view> ids;
  return CheckEachListed(config, path, "recipes", kMaxRecipes, kInvalidRecipes,
                         [&](const json::Value& recipe, const SourcePath& at) {
                           return Recipe(recipe, at, line, machines, ids);
                         });
}

base::Status validateLineBindings(const json::Value& config, const SourcePath& path,
                                  std::string_view line, const MachineLines& machines) {
  // Absent bindings pass. Null, a list, or an object with more than 20000 members fails at
  // lineWidgets itself.
  const json::Value* bindings = config.Find("lineWidgets");
  if (!bindings) return {};
  if (!bindings->IsObject() || bindings->Obj().size() > kMaxBindings) {
    return FailAt(path / "lineWidgets", kInvalidBindings);
  }
  // Members are visited in the object's own order, which the tests show is key order. So with "b"
  // written before "a", "a" is reported first.
  for (const json::Member& m : bindings->Obj()) {
    if (!IsBinding(m.value, line, machines))
      return FailAt(path / "lineWidgets" / m.Key(), kInvalidBinding);
  }
  return {};
}

}  // namespace projectsource
