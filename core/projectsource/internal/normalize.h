// Normalisation: the stored and transmitted form of a project that passed validation.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/json/value.h"
#include "core/projectsource/internal/pipeline.h"

namespace projectsource {

// A new document built from a deep copy of `document` and what the pipeline composed from it;
// `document` is not changed.
json::Value Normalize(const json::Value& document, projectComposition composition);
// The same built of `document` itself, which the caller gives up whole (nothing else holds any
// part of it): what is rebuilt is rebuilt in place, nothing is copied.
json::Value NormalizeOwned(json::Value document, projectComposition composition);

// The value a member gets when it is absent: made afresh for each object, since containers are
// shared by reference.
struct SourceDefault {
  enum Kind : uint8_t { kText, kInteger, kTrue, kEmptyList, kEmptyObject };
  std::string_view name;
  Kind kind = kText;
  std::string_view text = {};  // kText
  int64_t integer = 0;         // kInteger, stored as a 64-bit integer
};

// When `object` is an object: sets each default it lacks (a member holding null is not absent),
// then replaces each member named in `trimmed` that holds text by its trimmed form.
void sourceDefaults(json::Value& object, std::span<const SourceDefault> defaults,
                    std::span<const std::string_view> trimmed);
// A new localization record: "sourceLocale" (default "it-IT", trimmed) and "translations"
// (default an empty object) of `record`, with language codes and translation keys trimmed and
// the texts as they are; nothing else. Values are shared with `record`, which is not changed.
json::Value normalizeSourceLocalization(const json::Value& record);

}  // namespace projectsource
