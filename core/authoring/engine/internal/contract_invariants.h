// Tests only: the invariants of a contract that the interpreter, the walk and the shape matching
// rely on, checked from the plans alone on any decoded contract (the built-in one included).
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/authoring/engine/contract.h"

namespace authoring::testing {

// Every way in which `c` breaks an invariant, one line each; empty when it keeps them all:
// roots and plan references name existing nodes; an object's "order" names its "fields"; a
// discriminated union's "variants" are its "options", each an object whose discriminator member
// is a literal node accepting the variant's key; no chain of wrapper and union nodes leads back
// to where it started.
inline std::vector<std::string> InvariantViolations(const contract& c) {
  std::vector<std::string> out;
  const contractData& d = *c.Data;
  auto exists = [&](const std::string& id) { return d.find(id) >= 0; };
  auto plan = [&](const std::string& id) -> const authoring::plan& {
    return d.Nodes[static_cast<size_t>(d.find(id))].Plan;
  };
  auto wraps = [](const std::string& kind) {
    return kind == "ZodLazy" || kind == "ZodDefault" || kind == "ZodOptional" ||
           kind == "ZodNullable" || kind == "ZodEffects";
  };
  for (const auto& [name, id] : d.Roots) {
    if (!exists(id)) out.push_back("root " + name + " names no node " + id);
  }
  for (size_t i = 0; i < d.Nodes.size(); ++i) {
    const std::string& id = d.NodeIDs[i];
    const authoring::plan& p = d.Nodes[i].Plan;
    auto reference = [&](const std::string& what, const std::string& to) {
      if (!exists(to)) out.push_back(id + " " + what + " names no node \"" + to + "\"");
    };
    if (wraps(p.Kind) || p.Kind == "ZodArray" || p.Kind == "ZodRecord") reference("inner", p.Inner);
    if (p.Kind == "ZodRecord") reference("key", p.Key);
    if (p.Kind == "ZodObject") {
      if (!p.Catchall.empty()) reference("catchall", p.Catchall);
      for (const auto& [field, to] : p.Fields) reference("field " + field, to);
      std::vector<std::string> order = p.Order, fields;
      for (const auto& [field, _] : p.Fields) fields.push_back(field);
      std::sort(order.begin(), order.end());
      if (order != fields) out.push_back(id + " order does not name its fields");
    }
    if (p.Kind == "ZodUnion" || p.Kind == "ZodDiscriminatedUnion") {
      if (p.Options.empty()) out.push_back(id + " has no options");
      for (const std::string& option : p.Options) reference("option", option);
    }
    if (p.Kind != "ZodDiscriminatedUnion") continue;
    std::multiset<std::string> options(p.Options.begin(), p.Options.end()), variants;
    for (const auto& [key, variant] : p.Variants) {
      variants.insert(variant);
      if (!exists(variant)) continue;
      const authoring::plan& v = plan(variant);
      auto member = v.Fields.find(p.Discriminator);
      const int32_t literal = member == v.Fields.end() ? -1 : d.find(member->second);
      const node* n = literal < 0 ? nullptr : &d.Nodes[static_cast<size_t>(literal)];
      if (v.Kind != "ZodObject" || n == nullptr || n->Plan.Kind != "ZodLiteral" || !n->Leaf ||
          !n->Leaf->Valid(json::Value::String(key))) {
        out.push_back(id + " variant " + key + " is no object with the literal " + key + " at " +
                      p.Discriminator);
      }
    }
    if (options != variants) out.push_back(id + " variants are not its options");
  }
  // Loops of same-value edges, found by a depth-first walk over the plans' texts.
  std::map<std::string, int> state;  // 1 on the current chain, 2 done
  std::vector<std::string> chain;
  auto next = [&](const authoring::plan& p) {
    std::vector<std::string> to;
    if (wraps(p.Kind)) to.push_back(p.Inner);
    if (p.Kind == "ZodUnion" || p.Kind == "ZodDiscriminatedUnion") to = p.Options;
    for (const auto& [_, variant] : p.Variants) to.push_back(variant);
    return to;
  };
  auto visit = [&](auto& self, const std::string& id) -> void {
    if (!exists(id) || state[id] == 2) return;
    if (state[id] == 1) {
      std::string loop;
      for (auto it = std::find(chain.begin(), chain.end(), id); it != chain.end(); ++it) {
        loop += *it + " -> ";
      }
      out.push_back("loop without input: " + loop + id);
      return;
    }
    state[id] = 1;
    chain.push_back(id);
    for (const std::string& to : next(plan(id))) self(self, to);
    chain.pop_back();
    state[id] = 2;
  };
  for (const std::string& id : d.NodeIDs) visit(visit, id);
  return out;
}

}  // namespace authoring::testing
