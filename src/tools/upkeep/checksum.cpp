/*
 * Hashes a file in 64 KiB reads through platform::Sha256, and looks up one file name in a
 * sha256sum-style list, line by line.
 */
#include "tools/upkeep/checksum.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "platform/crypto.h"

namespace zav::tools {

Result<std::string> sha256_hex_of_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error(file.string() + ": " + std::strerror(errno));
  platform::Sha256 hasher;
  if (!hasher.ok()) return Error("SHA-256 is not available");
  char buffer[64 * 1024];
  // The loop ends at end-of-file or on an error. A short last read is still hashed through gcount,
  // and bad() then tells a real read error from plain end-of-file.
  while (in) {
    in.read(buffer, sizeof buffer);
    if (in.gcount() > 0) hasher.update({buffer, static_cast<size_t>(in.gcount())});
  }
  if (in.bad()) return Error(file.string() + ": read error");
  return hasher.hex_digest();
}

std::optional<std::string> published_sha256(std::string_view list, std::string_view file_name) {
  while (!list.empty()) {
    size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    size_t gap = line.find_first_of(" \t");
    // Only lines whose first blank falls at column 64, the length of a hexadecimal SHA-256, are
    // read; lines with a blank sooner or later are skipped.
    if (gap != 64) continue;
    std::string_view sum = line.substr(0, gap);
    std::string_view name = line.substr(gap);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    if (!name.empty() && name.front() == '*') name.remove_prefix(1);
    if (name != file_name) continue;
    std::string lower;
    for (char c : sum) {
      // A matching name with a non-hex checksum ends the search with none; later lines are not
      // tried.
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
  }
  return std::nullopt;
}

}  // namespace zav::tools
