#include "state/browser_state.h"

namespace tovik {

browser_state state;

} // namespace tovik
