/*
 * Renders an Issue three ways: as bracketed text for a base::Error message, streamed through a
 * json::Writer, and as a json::Value tree. It also moves Issues into and out of base::Error.
 * AsError stores the Issue as the error's std::any payload, with the Issue's text as the message.
 * Fail wraps that in std::unexpected, IssueOf reads the payload back, and PrefixIssue rebuilds the
 * Issue under a longer path. Both JSON forms leave out Code and VariableID when they are empty.
 */
#include "core/authoring/engine/issue.h"

#include <utility>

namespace authoring {

std::string Issue::Error() const {
  std::string out = "authoring [";
  for (size_t i = 0; i < Path.size(); ++i) {
    // A blank goes before every element but the first, so an empty path gives "authoring []".
    if (i) out += ' ';
    if (const auto* key = std::get_if<std::string>(&Path[i])) {
      out += *key;
    } else {
      // A Segment that holds no string holds an int64_t, so std::get cannot throw here; an index
      // of -1 prints as "-1".
      out += std::to_string(std::get<int64_t>(Path[i]));
    }
  }
  out += "]: ";
  out += Message;
  return out;
}

void Issue::Write(json::Writer& w) const {
  w.BeginObject();
  w.Key("path");
  w.BeginArray();
  for (const Segment& s : Path) {
    if (const auto* key = std::get_if<std::string>(&s)) {
      w.String(*key);
    } else {
      w.Int(std::get<int64_t>(s));
    }
  }
  w.EndArray();
  w.Field("message", Message);
  if (!Code.empty()) w.Field("code", Code);
  if (!VariableID.empty()) w.Field("variableId", VariableID);
  w.EndObject();
}

json::Value Issue::ToJSON() const {
  json::Value path = json::Value::NewArray(Path.size());
  for (const Segment& s : Path) {
    if (const auto* key = std::get_if<std::string>(&s)) {
      path.Arr().push_back(json::Value::String(*key));
    } else {
      path.Arr().push_back(json::Value::Int(std::get<int64_t>(s)));
    }
  }
  // The object holds at most four members. Once written out, the test shows them in name order,
  // unlike Write's fixed path-first order.
  json::Value out = json::Value::NewObject(4);
  json::Object& obj = out.Obj();
  if (!Code.empty()) obj.Set("code", json::Value::String(Code));
  obj.Set("message", json::Value::String(Message));
  obj.Set("path", std::move(path));
  if (!VariableID.empty()) obj.Set("variableId", json::Value::String(VariableID));
  return out;
}

base::Error AsError(Issue issue) {
  std::string text = issue.Error();
  // The text is taken before the Issue is moved into the payload, so the message and the payload
  // always agree.
  return base::Error{std::move(text), 0, std::any(std::move(issue))};
}

std::unexpected<base::Error> Fail(Segments path, std::string message) {
  return std::unexpected(AsError(Issue{std::move(path), std::move(message), {}, {}}));
}

const Issue* IssueOf(const base::Error& e) { return e.As<Issue>(); }

base::Error PrefixIssue(const base::Error& e, const Segments& prefix, bool keepCode) {
  const Issue* issue = IssueOf(e);
  // An error without an Issue payload comes back unchanged.
  if (issue == nullptr) return e;
  Segments path = prefix;
  // The prefix goes first: prefix {"widgets"} with path {2} gives {"widgets", 2}.
  path.insert(path.end(), issue->Path.begin(), issue->Path.end());
  // With keepCode false, only the path and message survive; Code and VariableID are emptied.
  if (!keepCode) return AsError(Issue{std::move(path), issue->Message, {}, {}});
  return AsError(Issue{std::move(path), issue->Message, issue->Code, issue->VariableID});
}

}  // namespace authoring
