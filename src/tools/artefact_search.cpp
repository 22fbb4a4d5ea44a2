#include "tools/artefact_search.h"

#include <set>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace zav::tools {
namespace fs = std::filesystem;

std::optional<fs::path> find_file_by_suffix(const fs::path& root, std::string_view suffix) {
  std::vector<fs::path> stack{root};
  // Folders reached through links can form a cycle; each real folder is
  // searched once. A second visit could not find anything the first missed.
  std::set<fs::path> searched;
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();

    std::error_code ec;
    fs::path real = fs::canonical(dir, ec);
    if (ec || !searched.insert(real).second) continue;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;

    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::directory_entry& entry = *it;
      std::error_code type_ec;
      if (entry.is_directory(type_ec) && !type_ec) {
        stack.push_back(entry.path());
        continue;
      }
      const std::string name = entry.path().filename().native();
      if (is_valid_utf8(name) && name.ends_with(suffix)) return entry.path();
    }
  }
  return std::nullopt;
}

}  // namespace zav::tools
