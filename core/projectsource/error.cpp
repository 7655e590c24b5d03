/*
 * Builds the three failure forms (content, envelope and format) and routes each through AsError,
 * which stores the projectsource::Error inside a base::Error. It also turns SourcePath steps into
 * diagnostic path lists and assembles diagnostic objects.
 */
#include "core/projectsource/error.h"

#include <utility>

namespace projectsource {

// Status 409 maps to kConflict and any other status to kInvalid.
base::Error AsError(Error e) {
  // The message is copied before e is moved into the std::any, since reading it after the move
  // would be too late.
  std::string text = e.Message;
  base::Code kind = e.Status == 409 ? base::Code::kConflict : base::Code::kInvalid;
  return base::Error{std::move(text), 0, std::any(std::move(e)), kind};
}

const Error* ErrorOf(const base::Error& e) { return e.As<Error>(); }

// Returns a new path; this one is left unchanged, so callers can branch several child paths from
// one parent.
SourcePath SourcePath::operator/(Step step) const {
  SourcePath out;
  out.steps_.reserve(steps_.size() + 1);  // one allocation: checks extend paths in their loops
  out.steps_.insert(out.steps_.end(), steps_.begin(), steps_.end());
  out.steps_.push_back(std::move(step));
  return out;
}

// An empty path, the root, gives [].
json::Value SourcePath::ToJSON() const {
  json::Value list = json::Value::NewArray(steps_.size());
  for (const Step& s : steps_) {
    list.Arr().push_back(s.is_index ? json::Value::Int(s.index) : json::Value::String(s.key));
  }
  return list;
}

namespace {

// capacity sizes the object ahead of time: 3 for the plain members, 5 when code and variableId
// follow.
json::Value PlainDiagnostic(json::Value path, std::string_view message, size_t capacity) {
  json::Value d = json::Value::NewObject(capacity);
  json::Object& o = d.Obj();
  o.Set("message", json::Value::String(message));
  o.Set("path", std::move(path));
  o.Set("severity", json::Value::String("error"));
  return d;
}

}  // namespace

json::Value Diagnostic(json::Value path, std::string_view message) {
  return PlainDiagnostic(std::move(path), message, 3);
}

json::Value Diagnostic(json::Value path, std::string_view message, std::string_view code,
                       std::string_view variable_id) {
  // Starts from the plain three members, so both overloads share message, path and severity.
  json::Value d = PlainDiagnostic(std::move(path), message, 5);
  d.Obj().Set("code", json::Value::String(code));
  d.Obj().Set("variableId", json::Value::String(variable_id));
  return d;
}

// The details always hold a list with exactly this one diagnostic.
base::Error ContentError(json::Value diagnostic) {
  json::Value list = json::Value::NewArray(1);
  list.Arr().push_back(std::move(diagnostic));
  json::Value details = json::Value::NewObject(1);
  details.Obj().Set("diagnostics", std::move(list));
  return AsError(Error{400, kInvalidProject, kContentMessage, std::move(details)});
}

// Converts the path to its JSON list at the moment of failure, so checks build paths cheaply and
// only pay for the conversion when they fail.
std::unexpected<base::Error> FailAt(const SourcePath& path, std::string_view message) {
  return std::unexpected(ContentError(Diagnostic(path.ToJSON(), message)));
}

base::Error EnvelopeError(std::string message) {
  return AsError(Error{400, kInvalidProject, std::move(message), {}});
}

// A fixed 409 with kFormatMessage; it is the only form mapped to kConflict.
base::Error FormatError() { return AsError(Error{409, kFormatUnsupported, kFormatMessage, {}}); }

}  // namespace projectsource
