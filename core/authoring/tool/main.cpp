// authoring-tool: runs authoring entries on JSON files (tests only).
//
//   authoring-tool parse <root> <file.json> [--contract <file>]
//
// prints the value normalised against the named root of the built-in contract (or of the
// contract file), or prints the Issue as JSON and exits 1.
//
//   authoring-tool check <module.json> [--draft]
//
// runs the machine configuration check on the module's options.configuration: strict, it prints
// "ok" or the Issue (exit 1); with --draft, the diagnostics and the rewritten
// "unresolvedVariables" and "unresolvedArrayMembers" as one JSON object, or the Issue (exit 1).
// Other failures go to standard error with the exit status 2.
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/authoring/configurationcheck.h"
#include "core/authoring/context.h"
#include "core/authoring/contract.h"
#include "core/authoring/issue.h"
#include "core/json/parse.h"
#include "core/json/write.h"

namespace {

constexpr char kUsage[] =
    "usage: authoring-tool parse <root> <file.json> [--contract <file>] | "
    "check <module.json> [--draft]";

std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int Failed(const std::string& message) {
  std::cerr << "authoring-tool: " << message << "\n";
  return 2;
}

// Prints a failure: an Issue as JSON on standard output (status 1), anything else as text.
int Report(const base::Error& e) {
  const authoring::Issue* issue = authoring::IssueOf(e);
  if (issue == nullptr) return Failed(e.message);
  std::string out;
  json::Writer w(out);
  issue->Write(w);
  if (!w.Finish()) return Failed(e.message);
  std::cout << out << "\n";
  return 1;
}

// The JSON document of the file `path`, or nothing after reporting why.
std::optional<json::Value> ReadDocument(const std::string& path) {
  std::optional<std::string> text = ReadText(path);
  if (!text) {
    Failed("cannot read " + path);
    return std::nullopt;
  }
  auto value = json::Parse(*text);
  if (!value) {
    Failed(path + ": " + value.error().message);
    return std::nullopt;
  }
  return *value;
}

int Print(const std::string& out) {
  std::cout << out << "\n";
  return 0;
}

int Parse(const std::vector<std::string>& args) {
  if (args.size() != 2 && !(args.size() == 4 && args[2] == "--contract")) return Failed(kUsage);
  std::optional<json::Value> value = ReadDocument(args[1]);
  if (!value) return 2;
  base::Result<authoring::contract> c = authoring::sharedContract();
  if (args.size() == 4) {
    std::optional<std::string> contract_text = ReadText(args[3]);
    if (!contract_text) return Failed("cannot read " + args[3]);
    c = authoring::decodeContract(*contract_text);
  }
  if (!c) return Failed(c.error().message);
  auto parsed = c->parseRoot(args[0], *value);
  if (!parsed) return Report(parsed.error());
  auto out = json::Write(*parsed);
  if (!out) return Failed(out.error().message);
  return Print(*out);
}

int Check(const std::vector<std::string>& args) {
  const bool draft = args.size() == 2 && args[1] == "--draft";
  if (args.size() != 1 && !draft) return Failed(kUsage);
  std::optional<json::Value> module = ReadDocument(args[0]);
  if (!module) return 2;
  const json::Value* options = module->Find("options");
  const json::Value* configuration = options != nullptr ? options->Find("configuration") : nullptr;
  authoring::validationContext context;
  const authoring::Segments path = {"options", "configuration"};
  auto checked =
      authoring::refineConfigurationWithContext(configuration, path, draft ? &context : nullptr);
  if (!checked) return Report(checked.error());
  if (!draft) return Print("ok");
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("diagnostics");
  w.BeginArray();
  for (const authoring::Issue& issue : context.diagnostics) issue.Write(w);
  w.EndArray();
  for (const char* list : {"unresolvedVariables", "unresolvedArrayMembers"}) {
    if (const json::Value* records = configuration ? configuration->Find(list) : nullptr) {
      w.Field(list, *records);
    }
  }
  w.EndObject();
  if (auto s = w.Finish(); !s) return Failed(s.error().message);
  return Print(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || (args[0] != "parse" && args[0] != "check")) return Failed(kUsage);
  const bool parse = args[0] == "parse";
  args.erase(args.begin());
  return parse ? Parse(args) : Check(args);
}
