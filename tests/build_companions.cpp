// The test programs run from the build's tests folder, not beside zq: the
// helpers and the module zq runs beside itself are where the build put
// them, in the folder named here at the programs' start.
#include "core/companion_path.h"

namespace {

const bool companions_named = (set_companion_folder(ZQ_BUILD_DIR), true);

}  // namespace
