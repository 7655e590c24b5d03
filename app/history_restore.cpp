// The restore of history images waits for the project history: until it lands, a save restores
// nothing, and a request that asks for a restore is refused before anything is written.
#include "app/history_restore.h"

#include "app/app.h"
#include "app/reply.h"

namespace app {

base::Result<historyMediaPlan> App::prepareHistoryMedia(const base::Context&, connectorSource&,
                                                        std::string_view, const json::Value&,
                                                        const projectSnapshot&,
                                                        const json::Value* restores) {
  if (!restores || restores->IsNull() || (restores->IsArray() && restores->Arr().empty())) {
    return historyMediaPlan{};
  }
  return std::unexpected(APIFailure(400, kCodeInvalidHistoryMedia, kMsgInvalidHistoryMedia));
}

}  // namespace app
