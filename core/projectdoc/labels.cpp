#include "core/projectdoc/labels.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/projectdoc/detail.h"

namespace projectdoc {

namespace {

using Table = std::unordered_map<std::string_view, std::string_view>;

const std::unordered_set<std::string_view>& skippedMembers() {
  static const std::unordered_set<std::string_view> t = {
      "config",      "options", "configuration", "privateOptions", "configurationBuilder",
      "pageBuilder", "block"};
  return t;
}

const Table& sectionLabels() {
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

const Table& entityLabels() {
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

const Table& containerLabels() {
  static const Table t = {{"sections", "Sezioni"},
                          {"widgets", "Elementi"},
                          {"children", "Contenuto"},
                          {"panes", "Schede"}};
  return t;
}

const Table& bindingLabels() {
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

const Table& widgetKinds() {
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

const Table& memberLabels() {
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
const std::unordered_map<std::string_view, Table>& layoutValues() {
  static const std::unordered_map<std::string_view, Table> t = {
      {"direction", {{"row", "Orizzontale"}, {"column", "Verticale"}}},
      {"align",
       {{"start", "Inizio"}, {"center", "Centro"}, {"end", "Fine"}, {"stretch", "Riempi"}}},
      {"type", {{"flex", "Automatica"}, {"grid", "Griglia"}, {"absolute", "Libera"}}},
  };
  return t;
}

const std::string_view* lookup(const Table& t, std::string_view key) {
  auto it = t.find(key);
  return it == t.end() ? nullptr : &it->second;
}

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

const json::Value* objectAt(const json::Value& doc, std::span<const std::string> path,
                            Maybe& holder) {
  holder = At(doc, path);
  return holder && holder->IsObject() ? &*holder : nullptr;
}

// The value at the path in the primary document when it is an object, else in the secondary.
Maybe objectIn(const json::Value& primary, const json::Value& secondary,
               std::span<const std::string> path) {
  Maybe v = At(primary, path);
  if (v && v->IsObject()) return v;
  v = At(secondary, path);
  if (v && v->IsObject()) return v;
  return missing;
}

// The 1-based position of `name` among the sorted member names of `parent` (1 when absent).
int memberPosition(const json::Value* parent, std::string_view name) {
  if (!parent || !parent->IsObject()) return 1;
  int pos = 1;
  for (const json::Member& m : parent->Obj()) {
    if (m.Key() == name) return pos;
    ++pos;
  }
  return 1;
}

std::string numbered(std::string_view label, int n) {
  return std::string(label) + " " + std::to_string(n);
}

bool findIn(const json::Value& v, std::string_view id, Path& path) {
  if (v.IsObject()) {
    const json::Value* own = detail::textId(&v);
    if (own && own->Str() == id) return true;
    for (const json::Member& m : v.Obj()) {
      path.emplace_back(m.Key());
      if (findIn(m.value, id, path)) return true;
      path.pop_back();
    }
  } else if (v.IsArray()) {
    size_t i = 0;
    for (const json::Value& e : v.Arr()) {
      std::string text = memberText(&e, "id");
      path.push_back(text.empty() ? std::to_string(i) : detail::elementSegment(text));
      if (findIn(e, id, path)) return true;
      path.pop_back();
      ++i;
    }
  }
  return false;
}

}  // namespace

bool identifierLike(std::string_view s) {
  static constexpr int kGroups[] = {8, 4, 4, 4, 12};
  for (size_t start = 0; start + 36 <= s.size(); ++start) {
    size_t i = start;
    bool ok = true;
    for (int g = 0; g < 5 && ok; ++g) {
      if (g > 0) ok = s[i++] == '-';
      for (int k = 0; k < kGroups[g] && ok; ++k) ok = isHex(s[i++]);
    }
    if (ok) return true;
  }
  return false;
}

std::string memberText(const json::Value* v, std::string_view key) {
  const json::Value* m = detail::member(v, key);
  return m && m->IsString() ? std::string(trim(m->Str())) : std::string();
}

Maybe changeConfiguration(const json::Value& doc, std::span<const std::string> path) {
  for (size_t k = 0; k + 1 < path.size(); ++k) {
    if (path[k] != "machines") continue;
    Path p(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(k + 2));
    p.insert(p.end(), {"config", "options", "configuration"});
    return At(doc, p);
  }
  const json::Value* options = detail::member(&doc, "options");
  if (options && !options->IsNull()) return At(doc, Path{"options", "configuration"});
  return doc;
}

std::string changeParameterLabel(const json::Value& doc, std::span<const std::string> path,
                                 std::string_view ref) {
  Maybe config = changeConfiguration(doc, path);
  const json::Value* params = config ? detail::member(&*config, "parameters") : nullptr;
  if (!params || !params->IsArray()) return "";
  std::string best, label;
  int pos = 0;
  for (const json::Value& p : params->Arr()) {
    ++pos;
    std::string id = memberText(&p, "id");
    if (id.empty() || id.size() <= best.size()) continue;
    if (ref != id && !(ref.size() > id.size() && ref.starts_with(id) && ref[id.size()] == '.')) {
      continue;
    }
    best = id;
    label = memberText(&p, "label");
    if (label.empty()) label = numbered("Variabile", pos);
  }
  if (best.empty()) return "";
  return label + std::string(ref.substr(best.size()));
}

std::optional<Path> findChangeEntity(const json::Value& doc, std::string_view id) {
  Path path;
  if (!findIn(doc, id, path) || path.empty()) return std::nullopt;
  return path;
}

std::string changeEntityLabel(const json::Value& primary, const json::Value& secondary,
                              std::span<const std::string> path) {
  const json::Value* source = &secondary;
  Maybe entity = At(primary, path);
  if (entity && entity->IsObject()) {
    source = &primary;
  } else {
    entity = At(secondary, path);
    if (!entity || !entity->IsObject()) entity = json::Value::NewObject();
  }
  const json::Value* e = &*entity;
  const json::Value* id = detail::textId(e);
  for (const char* key : {"name", "label", "title"}) {
    std::string text = memberText(e, key);
    if (text.empty()) continue;
    if (id && id->Str() == text && identifierLike(text)) continue;
    return text;
  }
  const json::Value* block = detail::member(e, "block");
  if (std::string text = memberText(block, "label"); !text.empty()) return text;
  const json::Value* title = detail::member(e, "titleSource");
  const json::Value* value = detail::member(title, "value");
  if (title && title->IsObject() && memberText(title, "mode") == "constant" && value &&
      value->IsString() && value->Str().size() <= 160 &&
      value->Str().find_first_of("\r\n") == std::string_view::npos && !trim(value->Str()).empty()) {
    return std::string(trim(value->Str()));
  }

  std::string kind;
  for (auto [holder, key] :
       {std::pair{e, "primitive"}, std::pair{e, "presentation"}, std::pair{block, "template"},
        std::pair{e, "template"}, std::pair{e, "kind"}}) {
    kind = memberText(holder, key);
    if (!kind.empty()) break;
  }
  std::string kindLabel;
  if (const std::string_view* l = lookup(widgetKinds(), kind)) kindLabel = *l;
  if (std::string component = memberText(detail::member(e, "component"), "id");
      !component.empty()) {
    kindLabel = "Componente";
    Maybe config = changeConfiguration(*source, path);
    Maybe builderComponents = At(*source, Path{"builderComponents"});
    Maybe pageComponents = config ? At(*config, Path{"pageBuilder", "components"}) : Maybe(missing);
    bool found = false;
    for (const Maybe& list : {builderComponents, pageComponents}) {
      if (found || !list || !list->IsArray()) continue;
      for (const json::Value& c : list->Arr()) {
        if (memberText(&c, "id") != component) continue;
        std::string label = memberText(&c, "label");
        if (label.empty()) continue;
        kindLabel += " " + label;
        found = true;
        break;
      }
    }
  }
  if (kindLabel.empty() && path.size() >= 2) {
    if (const std::string_view* l = lookup(entityLabels(), path[path.size() - 2])) kindLabel = *l;
  }
  if (kindLabel.empty()) kindLabel = "Elemento";
  int position = 1;
  if (!path.empty()) {
    std::string_view last = path.back();
    if (last.starts_with("@")) last.remove_prefix(1);
    Maybe list = At(*source, path.first(path.size() - 1));
    if (list && list->IsArray()) {
      int i = 0;
      for (const json::Value& el : list->Arr()) {
        ++i;
        const json::Value* elId = detail::textId(&el);
        if (elId && elId->Str() == last) {
          position = i;
          break;
        }
      }
    }
  }
  return numbered(kindLabel, position);
}

std::string humanChangeKey(std::string_view name) {
  std::string out;
  bool prevLower = false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    if (i == 0 && lower) c = static_cast<char>(c - 'a' + 'A');
    if (i > 0 && upper && prevLower) out += ' ';
    out += c;
    prevLower = lower;
  }
  return out;
}

std::string humanChangePath(std::span<const std::string> path, const json::Value& primary,
                            const json::Value& secondary) {
  std::vector<std::string> labels;
  bool inBindings = false;
  for (size_t i = 0; i < path.size(); ++i) {
    const std::string& s = path[i];
    std::span<const std::string> upTo = path.first(i + 1);
    Maybe parent = objectIn(primary, secondary, path.first(i));
    std::string_view prev = i > 0 ? std::string_view(path[i - 1]) : std::string_view();
    if (bindingLabels().contains(s)) inBindings = true;
    if (!inBindings && skippedMembers().contains(s)) {
      if (s != "block") continue;
      const json::Value* k = parent ? detail::member(&*parent, "kind") : nullptr;
      if (k && k->IsString() && (k->Str() == "function" || k->Str() == "define")) continue;
    }
    if (containerLabels().contains(s) && i + 1 < path.size() && path[i + 1].starts_with("@")) {
      continue;
    }
    std::string label;
    Maybe here;
    if ((s.starts_with("@") && s != "@order") ||
        (!inBindings && s == "root" && !memberText(objectAt(primary, upTo, here), "id").empty())) {
      label = changeEntityLabel(primary, secondary, upTo);
    } else if (bindingLabels().contains(prev)) {
      label = changeParameterLabel(primary, upTo, s);
      if (label.empty()) label = changeParameterLabel(secondary, upTo, s);
      if (label.empty()) {
        if (std::optional<Path> found = findChangeEntity(primary, s)) {
          label = changeEntityLabel(primary, secondary, *found);
        }
      }
      if (label.empty()) {
        Maybe own = At(primary, path.first(i));
        label = numbered("Variabile", memberPosition(own ? &*own : nullptr, s));
      }
    } else if (identifierLike(s) || (prev == "properties" && s.starts_with("builderProperty"))) {
      Maybe v = objectIn(primary, secondary, upTo);
      const json::Value* value = v ? &*v : nullptr;
      const json::Value* kind = detail::member(value, "kind");
      if (kind && kind->IsString() && kind->Str() == "variable") {
        label = changeParameterLabel(primary, upTo, memberText(value, "id"));
        const std::string_view* property = lookup(memberLabels(), memberText(value, "property"));
        if (!label.empty() && property) label += ": " + std::string(*property);
      }
      if (label.empty()) {
        label = numbered(prev == "inputBindings" ? "Ingresso" : "Proprieta",
                         memberPosition(parent ? &*parent : nullptr, s));
      }
    } else if (prev == "builderLayout" && s == "type") {
      label = "Modalita layout";
    } else {
      const std::string_view* l = lookup(bindingLabels(), s);
      if (!l) l = lookup(sectionLabels(), s);
      if (!l) l = lookup(containerLabels(), s);
      if (!l) l = lookup(memberLabels(), s);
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

json::Value humanChangeValue(const json::Value& doc, std::span<const std::string> path,
                             const json::Value& value) {
  if (!value.IsString() || path.empty()) return value;
  const std::string& last = path.back();
  if (last == "parameterId" || last == "refId") {
    std::string label = changeParameterLabel(doc, path, value.Str());
    if (!label.empty()) return json::Value::String(label);
  }
  if (std::find(path.begin(), path.end(), "builderLayout") != path.end()) {
    auto it = layoutValues().find(last);
    if (it != layoutValues().end()) {
      if (const std::string_view* l = lookup(it->second, value.Str()))
        return json::Value::String(*l);
    }
  }
  return value;
}

}  // namespace projectdoc
