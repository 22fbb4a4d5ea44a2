#pragma once
// What can stand at a lock file's name that no process can lock, each with
// the system's reason as zav words it.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zav::test {

struct Unlockable {
  const char* what;
  std::function<void(const std::filesystem::path&)> plant;
  std::string reason;
};

// A folder, a FIFO and a link to nowhere.
std::vector<Unlockable> unlockable_files();

}  // namespace zav::test
