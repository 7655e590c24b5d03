// Buttons of function blocks and what they command: Local buttons lowered into page-builder events
// that set their slot, and buttons on parameters turned into a generated command and feedback
// signal, served through a copy of the runtime reference ("button reference") when the parameter
// stands for a reference of the runtime reference table. Every operation changes the document it
// is given, which the caller owns.
#pragma once

#include <optional>

#include "core/authoring/references/referencetable.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Refusals of button command sources and targets.
inline constexpr char kLocalButtonTarget[] = "Local buttons require a mutable Boolean target";
inline constexpr char kButtonSourceNotLowered[] =
    "Button command sources must be lowered before compilation";
inline constexpr char kButtonVariable[] =
    "Button commands require a writable scalar Boolean variable";
inline constexpr char kInternalButtonStorage[] =
    "Internal buttons require explicit scalar Boolean storage";
inline constexpr char kButtonTargetBoolean[] =
    "Every selected button target must be writable Boolean";
inline constexpr char kButtonBudget[] = "Button target reference budget exceeded";
inline constexpr char kButtonBinding[] = "Button target has no imported read/write binding";

// Most references the runtime reference table holds once a button reference is added, and most
// cases of all its references.
inline constexpr size_t kMaxButtonReferences = 256;
inline constexpr size_t kMaxReferenceCases = 16384;
// The prefix of the ids of button references.
inline constexpr const char* kButtonReferencePrefix = kButtonRefPrefix;

// Lowers every Local button of the document's page layout into set-variable events and a state
// binding; a second run changes nothing.
base::Status lowerLocalButtonCommands(json::Value& document);
// Removes the button references of an earlier compilation from the runtime reference table.
void clearCompiledButtonTargets(json::Value& document);

// The feedback signal and the command of a button.
struct buttonDefinition {
  std::optional<json::Value> signal;
  std::optional<json::Value> command;
};
// The signal and command of the function block `block` whose command source names a parameter;
// nothing for a block without a command source. A reference target appends its button reference
// to the document's table. `expanded` is the document's expanded parameter list when the caller
// holds it (made here otherwise).
base::Result<buttonDefinition> buttonCommandDefinitions(const json::Value& block,
                                                        json::Value& document,
                                                        const json::Value& builder,
                                                        const json::Value* expanded = nullptr);

}  // namespace authoring
