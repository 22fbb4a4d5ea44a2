#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/args.h"
#include "commands/outcome.h"

namespace zav {

CommandOutcome run_init(const InitArgs& args);

// Which of `count` boards (1 or more) the answer to "Select board [1]: "
// picks, counting from 0: the first for an empty, unreadable or zero answer,
// the last for a number above the count.
size_t chosen_board_index(std::string_view answer, size_t count);

}  // namespace zav
