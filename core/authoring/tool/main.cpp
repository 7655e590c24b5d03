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
//
//   authoring-tool draft <document.json> [--library <file>] [--icons <file>] [--contract <file>]
//
// runs the draft entry with the builder component library (a JSON list) and the project icons
// (read as a project icon library) and prints the DraftResult, or the Issue (exit 1).
//
//   authoring-tool compile <document.json> [--library <file>] [--icons <file>] [--contract <file>]
//
// compiles the document with the builder component library and the project icons and prints it
// as compact JSON with sorted keys, or prints the Issue (or a plain failure as {"error": text})
// and exits 1.
// Other failures go to standard error with the exit status 2.
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/authoring/configuration/configurationcheck.h"
#include "core/authoring/draftentry.h"
#include "core/authoring/engine/context.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/issue.h"
#include "core/authoring/icons.h"
#include "core/authoring/stages.h"
#include "core/json/parse.h"
#include "core/json/write.h"

namespace {

constexpr char kUsage[] =
    "usage: authoring-tool parse <root> <file.json> [--contract <file>] | "
    "check <module.json> [--draft] | "
    "draft|compile <document.json> [--library <file>] [--icons <file>] [--contract <file>]";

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

// The inputs of the draft and compile commands.
struct resources {
  json::Value document;
  json::Value library = json::Value::NewArray();
  json::Value icons = json::Value::NewArray();
  base::Result<authoring::contract> contract = authoring::sharedContract();
};

// Reads the document and the flags; nothing after reporting why (the exit status in `status`).
std::optional<resources> ReadResources(const std::vector<std::string>& args, int& status) {
  status = 2;
  if (args.empty() || args.size() % 2 == 0) {
    Failed(kUsage);
    return std::nullopt;
  }
  resources r;
  std::optional<json::Value> document = ReadDocument(args[0]);
  if (!document) return std::nullopt;
  r.document = std::move(*document);
  std::optional<json::Value> rawIcons;
  for (size_t i = 1; i < args.size(); i += 2) {
    const std::string& flag = args[i];
    if (flag == "--contract") {
      std::optional<std::string> text = ReadText(args[i + 1]);
      if (!text) {
        Failed("cannot read " + args[i + 1]);
        return std::nullopt;
      }
      r.contract = authoring::decodeContract(*text);
      continue;
    }
    if (flag != "--library" && flag != "--icons") {
      Failed(kUsage);
      return std::nullopt;
    }
    std::optional<json::Value> value = ReadDocument(args[i + 1]);
    if (!value) return std::nullopt;
    (flag == "--library" ? r.library : rawIcons.emplace()) = std::move(*value);
  }
  if (!r.contract) {
    Failed(r.contract.error().message);
    return std::nullopt;
  }
  if (rawIcons) {
    auto parsed = authoring::ParseIconLibrary(*r.contract, *rawIcons);
    if (!parsed) {
      status = Report(parsed.error());
      return std::nullopt;
    }
    r.icons = std::move(*parsed);
  }
  return r;
}

int Draft(const std::vector<std::string>& args) {
  int status = 0;
  std::optional<resources> r = ReadResources(args, status);
  if (!r) return status;
  auto result = authoring::ParseDraftWithResources(*r->contract, r->document, r->library, r->icons);
  if (!result) return Report(result.error());
  std::string out;
  json::Writer w(out);
  result->Write(w);
  if (auto s = w.Finish(); !s) return Failed(s.error().message);
  return Print(out);
}

int Compile(const std::vector<std::string>& args) {
  int status = 0;
  std::optional<resources> r = ReadResources(args, status);
  if (!r) return status;
  auto compiled =
      authoring::CompileGraphicalWithResources(*r->contract, r->document, r->library, r->icons);
  if (!compiled) {
    if (authoring::IssueOf(compiled.error()) != nullptr) return Report(compiled.error());
    std::string out;
    json::Writer w(out);
    w.BeginObject();
    w.Key("error");
    w.String(compiled.error().message);
    w.EndObject();
    if (auto s = w.Finish(); !s) return Failed(s.error().message);
    std::cout << out << "\n";
    return 1;
  }
  auto out = json::Write(*compiled);
  if (!out) return Failed(out.error().message);
  return Print(*out);
}

}  // namespace

int main(int argc, char** argv) {
  authoring::RegisterEffects();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Failed(kUsage);
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "parse") return Parse(args);
  if (command == "check") return Check(args);
  if (command == "draft") return Draft(args);
  if (command == "compile") return Compile(args);
  return Failed(kUsage);
}
