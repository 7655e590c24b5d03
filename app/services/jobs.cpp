// The job ownership table arrives with the job routes; until then no project has an active job.
#include "app/services/jobs.h"

namespace app {

bool projectHasActiveJobs(std::string_view, std::string_view) { return false; }

}  // namespace app
