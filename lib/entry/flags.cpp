/*
 * Registers typed options (Boolean, 64-bit integer and text) that write directly into the caller's
 * variables. Parse then sets options from an argument list and returns the arguments left after
 * the first positional or "--". Integers take a sign, a prefix (0b, 0o, 0x, or a bare leading 0
 * for octal) and underscores between digits. When -h or -help is not defined, it prints the usage.
 */
#include "lib/entry/flags.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace entry {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  // 99 is above every base, so any non-digit fails the d >= base check in ParseInt64Text.
  return 99;
}

// Underscores may only stand between digits, or between a base prefix and a digit.
bool UnderscoresOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  // After a prefix, saw starts as '0', so "0x_ff" is accepted.
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    // Letters count as digits only after 0x: in "1_e" the 'e' follows an underscore and fails.
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // A trailing underscore, as in "1_", fails here.
  return saw != '_';
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::unexpected<base::Error> FailOption(std::string_view what, std::string_view detail) {
  std::string msg(what);
  msg += ": ";
  msg += detail;
  return base::Fail(std::move(msg));
}

// The messages below are built by appending: GCC 12 at -O3 reports false -Wrestrict overlaps
// for "literal" + std::string.
std::string DashName(std::string_view name) {
  std::string out(1, '-');
  out += name;
  return out;
}

// `what "value" for option -name`, then ": reason" when a reason is given.
std::unexpected<base::Error> FailValue(std::string_view what, std::string_view value,
                                       std::string_view name, std::string_view reason = {}) {
  std::string msg(what);
  msg += ' ';
  msg += Quote(value);
  msg += " for option -";
  msg += name;
  if (!reason.empty()) {
    msg += ": ";
    msg += reason;
  }
  return base::Fail(std::move(msg));
}

}  // namespace

// Only these twelve spellings are accepted; anything else, such as "yes", returns false and leaves
// *out unchanged.
bool ParseBoolText(std::string_view text, bool* out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::ranges::find(kTrue, text) != std::end(kTrue)) {
    *out = true;
    return true;
  }
  if (std::ranges::find(kFalse, text) != std::end(kFalse)) {
    *out = false;
    return true;
  }
  return false;
}

base::Result<int64_t> ParseInt64Text(std::string_view text) {
  const std::string_view whole = text;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return base::Fail(kErrIntSyntax);
  unsigned base = 10;
  // A prefix needs at least one character after it: "0x" falls to the octal case and fails on 'x',
  // and "0" reads as octal zero.
  if (text[0] == '0') {
    if (text.size() >= 3 && Lower(text[1]) == 'b') {
      base = 2;
      text.remove_prefix(2);
    } else if (text.size() >= 3 && Lower(text[1]) == 'o') {
      base = 8;
      text.remove_prefix(2);
    } else if (text.size() >= 3 && Lower(text[1]) == 'x') {
      base = 16;
      text.remove_prefix(2);
    } else {
      base = 8;
      text.remove_prefix(1);
    }
  }
  // Magnitudes up to 2^63 fit: the negative end of int64 needs the last one.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t n = 0;
  bool underscores = false;
  bool overflow = false;
  for (char c : text) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    unsigned d = static_cast<unsigned>(DigitValue(c));
    if (d >= base) return base::Fail(kErrIntSyntax);
    // Tests whether n * base + d stays within 2^63 without overflowing uint64. The loop keeps
    // going after an overflow, so a later bad digit still reports syntax.
    if (n > (kLimit - d) / base) {
      overflow = true;
    } else {
      n = n * base + d;
    }
  }
  if (underscores && !UnderscoresOK(whole)) return base::Fail(kErrIntSyntax);
  // 2^63 is allowed only with a minus sign: "-9223372036854775808" passes, while
  // "9223372036854775808" is a range error.
  if (overflow || n > kLimit || (!negative && n == kLimit)) return base::Fail(kErrIntRange);
  // 0 - n wraps in uint64, and the cast gives the two's-complement value, so 2^63 becomes
  // INT64_MIN.
  if (negative) return static_cast<int64_t>(0 - n);
  return static_cast<int64_t>(n);
}

void FlagSet::Add(Flag flag) {
  // Checked only when assertions are on; otherwise the duplicate is stored, and Find returns the
  // first.
  assert(Find(flag.name) == nullptr && "option defined twice");
  flags_.push_back(std::move(flag));
}

FlagSet::Flag* FlagSet::Find(std::string_view name) {
  for (Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The target holds its default from registration on, even if Parse never sees the option.
void FlagSet::Bool(std::string name, bool* target, bool def, std::string help) {
  *target = def;
  Add({std::move(name), std::move(help), target, def ? "true" : "false"});
}

void FlagSet::Int64(std::string name, int64_t* target, int64_t def, std::string help) {
  *target = def;
  Add({std::move(name), std::move(help), target, std::to_string(def)});
}

void FlagSet::String(std::string name, std::string* target, std::string def, std::string help) {
  std::string shown = Quote(def);
  *target = std::move(def);
  Add({std::move(name), std::move(help), target, std::move(shown)});
}

base::Result<std::vector<std::string>> FlagSet::Parse(std::span<const std::string> args,
                                                      std::ostream& usage_out) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // Parsing stops at the first argument that does not start with '-', and at "-" alone.
    if (arg.size() < 2 || arg[0] != '-') break;  // positional, "-" included
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (arg == "--") {
      ++i;
      break;
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    // Rejects "---x", "-=x" and "--=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return FailOption(kErrBadSyntax, arg);
    }
    ++i;
    std::string_view value;
    bool has_value = false;
    // The first '=' splits, so "-s=a=b" sets s to "a=b".
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    Flag* flag = Find(name);
    if (flag == nullptr) {
      // These print the usage only when no option of that name is defined, and the caller gets
      // kErrHelp.
      if (name == "h" || name == "help") {
        PrintUsage(usage_out);
        return base::Fail(kErrHelp);
      }
      return FailOption(kErrUnknownOption, DashName(name));
    }
    if (bool** b = std::get_if<bool*>(&flag->target)) {
      // A Boolean never takes the next argument: "-x false" is -x then a positional "false".
      if (!has_value) {
        **b = true;
      } else if (!ParseBoolText(value, *b)) {
        return FailValue(kErrBadBool, value, name);
      }
      continue;
    }
    // Without "=", the next argument is the value, even when it starts with '-'.
    if (!has_value) {
      if (i == args.size()) return FailOption(kErrMissingValue, DashName(name));
      value = args[i++];
    }
    if (int64_t** n = std::get_if<int64_t*>(&flag->target)) {
      auto parsed = ParseInt64Text(value);
      if (!parsed) return FailValue(kErrBadInt, value, name, parsed.error().message);
      **n = *parsed;
    } else {
      *std::get<std::string*>(flag->target) = std::string(value);
    }
  }
  return std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
}

void FlagSet::PrintUsage(std::ostream& out) const {
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  // Sorting pointers gives name order without reordering flags_.
  std::ranges::sort(sorted, {}, &Flag::name);
  out << "Usage of " << name_ << ":\n";
  for (const Flag* f : sorted) {
    out << "  -" << f->name;
    if (std::holds_alternative<int64_t*>(f->target)) out << " integer";
    if (std::holds_alternative<std::string*>(f->target)) out << " text";
    out << "\n      " << f->help << " (default " << f->def << ")\n";
  }
}

}  // namespace entry
