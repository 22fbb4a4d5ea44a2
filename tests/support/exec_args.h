#pragma once
// The argument and environment arrays that execve takes, built before a fork
// so that the child only has to hand them on.

#include <map>
#include <string>
#include <vector>

namespace zav::test {

class ExecArgs {
 public:
  ExecArgs(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) : argv_(argv) {
    for (const auto& [name, value] : env) env_.push_back(name + "=" + value);
    for (auto& s : argv_) argv_pointers_.push_back(s.data());
    argv_pointers_.push_back(nullptr);
    for (auto& s : env_) env_pointers_.push_back(s.data());
    env_pointers_.push_back(nullptr);
  }
  ExecArgs(const ExecArgs&) = delete;
  ExecArgs& operator=(const ExecArgs&) = delete;

  const char* program() const { return argv_pointers_[0]; }
  char* const* argv() const { return argv_pointers_.data(); }
  char* const* envp() const { return env_pointers_.data(); }

 private:
  std::vector<std::string> argv_;
  std::vector<std::string> env_;
  std::vector<char*> argv_pointers_;
  std::vector<char*> env_pointers_;
};

}  // namespace zav::test
