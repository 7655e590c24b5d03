/*
 * Checks the three error forms by their shown text, their status and their kind. Also checks that
 * ErrorOf recovers the stored record, including through base::Wrap, and how diagnostics lay out
 * their path, code and variableId.
 */
#include "core/projectsource/error.h"

#include <gtest/gtest.h>

#include "core/projectsource/internal/source_testing.h"

namespace projectsource {
namespace {

using testing::Show;
using testing::W;

TEST(Error, ThreeFormsWithTheirStatusCodeAndKind) {
  struct Case {
    const char* name;
    base::Error e;
    std::string shown;
    base::Code kind;
  };
  const Case cases[] = {
      {"content",
       ContentError(Diagnostic(SourcePath{"lines", 0, "name"}.ToJSON(), "Campo richiesto")),
       R"(400 invalid_project Configurazione progetto non valida {"diagnostics":[)"
       R"({"message":"Campo richiesto","path":["lines",0,"name"],"severity":"error"}]})",
       base::Code::kInvalid},
      {"envelope", EnvelopeError("Revisione progetto non valida"),
       "400 invalid_project Revisione progetto non valida", base::Code::kInvalid},
      {"format", FormatError(),
       "409 editor_format_unsupported Formato progetto non supportato: usare il suo adattatore "
       "originale",
       base::Code::kConflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Show prints the status, code, message and, when present, details as compact JSON.
    EXPECT_EQ(Show(base::Status(std::unexpected(c.e))), c.shown);
    EXPECT_EQ(c.e.code, c.kind);
    // Its text is its message.
    ASSERT_NE(ErrorOf(c.e), nullptr);
    // AsError sets the base error's text from Message, so the two must agree.
    EXPECT_EQ(c.e.What(), ErrorOf(c.e)->Message);
  }
}

TEST(Error, IsFoundAgainThroughWrappersAndNotInPlainErrors) {
  // Wrapped twice, the record is still found, with its message unchanged.
  base::Error wrapped = base::Wrap(base::Wrap(EnvelopeError("x"), "open"), "import");
  ASSERT_NE(ErrorOf(wrapped), nullptr);
  EXPECT_EQ(ErrorOf(wrapped)->Message, "x");
  // A base::Error built without a stored record gives nullptr.
  EXPECT_EQ(ErrorOf(base::Error{"plain", 0, {}}), nullptr);
}

TEST(Diagnostic, CodeAndVariableComeTogetherEvenWhenTheVariableIsEmpty) {
  json::Value path = (SourcePath{"machines"} / 2 / "config").ToJSON();
  EXPECT_EQ(W(Diagnostic(path, "m")), R"({"message":"m","path":["machines",2,"config"],)"
                                      R"("severity":"error"})");
  // code and variableId are written together, even when variableId is empty.
  EXPECT_EQ(W(Diagnostic(path, "m", "missing-variable-reference", "")),
            R"({"code":"missing-variable-reference","message":"m",)"
            R"("path":["machines",2,"config"],"severity":"error","variableId":""})");
  // The root path is an empty list.
  EXPECT_EQ(W(SourcePath().ToJSON()), "[]");
}

}  // namespace
}  // namespace projectsource
