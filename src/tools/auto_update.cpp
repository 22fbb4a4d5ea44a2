#include "tools/auto_update.h"

namespace zav {

void auto_update_check(bool was_mcp_or_update) { (void)was_mcp_or_update; }

}  // namespace zav
