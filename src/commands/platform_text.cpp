/*
 * An error comes back as it is unless showing its control characters changes its message.
 */
#include "commands/platform_text.h"

#include <string>
#include <utility>

namespace zav {

Error with_controls_shown(Error error) {
  std::string shown = visible_controls(error.message());
  if (shown == error.message()) return error;
  return std::move(error).with_context(std::move(shown));
}

}  // namespace zav
