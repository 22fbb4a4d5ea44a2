#include "tools/build/artefact_search.h"

#include <set>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "platform/files.h"

namespace zav::tools {
namespace fs = std::filesystem;

void for_each_file_below(const fs::path& root, const std::function<bool(const fs::path& file)>& visit) {
  std::vector<fs::path> stack{root};
  // Folders reached through links can form a cycle, or a tree that doubles
  // at every level; each folder on the disk is searched once. A second visit
  // could not find anything the first missed.
  std::set<platform::FileIdentity> searched;
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();

    auto identity = platform::file_identity(dir);
    if (!identity || !searched.insert(*identity).second) continue;
    std::error_code ec;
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
      if (!visit(entry.path())) return;
    }
  }
}

std::optional<fs::path> find_file_by_suffix(const fs::path& root, std::string_view suffix) {
  std::optional<fs::path> found;
  for_each_file_below(root, [&](const fs::path& file) {
    const std::string name = file.filename().native();
    if (!is_valid_utf8(name) || !name.ends_with(suffix)) return true;
    found = file;
    return false;
  });
  return found;
}

}  // namespace zav::tools
