// The job ownership table arrives with the job routes; until then no project has an active job.
#include "app/app.h"

namespace app {

bool App::projectHasActiveJobs(std::string_view, std::string_view) { return false; }

}  // namespace app
