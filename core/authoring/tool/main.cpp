// authoring-tool: runs authoring entries on JSON files (tests only).
//
//   authoring-tool parse <root> <file.json> [--contract <file>]
//
// prints the value normalised against the named root of the built-in contract (or of the
// contract file), or prints the Issue as JSON and exits 1. Other failures go to standard error
// with the exit status 2.
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/authoring/contract.h"
#include "core/authoring/issue.h"
#include "core/json/parse.h"
#include "core/json/write.h"

namespace {

constexpr char kUsage[] = "usage: authoring-tool parse <root> <file.json> [--contract <file>]";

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

int Parse(const std::vector<std::string>& args) {
  if (args.size() != 2 && !(args.size() == 4 && args[2] == "--contract")) return Failed(kUsage);
  std::optional<std::string> text = ReadText(args[1]);
  if (!text) return Failed("cannot read " + args[1]);
  auto value = json::Parse(*text);
  if (!value) return Failed(args[1] + ": " + value.error().message);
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
  std::cout << *out << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] != "parse") return Failed(kUsage);
  args.erase(args.begin());
  return Parse(args);
}
