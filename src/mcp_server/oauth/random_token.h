#pragma once

#include <string>

namespace zav::mcp {

// `prefix` followed by 64 lowercase hexadecimal digits from 32 bytes of the
// system's cryptographic random generator.
std::string random_token(const std::string& prefix);

}  // namespace zav::mcp
