// The contract interpreter over a 2 MB page document against a contract of realistic shape:
// objects of about 20 members, pages of 1,000 widgets, each widget a union of 5 kinds. Floor:
// reading the same bytes into a json::Value. The interpreter should stay within 5 times it.
// A second contract wraps each widget, its box and its style in refinement effects that pass, so
// that the cost of calling effects (three per widget) shows beside the plain parse.
// The built-in contract: its one-time load against reading its own text (goal: under 20 times),
// and a 2 MB machine module through it against reading the module (goal: within 3 times).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "core/authoring/engine/builtin.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/stages.h"
#include "core/json/parse.h"

// The stages register their effects before the first parse.
const bool kEffectsRegistered = (authoring::RegisterEffects(), true);

namespace {

// Writes a contract node by node: `schema` holds the schema keywords, `plan` more plan members.
class ContractText {
 public:
  // Appends one node to $defs and returns its id, "s" followed by the count of nodes written
  // before it, so the first node is "s0" and the eighth is "s7". Ids follow call order, so any
  // node named as an inner or key must be written before the node that names it. Example:
  // Node("ZodBoolean", "", R"("type":"boolean")") as the eighth call stores s7 =
  // {"type":"boolean","x-vorn":{"kind":"ZodBoolean"}}.
  std::string Node(std::string_view kind, std::string_view plan = "",
                   std::string_view schema = "") {
    std::string id = "s";
    id += std::to_string(defs_.size());
    std::string text = "{";
    // Schema keywords go ahead of the x-vorn member, so they carry their own trailing comma.
    if (!schema.empty()) text.append(schema).append(",");
    text.append(R"("x-vorn":{"kind":")").append(kind).append("\"");
    if (!plan.empty()) text.append(",").append(plan);
    // The two braces close the x-vorn object and then the node itself.
    defs_.emplace_back(id, text + "}}");
    return id;
  }
  // Writes a node whose plan names `inner` and whose schema is a $ref to inner's definition, with
  // `more` added to the plan. Example: Wrap("ZodOptional", "s3") gives plan "inner":"s3" and
  // schema "$ref":"#/$defs/s3".
  std::string Wrap(std::string_view kind, const std::string& inner, std::string_view more = "") {
    std::string plan = R"("inner":")";
    plan.append(inner).append("\"");
    if (!more.empty()) plan.append(",").append(more);
    std::string ref = R"("$ref":"#/$defs/)";
    return Node(kind, plan, ref.append(inner).append("\""));
  }
  // A refinement effect around `inner`, or `inner` itself when effects are off.
  std::string Refine(bool on, std::string_view effect, const std::string& inner) {
    // With effects off, the caller gets the inner id back unchanged, so both contracts have the
    // same nodes apart from the effect wrappers.
    if (!on) return inner;
    return Wrap("ZodEffects", inner,
                R"("effect":")" + std::string(effect) + R"(","phase":"refinement")");
  }
  // The fields member maps each name to its node id, and order lists the names in the order given.
  // Example: {{"x","s5"},{"y","s5"}} gives "fields":{"x":"s5","y":"s5"},"order":["x","y"].
  // `unknown` defaults to "strip".
  std::string Object(const std::vector<std::pair<std::string, std::string>>& fields,
                     std::string_view unknown = "strip") {
    std::string f, order;
    for (const auto& [name, id] : fields) {
      // Only the first entry comes without a leading comma; the order list below follows the same
      // rule.
      f += (f.empty() ? "\"" : ",\"") + name + "\":\"" + id + "\"";
      order += (order.empty() ? "\"" : ",\"") + name + "\"";
    }
    return Node("ZodObject",
                R"("unknown":")" + std::string(unknown) + R"(","fields":{)" + f + R"(},"order":[)" +
                    order + "]",
                R"("type":"object")");
  }
  // Wraps every node in one contract document: roots.document names `root`, the effects list is
  // empty, and $defs holds the nodes in the order they were written.
  std::string Text(const std::string& root) const {
    std::string out = R"({"$schema":"https://json-schema.org/draft/2020-12/schema",)"
                      R"("x-vorn-format":1,"roots":{"document":")" +
                      root + R"("},"effects":[],"$defs":{)";
    for (size_t i = 0; i < defs_.size(); ++i) {
      out += (i ? ",\"" : "\"") + defs_[i].first + "\":" + defs_[i].second;
    }
    return out + "}}";
  }

 private:
  // Pairs of node id and node text. A node's position here is the number in its id.
  std::vector<std::pair<std::string, std::string>> defs_;
};

// One widget object is built per kind, and Widget(n) cycles through them in this order, so a page
// holds every kind in turn.
const std::vector<std::string> kKinds = {"text", "value", "image", "button", "gauge"};

// Writes the leaves first, then their wrappers, then one object per widget kind, the union of
// those objects, the page and the root. With `effects` on, each box, each style and each widget
// object sits inside a refinement effect. A generated widget has all three, so it passes through
// three effects.
std::string Contract(bool effects) {
  ContractText c;
  // This identifier node also serves as the key of the style record, so the style keys the
  // document writes must match its pattern.
  std::string id = c.Node("ZodString",
                          R"("checks":[{"kind":"min","value":1},{"kind":"max","value":64},)"
                          R"({"kind":"regex","pattern":"^[a-z][a-z0-9-]*$"}])",
                          R"("type":"string")");
  std::string label = c.Node("ZodString",
                             R"("checks":[{"kind":"trim"},{"kind":"min","value":1},)"
                             R"({"kind":"max","value":200}])",
                             R"("type":"string")");
  std::string text =
      c.Node("ZodString", R"("checks":[{"kind":"max","value":1000}])", R"("type":"string")");
  std::string optText = c.Wrap("ZodOptional", text);
  std::string coordinate =
      c.Node("ZodNumber", "", R"("type":"integer","minimum":0,"maximum":10000)");
  std::string optCoordinate = c.Wrap("ZodOptional", coordinate);
  std::string unit = c.Node("ZodNumber", "", R"("type":"number","minimum":0,"maximum":1)");
  std::string flag = c.Node("ZodBoolean", "", R"("type":"boolean")");
  // A widget or page without `visible` takes the default true.
  std::string visible = c.Wrap("ZodDefault", flag, R"("default":true)");
  std::string optFlag = c.Wrap("ZodOptional", flag);
  std::string tone = c.Node("ZodEnum", "", R"("enum":["neutral","info","warning","danger"])");
  std::string defTone = c.Wrap("ZodDefault", tone, R"("default":"neutral")");
  // The box is the one object written with "strict" in place of the default "strip". Widget(n)
  // writes exactly its four members.
  std::string box = c.Object({{"x", optCoordinate},
                              {"y", optCoordinate},
                              {"width", optCoordinate},
                              {"height", optCoordinate}},
                             "strict");
  // The effect wraps the box itself, and the optional wraps the effect.
  std::string optBox = c.Wrap("ZodOptional", c.Refine(effects, "builder-query-range", box));
  // A record with identifier keys and text values. The document's style keys "color" and
  // "font-weight" fit the identifier pattern.
  std::string style =
      c.Node("ZodRecord", R"("key":")" + id + R"(","inner":")" + text + "\"", R"("type":"object")");
  std::string optStyle = c.Wrap("ZodOptional", c.Refine(effects, "builder-property-count", style));
  std::string tags =
      c.Node("ZodArray", R"("inner":")" + label + "\"", R"("type":"array","maxItems":16)");
  std::string defTags = c.Wrap("ZodDefault", tags, R"("default":[])");

  std::vector<std::string> widgets;
  for (const std::string& kind : kKinds) {
    std::string literal = c.Node("ZodLiteral", "", R"("const":")" + kind + "\"");
    // These 18 members are shared by every kind. The two added below bring each widget object to
    // 20.
    std::vector<std::pair<std::string, std::string>> fields = {
        {"kind", literal},        {"id", id},
        {"label", label},         {"visible", visible},
        {"enabled", optFlag},     {"x", coordinate},
        {"y", coordinate},        {"width", coordinate},
        {"height", coordinate},   {"box", optBox},
        {"style", optStyle},      {"tone", defTone},
        {"opacity", unit},        {"tooltip", optText},
        {"parameterId", optText}, {"visibilityExpression", optText},
        {"tags", defTags},        {"order", optCoordinate}};
    // Example: the kind "gauge" adds "gaugeText" and "gaugeValue", the same names Widget(n) writes
    // for that kind.
    fields.push_back({kind + "Text", optText});
    fields.push_back({kind + "Value", optCoordinate});
    // Each kind's object is refined as a whole when effects are on. This is the third effect per
    // widget.
    widgets.push_back(c.Refine(effects, "chart-live-source", c.Object(fields)));
  }
  std::string options;
  for (const std::string& w : widgets) options += (options.empty() ? "\"" : ",\"") + w + "\"";
  // A union of the five widget objects, listed in kKinds order.
  std::string widget = c.Node("ZodUnion", R"("options":[)" + options + "]");
  // The cap of 1000 matches the at most 1000 widgets that Document writes per page.
  std::string widgetList =
      c.Node("ZodArray", R"("inner":")" + widget + "\"", R"("type":"array","maxItems":1000)");
  std::string page = c.Object({{"id", id},
                               {"title", label},
                               {"icon", optText},
                               {"columns", coordinate},
                               {"visible", visible},
                               {"tone", defTone},
                               {"style", optStyle},
                               {"tags", defTags},
                               {"widgets", widgetList}});
  std::string pages =
      c.Node("ZodArray", R"("inner":")" + page + "\"", R"("type":"array","maxItems":100)");
  // A literal 1, matching the schemaVersion the document writes.
  std::string version = c.Node("ZodLiteral", "", R"("const":1)");
  std::string root = c.Object({{"schemaVersion", version},
                               {"title", label},
                               {"description", optText},
                               {"tone", defTone},
                               {"tags", defTags},
                               {"pages", pages}});
  return c.Text(root);
}

// Writes widget n of kind kKinds[n % 5]. Example: n = 7 gives kind "image", id "w-7", x 7, y 7,
// order 7, "imageText" and "imageValue":7 (7 % 97). The label carries surrounding spaces for the
// label node's trim check. "ignored" is not among the object's fields, so the object's
// unknown-member mode applies to it.
std::string Widget(int n) {
  const std::string& kind = kKinds[n % kKinds.size()];
  std::string i = std::to_string(n);
  return R"({"kind":")" + kind + R"(","id":"w-)" + i + R"(","label":"  Widget )" + i +
         R"( ","x":)" + std::to_string(n % 1000) + R"(,"y":)" + std::to_string(n % 700) +
         R"(,"width":120,"height":48,"box":{"x":4,"y":4,"width":112,"height":40},)"
         R"("style":{"color":"#0ea5a4","font-weight":"600"},"tone":"info","opacity":0.75,)"
         R"("tooltip":"Shows the value of parameter )" +
         i + R"(","parameterId":"line.machine.parameter-)" + i +
         R"(","visibilityExpression":"$line.on && $mode == 3","tags":["plant","line-1"],)"
         R"("order":)" +
         i + R"(,")" + kind + R"(Text":"text of widget )" + i + R"(",")" + kind + R"(Value":)" +
         std::to_string(n % 97) + R"(,"ignored":{"note":"dropped by strip"}})";
}

// Adds pages until the text reaches `bytes`. Each page holds up to 1000 widgets and stops early
// once the size is reached. The size is checked before each addition, so the result runs slightly
// over `bytes`. `n` counts widgets across all pages, which keeps widget ids unique over the whole
// document.
std::string Document(size_t bytes) {
  std::string out = R"({"schemaVersion":1,"title":"Bench line","tags":["a","b"],"pages":[)";
  int n = 0;
  for (int p = 0; out.size() < bytes; ++p) {
    out += std::string(p ? "," : "") + R"({"id":"page-)" + std::to_string(p) +
           R"(","title":"Page","columns":12,"widgets":[)";
    // The widget limit of 1000 keeps each page within the widget list's maxItems.
    for (int w = 0; w < 1000 && out.size() < bytes; ++w, ++n) {
      if (w) out += ',';
      out += Widget(n);
    }
    out += "]}";
  }
  return out + "]}";
}

// Built once, on the first call, and shared by every benchmark. 2 << 20 is 2,097,152 bytes.
const std::string& Text() {
  static const std::string text = Document(2 << 20);
  return text;
}

// Both contracts are decoded together on the first call, whichever flag it passes, and then kept
// for the rest of the run. The benchmark aborts when either fails to decode, since without its
// contract there is nothing to measure.
const authoring::contract& Fixture(bool effects = false) {
  static const auto load = [](bool on) {
    auto loaded = authoring::decodeContract(Contract(on));
    if (!loaded) std::abort();
    return *loaded;
  };
  static const authoring::contract plain = load(false), refined = load(true);
  return effects ? refined : plain;
}

// The floor is plain parsing of the same text. Its bytes-per-second rate uses the same document
// size as the contract benchmarks, so their rates compare directly.
void BM_JsonParseFloor(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::Parse(Text());
    if (!v) state.SkipWithError(v.error().message.c_str());
    // Keeps the parse result live so the loop body cannot be discarded.
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}
BENCHMARK(BM_JsonParseFloor)->Unit(benchmark::kMillisecond);

void BM_ContractParse(benchmark::State& state) {
  // The document is parsed once, outside the timed loop, so only the contract pass over the ready
  // tree is timed.
  json::Value doc = *json::Parse(Text());
  for (auto _ : state) {
    // Interprets the tree as the contract's "document" root with the plain contract.
    auto v = Fixture().parseRoot("document", doc);
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
  state.SetLabel(std::to_string(Text().size()) + " bytes");
}
BENCHMARK(BM_ContractParse)->Unit(benchmark::kMillisecond);

// The same document through the contract whose widgets, boxes and styles carry effects.
void BM_ContractParseWithEffects(benchmark::State& state) {
  json::Value doc = *json::Parse(Text());
  for (auto _ : state) {
    // Fixture(true) selects the contract with the box, style and widget effects.
    auto v = Fixture(true).parseRoot("document", doc);
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}
BENCHMARK(BM_ContractParseWithEffects)->Unit(benchmark::kMillisecond);

// Text to normalised tree, as a caller holding the bytes pays it.
void BM_BytesThroughContract(benchmark::State& state) {
  // Parsing and the contract pass both sit inside the loop, so the time covers the floor plus the
  // contract parse.
  for (auto _ : state) {
    auto doc = json::Parse(Text());
    auto v = Fixture().parseRoot("document", *doc);
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}
BENCHMARK(BM_BytesThroughContract)->Unit(benchmark::kMillisecond);

// A realistic machine module of about `bytes`: signals and commands with their variables, and
// layout pages whose sections hold containers of a variable widget, a button and a text beside it.
std::string Module(size_t bytes) {
  std::string signals, commands, parameters, pages, rows;
  for (int i = 0; i < 64; ++i) {
    rows += std::string(i ? "," : "") + R"({"id":"r)" + std::to_string(i) +
            R"(","match":{"type":"value","value":)" + std::to_string(i) +
            R"(},"cells":{"name":"Stato )" + std::to_string(i) + R"("}})";
  }
  size_t size = 0;
  for (int n = 0; size < bytes; ++n) {
    const std::string i = std::to_string(n);
    const std::string id = "line.press.p" + i;
    const std::string sep = n ? "," : "";
    std::string signal = sep + R"({"id":")" + id + R"(","label":"Valore )" + i +
                         R"(","kind":"number","unit":"mm","decimals":2,"format":"%8.2f",)"
                         R"("binding":{"nodeId":"ns=3;s=Line.Press.P)" +
                         i + R"(","dataType":"Float","scalingFormula":"X/10"}})";
    std::string command = sep + R"({"id":")" + id + R"(.write","label":"Scrivi )" + i +
                          R"(","mode":"write","nodeId":"ns=3;s=Line.Press.P)" + i +
                          R"(","dataType":"Float","feedbackSignalId":")" + id +
                          R"(","payload":{"type":"number","min":0,"max":1000,"step":0.5}})";
    std::string parameter = sep + R"({"id":"p)" + i + R"(","label":"Parametro )" + i +
                            R"(","kind":"number","dataType":"Float","unit":"mm",)"
                            R"("minimum":{"mode":"constant","value":0},)"
                            R"("maximum":{"mode":"constant","value":1000},"groupIds":["g"]})";
    std::string page;
    // Every 40th container opens a new page with one tab and one section. From n = 40 on, the
    // previous page's widgets, section, sections, tab, tabs and page are closed first. Example: n
    // = 40 closes page0 and opens page40.
    if (n % 40 == 0)
      page = std::string(n ? "]}]}]}," : "") + R"({"id":"page)" + i +
             R"(","label":"Pagina","tabs":[{"id":"tab)" + i +
             R"(","label":"Vista","sections":[{"id":"sec)" + i +
             R"(","label":"Sezione","widgets":[)";
    // The first container of a page has no leading comma, since n % 40 is 0 there.
    page += std::string(n % 40 ? "," : "") + R"({"id":"c)" + i +
            R"(","kind":"container","box":{"width":{"unit":"percent","value":50},"grow":1},)"
            R"("style":{"textColor":"#112233","padding":{"top":4}},"children":[)"
            R"({"id":"v)" +
            i + R"(","kind":"variable","parameterId":"p)" + i +
            R"(","unit":"mm","visibilityExpression":"$p)" + i +
            R"( > 0","appearance":{"textColor":{"mode":"constant","value":"#ff0000"}}},)"
            R"({"id":"b)" +
            i + R"(","kind":"function","block":{"id":"fb)" + i +
            R"(","template":"button","commandSource":{"mode":"parameter","parameterId":"start"}}},)"
            R"({"id":"t)" +
            i + R"(","kind":"text","text":"Avvio"}]})";
    // Only the repeated pieces count towards `bytes`.
    size += signal.size() + command.size() + parameter.size() + page.size();
    signals += signal;
    commands += command;
    parameters += parameter;
    pages += page;
  }
  // The parameter list opens with the fixed "start" parameter, which each button's commandSource
  // refers to, and then the generated ones. The closing run ends the last page's widgets, section,
  // sections, tab, tabs and page, then layoutPages, configuration, options and the root.
  return R"({"schemaVersion":1,"title":"Pressa","signals":[)" + signals + R"(],"commands":[)" +
         commands +
         R"(],"components":[],"options":{"configuration":{"version":2,)"
         R"("variableGroups":[{"id":"g","label":"Processo"}],"parameters":[)"
         R"({"id":"start","label":"Avvio","kind":"boolean","dataType":"Boolean",)"
         R"("access":"read-write","groupIds":["g"]},)" +
         parameters +
         R"(],"valueLists":[{"id":"states","label":"Stati","columns":[)"
         R"({"id":"name","label":"Nome","type":"text"}],"rows":[)" +
         rows + R"(]}],"layoutPages":[)" + pages + "]}]}]}]}}}";
}

// Built once, on the first call. 2 << 20 is 2,097,152 bytes.
const std::string& ModuleText() {
  static const std::string text = Module(2 << 20);
  return text;
}

// The floor for the built-in contract's load: parsing its own text alone.
void BM_BuiltinContractTextFloor(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::Parse(authoring::builtinContractText());
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * authoring::builtinContractText().size()));
}
BENCHMARK(BM_BuiltinContractTextFloor)->Unit(benchmark::kMillisecond);

// What the once-only load costs at start-up: decoding, compiling patterns and leaf validators.
void BM_BuiltinContractLoad(benchmark::State& state) {
  // Decodes the built-in text afresh on every iteration. No bytes-processed rate is set here, so
  // the load is compared with its floor by time.
  for (auto _ : state) {
    auto c = authoring::decodeContract(authoring::builtinContractText());
    if (!c) state.SkipWithError(c.error().message.c_str());
    benchmark::DoNotOptimize(c);
  }
  state.SetLabel(std::to_string(authoring::builtinContractText().size()) + " bytes");
}
BENCHMARK(BM_BuiltinContractLoad)->Unit(benchmark::kMillisecond);

// The floor for the module: plain parsing of the module text.
void BM_ModuleJsonParseFloor(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::Parse(ModuleText());
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ModuleText().size()));
}
BENCHMARK(BM_ModuleJsonParseFloor)->Unit(benchmark::kMillisecond);

void BM_ModuleThroughBuiltinContract(benchmark::State& state) {
  json::Value doc = *json::Parse(ModuleText());
  // When sharedContract() yields nothing, this reports a skip with a message before any timing
  // starts.
  if (!authoring::sharedContract()) state.SkipWithError("the built-in contract does not load");
  for (auto _ : state) {
    // The module tree is parsed once above, so each iteration times only the pass against the
    // "machineModuleConfigSchema" root.
    auto v = authoring::Parse("machineModuleConfigSchema", doc);
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ModuleText().size()));
  state.SetLabel(std::to_string(ModuleText().size()) + " bytes");
}
BENCHMARK(BM_ModuleThroughBuiltinContract)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every benchmark registered in this file.
BENCHMARK_MAIN();
