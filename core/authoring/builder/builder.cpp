/*
 * Implements the builder services declared in builder.h by plain text and JSON lookups, except for
 * expression indexes, which are analysed and folded by machineexpr.
 */
#include "core/authoring/builder/builder.h"

#include <string>

#include "core/authoring/engine/jsonops.h"
#include "core/machineexpr/analyze.h"

namespace authoring {

namespace {

constexpr char kInvalidConstantIndex[] = "Indexed reference has an invalid constant index";

bool AsciiDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

variableRef variableReference(std::string_view text) {
  constexpr std::string_view kScheme = "variable://";
  if (!text.starts_with(kScheme)) return {};
  text.remove_prefix(kScheme.size());
  const size_t hash = text.find('#');
  // ID and Member are views into `text` and are valid only while its storage lives.
  variableRef ref{text.substr(0, hash), {}, false};
  if (hash != std::string_view::npos) {
    std::string_view rest = text.substr(hash + 1);
    ref.Member = rest.substr(0, rest.find('#'));
  }
  ref.Found = !ref.ID.empty();
  return ref;
}

const json::Value* findIndexedMember(const json::Value* variableType, std::string_view memberPath) {
  if (memberPath.starts_with('.')) memberPath.remove_prefix(1);
  for (const json::Value& member : listMember(variableType, "members")) {
    if (member.IsObject() && json::TextMember(&member, "path") == memberPath) return &member;
  }
  return nullptr;
}

base::Result<indexConstant> indexedConstant(const json::Value* index) {
  // A bare number is tried first, before any "mode" is looked at.
  if (std::optional<double> n = numeric(index)) return indexConstant{true, *n};
  const std::string_view mode = json::TextMember(index, "mode");
  if (mode == "constant") {
    std::optional<double> n = numeric(json::MemberOf(index, "value"));
    return n ? indexConstant{true, *n} : indexConstant{};
  }
  if (mode != "expression") return indexConstant{};
  const std::string_view text = json::TextMember(index, "expression");
  machineexpr::Analysis analysis = machineexpr::Analyze(text, machineexpr::kNumber);
  if (!analysis.ok()) return Fail({}, analysis.Error->message);
  // An expression that reads variables is not constant, but not an error either.
  if (!analysis.IDs.empty()) return indexConstant{};
  std::optional<double> folded = machineexpr::ConstantNumber(text);
  if (!folded) return Fail({}, kInvalidConstantIndex);
  return indexConstant{true, *folded};
}

bool componentVariableTargetPath(std::string_view path) {
  if (path == "block.parameterId" || path == "block.variables.setpoint" ||
      path == "block.variables.actualSpeed") {
    return true;
  }
  constexpr std::string_view kHead = "block.fields.", kTail = ".parameterId";
  if (!path.starts_with(kHead) || !path.ends_with(kTail)) return false;
  std::string_view n = path.substr(kHead.size(), path.size() - kHead.size() - kTail.size());
  // "block.fields.7.parameterId" and "block.fields.12.parameterId" pass; "07" fails for its
  // leading zero and "123" for its length.
  return AsciiDigits(n) && n.size() <= 2 && (n.size() == 1 || n[0] != '0');
}

}  // namespace authoring
