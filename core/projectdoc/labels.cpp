/*
 * Turns a change path (member names, "@id" element segments and array positions) into an Italian
 * label joined by " / ", and a changed value into a readable one. LabelDoc wraps one document and
 * keeps what repeated lookups find: the values at the prefixes of the last walked path, id tables
 * for long arrays and "parameters" arrays, and an index from every id to its path, built on first
 * use. PathLabel labels each segment in turn and asks for the object at every prefix, so
 * successive walks share prefixes; EntityLabel, ParameterLabel and ConfigurationOf serve it and
 * ValueLabel. The free functions build fresh LabelDocs per call, while ChangeLabels keeps one per
 * document across calls.
 */
#include "core/projectdoc/internal/labels.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/random.h"
#include "core/json/member.h"
#include "core/projectdoc/internal/detail.h"

namespace projectdoc {

namespace {

using Table = std::unordered_map<std::string_view, std::string_view>;

// Members that PathLabel leaves out because they only wrap the content beneath; inside a binding
// member they are kept, and "block" is left out only under elements whose kind is "function" or
// "define".
const std::unordered_set<std::string_view>& SkippedMembers() {
  static const std::unordered_set<std::string_view> t = {
      "config",      "options", "configuration", "privateOptions", "configurationBuilder",
      "pageBuilder", "block"};
  return t;
}

// Plural labels of top-level collections, shown when such a member is a path segment.
const Table& SectionLabels() {
  static const Table t = {
      {"machines", "Macchine"},
      {"lines", "Linee"},
      {"connections", "Connessioni"},
      {"profiles", "Dispositivi"},
      {"layoutPages", "Pagine"},
      {"tabs", "Tab"},
      {"axes", "Assi"},
      {"parameters", "Variabili"},
      {"variableGroups", "Gruppi variabili"},
      {"variableTypes", "Tipi"},
      {"alarms", "Allarmi"},
      {"entries", "Catalogo"},
      {"loggers", "Logger"},
      {"recipes", "Ricette"},
      {"shortcuts", "Scorciatoie"},
      {"linearizations", "Linearizzazioni"},
      {"valueLists", "Elenchi"},
      {"toolbar", "Menu"},
      {"builderComponents", "Componenti"},
      {"components", "Componenti"},
      {"iconLibrary", "Icone"},
  };
  return t;
}

// Singular labels of an element by the member that holds its array, EntityLabel's last fallback
// before "Elemento"; an unnamed machine at position 3 becomes "Macchina 3".
const Table& EntityLabels() {
  static const Table t = {
      {"machines", "Macchina"},
      {"lines", "Linea"},
      {"connections", "Connessione"},
      {"profiles", "Dispositivo"},
      {"layoutPages", "Pagina"},
      {"tabs", "Tab"},
      {"axes", "Asse"},
      {"parameters", "Variabile"},
      {"variableGroups", "Gruppo variabili"},
      {"variableTypes", "Tipo"},
      {"alarms", "Allarme"},
      {"entries", "Voce"},
      {"loggers", "Logger"},
      {"recipes", "Ricetta"},
      {"valueLists", "Elenco"},
      {"toolbar", "Voce menu"},
      {"builderComponents", "Componente"},
      {"components", "Componente"},
      {"iconLibrary", "Icona"},
      {"sections", "Sezione"},
      {"panes", "Scheda"},
  };
  return t;
}

// Members whose label PathLabel drops when the next segment is an "@id" element, because that
// element's label stands for both.
const Table& ContainerLabels() {
  static const Table t = {{"sections", "Sezioni"},
                          {"widgets", "Elementi"},
                          {"children", "Contenuto"},
                          {"panes", "Schede"}};
  return t;
}

// Members whose children are keyed by variable references or ids; once one appears, PathLabel
// labels the next segment as a variable and stops skipping members.
const Table& BindingLabels() {
  static const Table t = {
      {"variableMemberNodes", "Collegamenti PLC"},
      {"variableMemberAliases", "Nomi membri PLC"},
      {"fieldBindings", "Associazioni variabili"},
      {"axisBindings", "Collegamenti assi"},
      {"axisArrayBindings", "Collegamenti array assi"},
      {"linearizationBindings", "Collegamenti linearizzazioni"},
      {"linearizationArrayBindings", "Collegamenti array linearizzazioni"},
      {"alarmArrayBindings", "Collegamenti allarmi"},
  };
  return t;
}

const Table& WidgetKinds() {
  static const Table t = {
      {"container", "Contenitore"},
      {"rectangle", "Rettangolo"},
      {"ellipse", "Ovale"},
      {"line", "Linea"},
      {"text", "Testo"},
      {"icon", "Icona"},
      {"image", "Immagine"},
      {"variable", "Variabile"},
      {"card", "Card"},
      {"led", "LED"},
      {"stepper", "Controllo numerico"},
      {"checkbox", "Checkbox"},
      {"switch", "Interruttore"},
      {"radio", "Pulsante radio"},
      {"select", "Selezione"},
      {"radio-group", "Gruppo radio"},
      {"button", "Pulsante"},
      {"function", "Controllo"},
      {"define", "Definizione"},
      {"tabs", "Tabs"},
      {"chart", "Grafico"},
      {"gauge", "Indicatore"},
      {"progress", "Barra avanzamento"},
      {"axis-manual", "Comando asse"},
      {"axis-define", "Asse"},
      {"linearization", "Linearizzazione"},
      {"time-setting", "Impostazione tempo"},
      {"speed-control", "Controllo velocita"},
      {"percentage-control", "Controllo percentuale"},
      {"variable-list", "Elenco variabili"},
      {"alarms", "Allarmi"},
      {"alarm-history", "Storico allarmi"},
      {"recipe-manager", "Gestione ricette"},
      {"recipe-values", "Valori ricetta"},
      {"synoptic", "Sinottico"},
  };
  return t;
}

// Labels of ordinary members; a name in none of the tables is spaced by humanChangeKey instead.
const Table& MemberLabels() {
  static const Table t = {
      {"name", "Nome"},
      {"label", "Titolo"},
      {"title", "Titolo"},
      {"titleSource", "Titolo"},
      {"parameterId", "Variabile"},
      {"refId", "Variabile"},
      {"variableIds", "Variabili"},
      {"text", "Testo"},
      {"icon", "Icona"},
      {"description", "Descrizione"},
      {"enabled", "Abilitazione"},
      {"@order", "Ordine"},
      {"builderLayout", "Disposizione"},
      {"align", "Allineamento"},
      {"direction", "Orientamento"},
      {"type", "Tipo"},
      {"size", "Dimensione"},
      {"width", "Larghezza"},
      {"height", "Altezza"},
      {"gap", "Spaziatura"},
      {"padding", "Spaziatura interna"},
      {"margin", "Margine"},
      {"justify", "Distribuzione"},
      {"wrap", "A capo"},
      {"box", "Dimensioni"},
      {"style", "Aspetto"},
      {"appearance", "Aspetto"},
      {"mode", "Modalita"},
      {"value", "Valore"},
      {"expression", "Espressione"},
      {"visibilityExpression", "Visibilita"},
      {"enableExpression", "Abilitazione"},
      {"stateExpression", "Stato"},
      {"minimum", "Limite inferiore"},
      {"maximum", "Limite superiore"},
      {"increment", "Incremento"},
      {"unit", "Unita di misura"},
      {"decimals", "Decimali"},
      {"dataType", "Tipo dato"},
      {"typeId", "Tipo personalizzato"},
      {"memberPath", "Membro"},
      {"path", "Percorso membro"},
      {"members", "Membri"},
      {"memberMetadata", "Proprieta membri"},
      {"nodeId", "Collegamento OPC UA"},
      {"writeNodeId", "OPC UA scrittura"},
      {"read", "OPC UA lettura"},
      {"write", "OPC UA scrittura"},
      {"backgroundColor", "Sfondo"},
      {"textColor", "Colore testo"},
      {"fontSize", "Dimensione testo"},
      {"src", "Immagine"},
      {"image", "Immagine"},
      {"pageId", "Pagina"},
      {"tabId", "Tab"},
      {"component", "Componente"},
      {"inputs", "Ingressi"},
      {"inputBindings", "Associazioni ingressi"},
      {"properties", "Proprieta"},
      {"selectedValue", "Valore selezionato"},
      {"selection", "Scelte"},
      {"textColumn", "Colonna testo"},
      {"valueColumn", "Colonna valore"},
      {"position", "Posizione"},
      {"rotation", "Rotazione"},
      {"columnSpan", "Larghezza colonne"},
      {"build", "Compilazione"},
      {"target", "Destinazione"},
      {"toolchain", "Compilatore"},
      {"toolchainLock", "Compilatore"},
      {"template", "Tipo controllo"},
      {"kind", "Tipo elemento"},
      {"id", "Identificativo"},
  };
  return t;
}

// Layout value labels by the member holding the value.
const std::unordered_map<std::string_view, Table>& LayoutValues() {
  // Keyed by the member name, then by the value text; ValueLabel uses them only within a
  // "builderLayout" path.
  static const std::unordered_map<std::string_view, Table> t = {
      {"direction", {{"row", "Orizzontale"}, {"column", "Verticale"}}},
      {"align",
       {{"start", "Inizio"}, {"center", "Centro"}, {"end", "Fine"}, {"stretch", "Riempi"}}},
      {"type", {{"flex", "Automatica"}, {"grid", "Griglia"}, {"absolute", "Libera"}}},
  };
  return t;
}

// The pointer refers into a static table, so it outlives the call; nullptr when the key is absent.
const std::string_view* lookup(const Table& t, std::string_view key) {
  auto it = t.find(key);
  return it == t.end() ? nullptr : &it->second;
}

// The 1-based position of `name` among the sorted member names of `parent` (1 when absent).
int MemberPosition(const json::Value* parent, std::string_view name) {
  if (!parent || !parent->IsObject()) return 1;
  auto ms = parent->Obj().members();
  // The binary search relies on the members being in key order. Example: among "motor.speed",
  // "motor.torque" and "zz", the name "zz" is at index 2, giving 3.
  auto it = std::lower_bound(ms.begin(), ms.end(), name,
                             [](const json::Member& m, std::string_view n) { return m.Key() < n; });
  // A name that is not a member also yields 1, the same as the first member.
  return it != ms.end() && it->Key() == name ? static_cast<int>(it - ms.begin()) + 1 : 1;
}

std::string Numbered(std::string_view label, int n) {
  return std::string(label) + " " + std::to_string(n);
}

// The text of the member `key` without the blanks around it, or "".
std::string_view TrimmedText(const json::Value* v, std::string_view key) {
  // The view points into the document's string and is valid only while that document is.
  return detail::TrimBlanks(json::TextMember(v, key));
}

}  // namespace

namespace detail {

// A document that many labels read: the values at the prefixes of the last path are kept, the
// elements of arrays are found through a table of their ids, and the path of every id and the
// variables of a configuration are found in one walk each.
class LabelDoc {
 public:
  // values_[0] is the root and survives every resize, so each walk has a start.
  explicit LabelDoc(const json::Value& root) : root_(root) { values_.push_back(&root); }

  const json::Value& root() const { return root_; }

  // As projectdoc::At.
  Maybe At(std::span<const std::string> path) {
    // A kept "@order" may have named the element "order" for a longer path: walked again.
    size_t k = 0;
    // Counts the leading segments shared with the last walked path; their values are reused and
    // only the rest is walked.
    while (k < segments_.size() && k < path.size() && segments_[k] == path[k] &&
           path[k] != kOrderSegment) {
      ++k;
    }
    // values_ holds one entry more than segments_: the value at each prefix, the empty one
    // included.
    segments_.resize(k);
    values_.resize(k + 1);
    // Lets AtStep resolve "@id" segments through Element, so long arrays are searched by their id
    // table.
    auto elementOf = [this](const json::Value& array, std::string_view id) {
      return Element(array, id, nullptr);
    };
    for (; k < path.size(); ++k) {
      bool order = false;
      // The third argument tells AtStep whether more segments follow, which decides whether
      // "@order" means the array's order or the element with id "order".
      const json::Value* next = AtStep(values_[k], path[k], k + 1 < path.size(), elementOf, order);
      // The order result is no value inside the document, so nothing is kept for it.
      if (order) return OrderIds(next->Arr());
      segments_.push_back(path[k]);
      values_.push_back(next);
    }
    // A step that found nothing leaves nullptr in values_, returned as missing.
    return values_[k] ? Maybe(*values_[k]) : missing;
  }

  // The first element of `array` whose text "id" is `id`, or nullptr; `position` gets its
  // position from 1.
  const json::Value* Element(const json::Value& array, std::string_view id, int* position) {
    const json::Array& a = array.Arr();
    uint32_t at = kNoPosition;
    // The loop condition stops at the first match, so a repeated id gives its first element, the
    // same answer the table gives.
    if (a.size() <= kLinearElements) {
      for (uint32_t i = 0; i < a.size() && at == kNoPosition; ++i) {
        const json::Value* e = TextId(&a[i]);
        if (e && e->Str() == id) at = i;
      }
    } else {
      // Built once per array, keyed by its identity, on the first lookup in it.
      auto [it, fresh] = elements_.try_emplace(array.Identity(), array);
      if (fresh) {
        it->second.positions.reserve(a.size());
        for (uint32_t i = 0; i < a.size(); ++i) {
          // emplace keeps the first position of an id; later duplicates never replace it.
          if (const json::Value* e = TextId(&a[i])) it->second.positions.emplace(e->Str(), i);
        }
      }
      auto found = it->second.positions.find(id);
      if (found != it->second.positions.end()) at = found->second;
    }
    if (at == kNoPosition) return nullptr;
    if (position) *position = static_cast<int>(at) + 1;
    return &a[at];
  }

  // findChangeEntity.
  std::optional<Path> Find(std::string_view id) {
    // One walk on the first call indexes every id; steps_[0] stands for the root.
    if (steps_.empty()) {
      steps_.push_back({kNoPosition, Via::kMember, {}, 0});
      Index(root_, 0);
    }
    auto it = ids_.find(id);
    // Step 0 is the root, so the root's own id yields nullopt.
    if (it == ids_.end() || it->second == 0) return std::nullopt;  // the root is not found
    Path path;
    // Follows parent links from the object up to the root, gathering segments leaf first, hence
    // the reverse. Example: in {"l":[{"x":[{"id":"in"}]}]} the steps give "@in", "x", "0", "l",
    // reversed to l/0/x/@in.
    for (uint32_t s = it->second; s != 0; s = steps_[s].parent) {
      const Step& step = steps_[s];
      switch (step.via) {
        case Via::kMember:
          path.emplace_back(step.name);
          break;
        case Via::kElement:
          path.push_back(ElementSegment(step.name));
          break;
        // An element without an id is named by its 0-based index.
        case Via::kPosition:
          path.push_back(std::to_string(step.position));
          break;
      }
    }
    std::reverse(path.begin(), path.end());
    return path;
  }

  // The variable of `params` (an array) that the reference `ref` names: the element, with its
  // position from 1, or nullptr.
  const json::Value* Variable(const json::Value& params, std::string_view ref, int& position) {
    // Built once per params array from trimmed ids, keeping the first position of each.
    auto [it, fresh] = variables_.try_emplace(params.Identity(), params);
    Table& table = it->second;
    if (fresh) {
      const json::Array& a = params.Arr();
      table.positions.reserve(a.size());
      for (uint32_t i = 0; i < a.size(); ++i) {
        std::string_view id = TrimmedText(&a[i], "id");
        if (!id.empty()) table.positions.emplace(id, i);
      }
    }
    // The longest id that is the reference or the part of it before one of its full stops.
    for (size_t end = ref.size(); end != 0 && end != std::string_view::npos;
         end = ref.rfind('.', end - 1)) {
      // Tries the whole reference, then each part before a full stop, longest first. Example:
      // "motor.speed.max" tries itself, then "motor.speed", then "motor"; an empty reference tries
      // nothing.
      auto found = table.positions.find(ref.substr(0, end));
      if (found != table.positions.end()) {
        // Positions are stored from 0 and returned from 1.
        position = static_cast<int>(found->second) + 1;
        return &params.Arr()[found->second];
      }
    }
    return nullptr;
  }

 private:
  // Arrays up to this size are searched by a walk rather than a table.
  static constexpr size_t kLinearElements = 16;

  // The first position of each id in an array, which the table keeps alive: its address
  // names no other array meanwhile.
  struct Table {
    // The copy keeps the array, and so its identity and the strings the position keys view, alive
    // as long as the table.
    explicit Table(const json::Value& a) : array(a) {}
    json::Value array;
    std::unordered_map<std::string_view, uint32_t> positions;
  };

  // A step from a container to the container at one of its members or elements.
  enum class Via : uint8_t { kMember, kElement, kPosition };
  // Every step but the root has an earlier index as parent, which lets Find walk back to 0.
  struct Step {
    uint32_t parent;
    Via via;
    std::string_view name;  // the member name or the element's id
    // The index in the array for element steps; 0 for member steps.
    uint32_t position;
  };

  // Notes the ids of `v` and the containers below it in walk order; the first path found for
  // an id is its path.
  void Index(const json::Value& v, uint32_t step) {
    if (v.IsObject()) {
      // emplace keeps the first step in walk order for an id seen twice.
      if (const json::Value* id = TextId(&v)) ids_.emplace(id->Str(), step);
      for (const json::Member& m : v.Obj()) {
        // Only objects and arrays get steps, since only they can hold an id.
        if (!m.value.IsObject() && !m.value.IsArray()) continue;
        steps_.push_back({step, Via::kMember, m.Key(), 0});
        Index(m.value, static_cast<uint32_t>(steps_.size() - 1));
      }
    } else if (v.IsArray()) {
      const json::Array& a = v.Arr();
      for (uint32_t i = 0; i < a.size(); ++i) {
        if (!a[i].IsObject() && !a[i].IsArray()) continue;
        std::string_view id = TrimmedText(&a[i], "id");
        // A trimmed id makes the step "@id", otherwise the index names it; skipped scalars still
        // count in that index.
        steps_.push_back({step, id.empty() ? Via::kPosition : Via::kElement, id, i});
        Index(a[i], static_cast<uint32_t>(steps_.size() - 1));
      }
    }
  }

  // Referenced, not owned: the document must outlive this LabelDoc and stay unchanged.
  const json::Value& root_;
  std::vector<std::string> segments_;       // the last path walked
  std::vector<const json::Value*> values_;  // the value at each of its prefixes (nullptr: none)
  std::unordered_map<const void*, Table> elements_;   // of arrays longer than kLinearElements
  std::unordered_map<const void*, Table> variables_;  // of "parameters" arrays, by trimmed id
  std::vector<Step> steps_;
  // Keys view the document's strings; values index steps_.
  std::unordered_map<std::string_view, uint32_t> ids_;  // id -> step of the object
};

}  // namespace detail

namespace {

using detail::LabelDoc;

// The value at the path in the primary document when it is an object, else in the secondary.
Maybe ObjectIn(LabelDoc& primary, LabelDoc& secondary, std::span<const std::string> path) {
  // Only an object counts: a scalar or array in the primary still lets the secondary be asked.
  Maybe v = primary.At(path);
  if (v && v->IsObject()) return v;
  v = secondary.At(path);
  if (v && v->IsObject()) return v;
  return missing;
}

// For the first "machines" segment with one after it, the path
// machines/<machine>/config/options/configuration; a machine lacking that nesting gives missing.
// Outside machines, options/configuration when "options" is present and not null, else the root.
Maybe ConfigurationOf(LabelDoc& doc, std::span<const std::string> path) {
  for (size_t k = 0; k + 1 < path.size(); ++k) {
    if (path[k] != "machines") continue;
    Path p(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(k + 2));
    p.insert(p.end(), {"config", "options", "configuration"});
    return doc.At(p);
  }
  const json::Value* options = json::MemberOf(&doc.root(), "options");
  // Example: {"options":{"configuration":{"a":1}}} gives {"a":1}.
  if (options && !options->IsNull()) return doc.At(Path{"options", "configuration"});
  return doc.root();
}

// The label of the variable whose id is the reference's longest dotted prefix, or "Variabile N" by
// position, followed by the rest of the reference.
std::string ParameterLabel(LabelDoc& doc, std::span<const std::string> path, std::string_view ref) {
  Maybe config = ConfigurationOf(doc, path);
  const json::Value* params = config ? json::MemberOf(&*config, "parameters") : nullptr;
  if (!params || !params->IsArray()) return "";
  int position = 0;
  const json::Value* p = doc.Variable(*params, ref, position);
  if (!p) return "";
  std::string label = MemberText(p, "label");
  if (label.empty()) label = Numbered("Variabile", position);
  // Example: "motor.speed.max" matches "motor.speed" at position 43 with no label, giving
  // "Variabile 43.max".
  return label + std::string(ref.substr(TrimmedText(p, "id").size()));
}

std::string EntityLabel(LabelDoc& primary, LabelDoc& secondary, std::span<const std::string> path) {
  // The document holding the object serves the later position and component lookups; the primary
  // wins when both hold it.
  LabelDoc* source = &secondary;
  Maybe entity = primary.At(path);
  if (entity && entity->IsObject()) {
    source = &primary;
  } else {
    entity = secondary.At(path);
    // With neither holding an object, an empty one makes the name lookups fail, leading to the
    // positional label.
    if (!entity || !entity->IsObject()) entity = json::Value::NewObject();
  }
  const json::Value* e = &*entity;
  const json::Value* id = detail::TextId(e);
  for (const char* key : {"name", "label", "title"}) {
    std::string text = MemberText(e, key);
    if (text.empty()) continue;
    // A name equal to the element's own UUID-like id is passed over, so such a widget is labelled
    // by kind and position.
    if (id && id->Str() == text && IdentifierLike(text)) continue;
    return text;
  }
  const json::Value* block = json::MemberOf(e, "block");
  if (std::string text = MemberText(block, "label"); !text.empty()) return text;
  const json::Value* title = json::MemberOf(e, "titleSource");
  const json::Value* value = json::MemberOf(title, "value");
  // A constant title counts only as a string of at most 160 characters, on one line and not blank;
  // it is shown trimmed.
  if (title && title->IsObject() && MemberText(title, "mode") == "constant" && value &&
      value->IsString() && value->Str().size() <= 160 &&
      value->Str().find_first_of("\r\n") == std::string_view::npos &&
      !detail::TrimBlanks(value->Str()).empty()) {
    return std::string(detail::TrimBlanks(value->Str()));
  }

  // The first non-empty of these members is the kind; block's "template" comes before the
  // element's own.
  std::string kind;
  for (auto [holder, key] :
       {std::pair{e, "primitive"}, std::pair{e, "presentation"}, std::pair{block, "template"},
        std::pair{e, "template"}, std::pair{e, "kind"}}) {
    kind = MemberText(holder, key);
    if (!kind.empty()) break;
  }
  std::string kindLabel;
  if (const std::string_view* l = lookup(WidgetKinds(), kind)) kindLabel = *l;
  // A component reference makes the kind "Componente", completed by the label of the first entry
  // with that id and a non-empty label, from the root's "builderComponents" and then the
  // configuration's page builder components. Example: cmp1 labelled " Motore " gives "Componente
  // Motore".
  if (std::string component = MemberText(json::MemberOf(e, "component"), "id");
      !component.empty()) {
    kindLabel = "Componente";
    Maybe config = ConfigurationOf(*source, path);
    Maybe pageComponents = config ? At(*config, Path{"pageBuilder", "components"}) : Maybe(missing);
    const json::Value* lists[] = {json::MemberOf(&source->root(), "builderComponents"),
                                  pageComponents ? &*pageComponents : nullptr};
    bool found = false;
    for (const json::Value* list : lists) {
      if (found || !list || !list->IsArray()) continue;
      for (const json::Value& c : list->Arr()) {
        if (MemberText(&c, "id") != component) continue;
        std::string label = MemberText(&c, "label");
        if (label.empty()) continue;
        kindLabel += " " + label;
        found = true;
        break;
      }
    }
  }
  if (kindLabel.empty() && path.size() >= 2) {
    if (const std::string_view* l = lookup(EntityLabels(), path[path.size() - 2])) kindLabel = *l;
  }
  if (kindLabel.empty()) kindLabel = "Elemento";
  int position = 1;
  if (!path.empty()) {
    std::string_view last = path.back();
    // An id not found in the array keeps position 1, so "@gone" under machines gives "Macchina 1".
    if (last.starts_with("@")) last.remove_prefix(1);
    Maybe list = source->At(path.first(path.size() - 1));
    if (list && list->IsArray()) source->Element(*list, last, &position);
  }
  return Numbered(kindLabel, position);
}

std::string PathLabel(std::span<const std::string> path, LabelDoc& primary, LabelDoc& secondary) {
  std::vector<std::string> labels;
  // Once a binding member appears, every later segment counts as within the binding.
  bool inBindings = false;
  for (size_t i = 0; i < path.size(); ++i) {
    const std::string& s = path[i];
    std::span<const std::string> upTo = path.first(i + 1);
    // Each step asks for a prefix of the last walk, so LabelDoc reuses the values already found.
    Maybe parent = ObjectIn(primary, secondary, path.first(i));
    std::string_view prev = i > 0 ? std::string_view(path[i - 1]) : std::string_view();
    if (BindingLabels().contains(s)) inBindings = true;
    if (!inBindings && SkippedMembers().contains(s)) {
      // Under a "button" widget "block" stays and is labelled "Block" by humanChangeKey; under a
      // "function" widget it is dropped.
      if (s != "block") continue;
      const json::Value* k = parent ? json::MemberOf(&*parent, "kind") : nullptr;
      if (k && k->IsString() && (k->Str() == "function" || k->Str() == "define")) continue;
    }
    // "widgets" before "@w4" is dropped, leaving "Componente Motore 4" alone.
    if (ContainerLabels().contains(s) && i + 1 < path.size() && path[i + 1].starts_with("@")) {
      continue;
    }
    std::string label;
    auto rootEntity = [&] {
      Maybe here = primary.At(upTo);
      return !MemberText(here && here->IsObject() ? &*here : nullptr, "id").empty();
    };
    // "@order" is excluded so that it is labelled "Ordine" from MemberLabels; "root" counts as an
    // entity only when the primary holds an object with a text id there.
    if ((s.starts_with("@") && s != detail::kOrderSegment) ||
        (!inBindings && s == "root" && rootEntity())) {
      label = EntityLabel(primary, secondary, upTo);
    } else if (BindingLabels().contains(prev)) {
      // A binding child is a variable reference: a parameter label from either document, then the
      // label of the entity with that id in the primary, then its position among the binding's
      // members.
      label = ParameterLabel(primary, upTo, s);
      if (label.empty()) label = ParameterLabel(secondary, upTo, s);
      if (label.empty()) {
        if (std::optional<Path> found = primary.Find(s)) {
          label = EntityLabel(primary, secondary, *found);
        }
      }
      if (label.empty()) {
        Maybe own = primary.At(path.first(i));
        // Counted in the primary only; where the member is absent the position is 1.
        label = Numbered("Variabile", MemberPosition(own ? &*own : nullptr, s));
      }
    } else if (IdentifierLike(s) || (prev == "properties" && s.starts_with("builderProperty"))) {
      // Members named by a UUID-like key, or "builderProperty…" under "properties", are labelled
      // from their content: a "variable" kind by its variable's label plus the label of its
      // "property".
      Maybe v = ObjectIn(primary, secondary, upTo);
      const json::Value* value = v ? &*v : nullptr;
      const json::Value* kind = json::MemberOf(value, "kind");
      if (kind && kind->IsString() && kind->Str() == "variable") {
        label = ParameterLabel(primary, upTo, MemberText(value, "id"));
        const std::string_view* property = lookup(MemberLabels(), MemberText(value, "property"));
        if (!label.empty() && property) label += ": " + std::string(*property);
      }
      if (label.empty()) {
        label = Numbered(prev == "inputBindings" ? "Ingresso" : "Proprieta",
                         MemberPosition(parent ? &*parent : nullptr, s));
      }
    } else if (prev == "builderLayout" && s == "type") {
      // Keeps the layout's type apart from an element's "type", which stays "Tipo".
      label = "Modalita layout";
    } else {
      // Binding, section, container and member tables are tried in turn; otherwise "maxRetryCount"
      // becomes "Max Retry Count".
      const std::string_view* l = lookup(BindingLabels(), s);
      if (!l) l = lookup(SectionLabels(), s);
      if (!l) l = lookup(ContainerLabels(), s);
      if (!l) l = lookup(MemberLabels(), s);
      label = l ? std::string(*l) : humanChangeKey(s);
    }
    labels.push_back(std::move(label));
  }
  std::string out;
  for (const std::string& l : labels) {
    if (!out.empty()) out += " / ";
    out += l;
  }
  return out;
}

// Only strings are relabelled; other values, and any value at an empty path, come back as given.
json::Value ValueLabel(LabelDoc& doc, std::span<const std::string> path, const json::Value& value) {
  if (!value.IsString() || path.empty()) return value;
  const std::string& last = path.back();
  // A reference without a matching variable keeps its text.
  if (last == "parameterId" || last == "refId") {
    std::string label = ParameterLabel(doc, path, value.Str());
    if (!label.empty()) return json::Value::String(label);
  }
  // "grid" at the path {"type"} stays "grid", since "builderLayout" must be in the path.
  if (std::find(path.begin(), path.end(), "builderLayout") != path.end()) {
    auto it = LayoutValues().find(last);
    if (it != LayoutValues().end()) {
      if (const std::string_view* l = lookup(it->second, value.Str()))
        return json::Value::String(*l);
    }
  }
  return value;
}

}  // namespace

bool IdentifierLike(std::string_view s) {
  // Any 36-character window may hold the UUID, so text around it is allowed; shorter text never
  // matches.
  for (size_t start = 0; start + 36 <= s.size(); ++start) {
    if (base::IsCanonicalUUID(s.substr(start, 36), false)) return true;
  }
  return false;
}

std::string MemberText(const json::Value* v, std::string_view key) {
  return std::string(TrimmedText(v, key));
}

// Each free function builds fresh LabelDocs, so nothing found is kept between calls.
Maybe changeConfiguration(const json::Value& doc, std::span<const std::string> path) {
  LabelDoc d(doc);
  return ConfigurationOf(d, path);
}

std::string changeParameterLabel(const json::Value& doc, std::span<const std::string> path,
                                 std::string_view ref) {
  LabelDoc d(doc);
  return ParameterLabel(d, path, ref);
}

std::optional<Path> findChangeEntity(const json::Value& doc, std::string_view id) {
  return LabelDoc(doc).Find(id);
}

std::string changeEntityLabel(const json::Value& primary, const json::Value& secondary,
                              std::span<const std::string> path) {
  LabelDoc p(primary), s(secondary);
  return EntityLabel(p, s, path);
}

std::string humanChangePath(std::span<const std::string> path, const json::Value& primary,
                            const json::Value& secondary) {
  LabelDoc p(primary), s(secondary);
  return PathLabel(path, p, s);
}

json::Value humanChangeValue(const json::Value& doc, std::span<const std::string> path,
                             const json::Value& value) {
  LabelDoc d(doc);
  return ValueLabel(d, path, value);
}

// Both documents must outlive this object and stay unchanged while it is used.
ChangeLabels::ChangeLabels(const json::Value& before, const json::Value& after)
    : before_(std::make_unique<LabelDoc>(before)), after_(std::make_unique<LabelDoc>(after)) {}

ChangeLabels::~ChangeLabels() = default;

std::string ChangeLabels::Path(std::span<const std::string> path, bool afterPrimary) {
  return afterPrimary ? PathLabel(path, *after_, *before_) : PathLabel(path, *before_, *after_);
}

json::Value ChangeLabels::Value(bool inAfter, std::span<const std::string> path,
                                const json::Value& value) {
  return ValueLabel(inAfter ? *after_ : *before_, path, value);
}

// Capitalises a lowercase first letter and puts a space before each uppercase letter that follows
// a lowercase one; only ASCII letters count.
std::string humanChangeKey(std::string_view name) {
  std::string out;
  bool prevLower = false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    if (i == 0 && lower) c = static_cast<char>(c - 'a' + 'A');
    // Capitals after capitals or digits get no space: "URLPath" stays as it is, "nodeId" becomes
    // "Node Id".
    if (i > 0 && upper && prevLower) out += ' ';
    out += c;
    prevLower = lower;
  }
  return out;
}

}  // namespace projectdoc
