/*
 * Deep-copies JSON trees while checking them: every number becomes a finite double, nesting stops
 * at kMaxDepth, and the first failure becomes an Issue at the failing value's path. Cloner walks
 * the tree recursively, pushing a step onto its pathStack before each child and popping it after.
 * On failure it returns false without popping, so the stack still holds the failing path when
 * Failure builds the Issue. cloneJSONSharing passes one node that Check only validates and that is
 * then assigned whole. deepCopy falls back to Value::Clone when the checked copy fails.
 */
#include "core/authoring/engine/jsonops.h"

#include <utility>

#include "core/authoring/engine/reading.h"
#include "core/base/text.h"
#include "core/json/number.h"

namespace authoring {

namespace {

// Copies a tree while keeping the steps below the starting path as views, so that the path of
// an Issue is built only when one is reported.
class Cloner {
 public:
  // The shared node defaults to nullptr, so a plain cloneJSON never matches it.
  explicit Cloner(const Segments& base, const json::Value* shared = nullptr)
      : path_(&base), shared_(shared) {}

  bool Copy(const json::Value& v, int depth, json::Value& out) {
    // Matching is by address, so only that exact node is held; an equal value elsewhere in the
    // tree is still copied.
    if (&v == shared_) {
      if (!Check(v, depth)) return false;
      out = v;
      return true;
    }
    // Depth is tested before the type, so even a scalar past level 80 fails, and the walk stops at
    // the first level too deep instead of visiting the rest.
    if (depth > kMaxDepth) return Failure(kNestingExceeded);
    switch (v.type()) {
      case json::Type::kNull:
      case json::Type::kBool:
      case json::Type::kString:
        out = v;
        return true;
      case json::Type::kNumber: {
        // All number forms (integer, double, number text) become Double; for example, int64 max
        // becomes 9223372036854775807.0 and "1e400" fails.
        std::optional<double> d = numeric(v);
        if (!d) return Failure(kExpectedFiniteNumber);
        out = json::Value::Double(*d);
        return true;
      }
      case json::Type::kArray: {
        const json::Array& items = v.Arr();
        out = json::Value::NewArray(items.size());
        json::Array& copy = out.Arr();
        for (size_t i = 0; i < items.size(); ++i) {
          path_.push(static_cast<int64_t>(i));
          // The child is built in place inside the new array element. On failure the index stays
          // pushed so that the Issue path ends at it.
          if (!Copy(items[i], depth + 1, copy.push_back(json::Value()))) return false;
          path_.pop();
        }
        return true;
      }
      case json::Type::kObject: {
        const json::Object& members = v.Obj();
        out = json::Value::NewObject(members.size());
        json::Object& copy = out.Obj();
        // Members are visited in the object's iteration order, which the tests show is byte order
        // of names; that order decides which failure is reported first.
        for (const json::Member& m : members) {
          path_.push(m.Key());
          json::Value child;
          if (!Copy(m.value, depth + 1, child)) return false;
          copy.Set(m.key, std::move(child));
          path_.pop();
        }
        return true;
      }
    }
    // Reached only for a type outside the cases above.
    return Failure(kExpectedValue);
  }

  // The failures of Copy, in the same order, without the copy.
  bool Check(const json::Value& v, int depth) {
    if (depth > kMaxDepth) return Failure(kNestingExceeded);
    switch (v.type()) {
      case json::Type::kNull:
      case json::Type::kBool:
      case json::Type::kString:
        return true;
      case json::Type::kNumber:
        return numeric(v) ? true : Failure(kExpectedFiniteNumber);
      case json::Type::kArray: {
        const json::Array& items = v.Arr();
        for (size_t i = 0; i < items.size(); ++i) {
          path_.push(static_cast<int64_t>(i));
          if (!Check(items[i], depth + 1)) return false;
          path_.pop();
        }
        return true;
      }
      case json::Type::kObject:
        for (const json::Member& m : v.Obj()) {
          path_.push(m.Key());
          if (!Check(m.value, depth + 1)) return false;
          path_.pop();
        }
        return true;
    }
    return Failure(kExpectedValue);
  }

  bool Failure(const char* message) {
    // path_.fail builds the Issue from the steps pushed so far; only the error part of the failing
    // result is kept.
    error_ = path_.fail(message).error();
    return false;
  }

  // This moves the error out, so call it once, after Copy has returned false.
  base::Error TakeError() { return std::move(error_); }

 private:
  pathStack path_;
  const json::Value* shared_;
  base::Error error_;
};

}  // namespace

base::Result<json::Value> cloneJSON(const json::Value& v, const Segments& path, int depth) {
  Cloner cloner(path);
  json::Value out;
  if (!cloner.Copy(v, depth, out)) return std::unexpected(cloner.TakeError());
  return out;
}

base::Result<json::Value> cloneJSONSharing(const json::Value& v, const json::Value* shared) {
  // A shared copy always starts at the document root: an empty path and depth 0.
  const Segments base;
  Cloner cloner(base, shared);
  json::Value out;
  if (!cloner.Copy(v, 0, out)) return std::unexpected(cloner.TakeError());
  return out;
}

json::Value deepCopy(const json::Value& v) {
  base::Result<json::Value> copy = cloneJSON(v);
  // When the checked copy fails, v.Clone() is returned, so deepCopy still yields a value for input
  // cloneJSON refuses.
  return copy ? *std::move(copy) : v.Clone();
}

base::Result<json::Value> cloneJSON(const json::Value* v, const Segments& path, int depth) {
  // An absent value fails at `path` itself, with no step added.
  if (v == nullptr) return Fail(path, kExpectedValue);
  return cloneJSON(*v, path, depth);
}

std::optional<double> numeric(const json::Value& v) { return json::FiniteNumber(v); }

std::optional<double> numeric(const json::Value* v) {
  // An absent value reads as no number, the same as a non-number.
  if (v == nullptr) return std::nullopt;
  return numeric(*v);
}

std::string_view trimText(std::string_view text) {
  return base::TrimSpace(text, base::IsScriptSpace);
}

}  // namespace authoring
