// The slot of a route family in the front's chain.
#pragma once

#include "core/http/http.h"

namespace app {

// A route family: one object that the front offers each request in turn.
class Routes {
 public:
  virtual ~Routes() = default;
  // Serves the request and answers true when it belongs to the family; false leaves it untouched.
  virtual bool Serve(http::ResponseWriter& w, http::Request& r) = 0;
};

}  // namespace app
