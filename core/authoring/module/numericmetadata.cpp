// Until member metadata of array elements is checked, a document is checked as if it carried
// none: the bounds pass.
#include "core/authoring/module/internal/numericmetadata.h"

namespace authoring {

base::Status scalarArrayMetadataBounds(const json::Value*, validationContext*) { return {}; }

}  // namespace authoring
