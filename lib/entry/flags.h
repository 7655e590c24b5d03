// A command-line option parser with the usual rules of the server's command line: one or two
// leading dashes, "-x=v" or "-x v", a Boolean alone or as "-x=true|false", parsing stops at the
// first positional argument or after "--", and the last of repeated options wins.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.h"

namespace entry {

// Parse errors. kErrHelp follows "-h", "-help" or "--help" (the usage has been printed); the
// others are followed by ": " and the argument or option, e.g. "unknown option: -x",
// "option needs a value: -listen", `invalid Boolean value "yes" for option -version`.
inline constexpr char kErrHelp[] = "help requested";
inline constexpr char kErrBadSyntax[] = "bad option syntax";
inline constexpr char kErrUnknownOption[] = "unknown option";
inline constexpr char kErrMissingValue[] = "option needs a value";
inline constexpr char kErrBadBool[] = "invalid Boolean value";
inline constexpr char kErrBadInt[] = "invalid integer value";
// Reasons of ParseInt64Text.
inline constexpr char kErrIntSyntax[] = "invalid syntax";
inline constexpr char kErrIntRange[] = "value out of range";

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // Defines an option that writes `*target` (set to the default now); `target` must outlive the
  // set. Names are unique, without dashes.
  void Bool(std::string name, bool* target, bool def, std::string help);
  void Int64(std::string name, int64_t* target, int64_t def, std::string help);
  void String(std::string name, std::string* target, std::string def, std::string help);

  // Parses `args` (without the program name) and returns the positional arguments. A help
  // request prints the usage to `usage_out` and fails with kErrHelp.
  base::Result<std::vector<std::string>> Parse(std::span<const std::string> args,
                                               std::ostream& usage_out);
  // Writes "Usage of <name>:" and every option, sorted by name, with its help and default.
  void PrintUsage(std::ostream& out) const;

 private:
  struct Flag {
    std::string name;
    std::string help;
    std::variant<bool*, int64_t*, std::string*> target;
    std::string def;  // the default as shown in the usage
  };
  Flag* Find(std::string_view name);
  void Add(Flag flag);

  std::string name_;
  std::vector<Flag> flags_;
};

// Go's strconv.ParseBool set: 1 t T TRUE true True, 0 f F FALSE false False.
bool ParseBoolText(std::string_view text, bool* out);
// An integer in Go's base-prefix syntax: optional sign, then decimal, 0x/0X hexadecimal, 0o/0O
// or leading-0 octal, 0b/0B binary, with single underscores between digits; must fit int64.
base::Result<int64_t> ParseInt64Text(std::string_view text);

}  // namespace entry
