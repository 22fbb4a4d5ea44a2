#include "tools/nudge.h"

namespace zav {

void maybe_print_nudge(bool was_mcp) { (void)was_mcp; }

}  // namespace zav
