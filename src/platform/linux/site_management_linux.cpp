#include "platform/site_management.h"

namespace corvane::platform {

// A packaged program is built without the loop; any other build updates itself.
bool updates_managed_by_site() {
  return false;
}

} // namespace corvane::platform
