// Machine expressions from outside, whole: the tree Parse builds is a tree over its own nodes and
// variables, the analysis of every expected type and with or without the variables' types agrees
// with the tree's inferred type, and a constant number is a finite value of a number expression
// without variables.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/machineexpr/analyze.h"
#include "core/machineexpr/expression.h"
#include "fuzz/support/check.h"

using fuzzsupport::Require;

namespace {

// The type a caller knows for a variable, chosen by the id's last letter so that an input names
// variables of every type: "n" number, "b" boolean, "s" string, "u" unknown, others not known.
std::optional<std::string> TypeOf(std::string_view id) {
  switch (id.empty() ? '\0' : id.back()) {
    case 'n':
      return machineexpr::kNumber;
    case 'b':
      return machineexpr::kBoolean;
    case 's':
      return machineexpr::kString;
    case 'u':
      return machineexpr::kUnknown;
    default:
      return std::nullopt;
  }
}

// Every node below the root is reached once, through children made before their parent, and
// every identifier names a variable of the expression.
void CheckTree(const machineexpr::Expression& e) {
  const int32_t count = static_cast<int32_t>(e.Nodes.size());
  Require(e.Root >= 0 && e.Root < count, "the root is a node");
  Require(e.Variables.size() == e.IDs.size(), "one alias per variable");
  std::vector<int> reached(e.Nodes.size(), 0);
  std::vector<int32_t> stack = {e.Root};
  while (!stack.empty()) {
    const int32_t at = stack.back();
    stack.pop_back();
    Require(++reached[static_cast<size_t>(at)] == 1, "a node is reached once");
    const machineexpr::Node& n = e.node(at);
    int children = 0;
    switch (n.kind) {
      case machineexpr::NodeKind::Unary:
        children = 1;
        break;
      case machineexpr::NodeKind::Binary:
        children = 2;
        break;
      case machineexpr::NodeKind::Conditional:
        children = 3;
        break;
      case machineexpr::NodeKind::Identifier: {
        Require(n.variable >= 0 && static_cast<size_t>(n.variable) < e.IDs.size(),
                "an identifier names a variable");
        auto alias = e.Variables.find(n.text);
        Require(
            alias != e.Variables.end() && alias->second == e.IDs[static_cast<size_t>(n.variable)],
            "an identifier's alias names its variable");
        break;
      }
      case machineexpr::NodeKind::Float:
        Require(std::isfinite(n.number), "a number is finite");
        break;
      default:
        break;
    }
    const int32_t kids[] = {n.first, n.second, n.third};
    for (int i = 0; i < 3; ++i) {
      if (i >= children) {
        Require(kids[i] == -1, "no child beyond the node's kind");
        continue;
      }
      Require(kids[i] >= 0 && kids[i] < at, "a child is made before its parent");
      stack.push_back(kids[i]);
    }
  }
  for (size_t i = 0; i < e.IDs.size(); ++i) {
    for (size_t j = 0; j < i; ++j) Require(e.IDs[i] != e.IDs[j], "a variable is listed once");
  }
}

bool IsType(std::string_view t) {
  return t == machineexpr::kNumber || t == machineexpr::kBoolean || t == machineexpr::kString ||
         t == machineexpr::kUnknown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const base::Result<machineexpr::Expression> parsed = machineexpr::Parse(text);
  const std::string padded = " " + std::string(text) + "\n";
  Require(machineexpr::Parse(padded).has_value() == parsed.has_value(),
          "white space around an expression changes nothing");

  const machineexpr::Lookup typed = TypeOf;
  const machineexpr::Lookup none;
  constexpr std::string_view kExpected[] = {"", machineexpr::kNumber, machineexpr::kBoolean,
                                            machineexpr::kString};
  if (!parsed) {
    for (const machineexpr::Lookup* lookup : {&none, &typed}) {
      machineexpr::Analysis a = machineexpr::Analyze(text, "", *lookup);
      Require(!a.ok() && a.IDs.empty() && a.Type.empty(), "a refused text has no analysis");
      Require(a.Error->message == parsed.error().message, "the analysis tells the parse error");
    }
    Require(!machineexpr::ConstantNumber(text), "a refused text is no constant");
    return 0;
  }
  CheckTree(*parsed);

  for (const machineexpr::Lookup* lookup : {&none, &typed}) {
    const base::Result<std::string> inferred = parsed->infer(parsed->Root, *lookup);
    bool unknown_variable = false;
    if (*lookup) {
      for (const std::string& id : parsed->IDs) unknown_variable |= !TypeOf(id).has_value();
    }
    for (std::string_view expected : kExpected) {
      machineexpr::Analysis a = machineexpr::Analyze(text, expected, *lookup);
      Require(a.IDs == parsed->IDs, "the analysis lists the tree's variables");
      machineexpr::Analysis again = machineexpr::Analyze(*parsed, expected, *lookup);
      Require(again.ok() == a.ok() && again.Type == a.Type && again.IDs == a.IDs,
              "a parsed tree analyses as its text");
      if (!inferred) {
        Require(!a.ok() && a.Error->message == inferred.error().message,
                "a type error fails the analysis");
        continue;
      }
      Require(IsType(*inferred), "the inferred type is a type");
      const bool fits =
          expected.empty() || *inferred == machineexpr::kUnknown || *inferred == expected;
      Require(a.ok() == (fits && !unknown_variable), "the analysis checks the expected type");
      if (a.ok()) Require(a.Type == *inferred, "the analysis tells the inferred type");
    }
  }

  if (std::optional<double> constant = machineexpr::ConstantNumber(text)) {
    Require(std::isfinite(*constant), "a constant is finite");
    Require(parsed->IDs.empty(), "a constant has no variable");
    Require(parsed->infer(parsed->Root, none) == machineexpr::kNumber, "a constant is a number");
  }
  return 0;
}
