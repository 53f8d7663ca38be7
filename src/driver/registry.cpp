#include "driver/driver.h"

namespace lidward::driver {

Registry& registry() {
  // Built on first use so Registrars in any file, in any order, find it ready; never destroyed.
  static auto* r = new Registry;
  return *r;
}

}  // namespace lidward::driver
