// The jobs that Connector sessions run on projects, as far as the other routes need to know.
#pragma once

#include <string_view>

namespace app {

// True while the session runs a job on the project.
bool projectHasActiveJobs(std::string_view session, std::string_view project);

}  // namespace app
