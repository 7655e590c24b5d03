#include "core/projectsource/entries.h"

#include <string_view>
#include <unordered_set>

#include "core/authoring/componentlibrary.h"
#include "core/projectdoc/value.h"
#include "core/projectsource/internal/members.h"

namespace projectsource {

const AuthoringEntries& DefaultAuthoring() {
  static const AuthoringEntries entries{
      .ParseBuilderComponentLibrary = authoring::ParseBuilderComponentLibrary,
      .ParseIconLibrary = StandInIconLibrary,
      .ParseDraftWithResources = StandInDraft,
  };
  return entries;
}

base::Result<json::Value> StandInIconLibrary(const json::Value& icons) {
  if (!icons.IsArray()) return authoring::Fail({}, kExpectedIconLibrary);
  std::unordered_set<std::string_view> ids;
  const json::Array& list = icons.Arr();
  for (size_t i = 0; i < list.size(); ++i) {
    if (!ids.insert(TextMember(list[i], "id")).second) {
      return authoring::Fail({static_cast<int64_t>(i), "id"}, kDuplicateIcon);
    }
  }
  return projectdoc::Clone(icons);
}

base::Result<DraftResult> StandInDraft(const json::Value& draft, const json::Value& library,
                                       const json::Value& icons) {
  (void)library;
  (void)icons;
  if (!draft.IsObject()) return authoring::Fail({}, kExpectedConfiguration);
  return DraftResult{projectdoc::Clone(draft), {}};
}

}  // namespace projectsource
