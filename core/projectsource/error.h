// projectsource::Error, the one failure record of the project source model, in its three forms;
// the diagnostic that a content error carries; and the document paths that diagnostics name.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"

namespace projectsource {

// The first violation of a project document, passed to clients unchanged; its text is Message.
struct Error {
  int Status = 0;       // HTTP status: 400 or 409
  std::string Code;     // "invalid_project" or "editor_format_unsupported"
  std::string Message;  // for the user, in Italian
  json::Value Details;  // {"diagnostics": [one diagnostic]} for a content error, else null
};

// A failure carrying `e` (it survives base::Wrap); its text is e.Message.
base::Error AsError(Error e);
// The Error that a failure carries, also through wrappers, or nullptr.
const Error* ErrorOf(const base::Error& e);

// A location in a project document: object keys and list indexes from the root.
class SourcePath {
 public:
  // One key or index.
  struct Step {
    Step(std::string_view k) : key(k) {}
    Step(const char* k) : key(k) {}
    Step(int64_t i) : index(i), is_index(true) {}
    Step(int i) : index(i), is_index(true) {}
    Step(size_t i) : index(static_cast<int64_t>(i)), is_index(true) {}
    std::string key;
    int64_t index = 0;
    bool is_index = false;
  };

  SourcePath() = default;  // the document root
  SourcePath(std::initializer_list<Step> steps) : steps_(steps) {}

  // This path followed by one key or index.
  SourcePath operator/(Step step) const;
  // The "path" list of a diagnostic: keys as texts, indexes as whole numbers.
  json::Value ToJSON() const;

 private:
  std::vector<Step> steps_;
};

// The diagnostic {"path", "message", "severity": "error"}.
json::Value Diagnostic(json::Value path, std::string_view message);
// The same with "code" and "variableId", which a diagnostic carries together or not at all.
json::Value Diagnostic(json::Value path, std::string_view message, std::string_view code,
                       std::string_view variable_id);

// The content error: 400 "invalid_project" "Configurazione progetto non valida", with
// {"diagnostics": [diagnostic]} as its details.
base::Error ContentError(json::Value diagnostic);
// The content error whose diagnostic is at `path` with `message`.
std::unexpected<base::Error> FailAt(const SourcePath& path, std::string_view message);
// The envelope error: 400 "invalid_project" with `message` and no details.
base::Error EnvelopeError(std::string message);
// The format error: 409 "editor_format_unsupported" and its fixed message, no details.
base::Error FormatError();

inline constexpr char kInvalidProject[] = "invalid_project";
inline constexpr char kFormatUnsupported[] = "editor_format_unsupported";
inline constexpr char kContentMessage[] = "Configurazione progetto non valida";
inline constexpr char kFormatMessage[] =
    "Formato progetto non supportato: usare il suo adattatore originale";

}  // namespace projectsource
