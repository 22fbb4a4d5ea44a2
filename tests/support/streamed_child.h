#pragma once
// A long-running child whose standard output is too large to keep, such as a
// monitor printing a flood: each piece goes to a reader as it comes, on a
// thread of its own, and the test keeps only what it counts. Standard error
// is kept whole. The child runs in a process group of its own, ended with it
// when the object goes.

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zav::test {

class StreamedChild {
 public:
  using Reader = std::function<void(std::string_view piece)>;
  // `argv[0]` is the program's path; `env` its whole environment.
  StreamedChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, Reader reader);
  ~StreamedChild();
  StreamedChild(const StreamedChild&) = delete;
  StreamedChild& operator=(const StreamedChild&) = delete;

  pid_t pid() const { return pid_; }
  // Whether it has ended; it is not reaped, so /proc still shows it.
  bool ended() const;
  // Kills it, reaps it and waits for the reader; gives its standard error.
  std::string stop();

 private:
  void read_output(int out, int err);

  pid_t pid_ = -1;
  bool reaped_ = false;
  Reader reader_;
  std::string err_;
  std::thread thread_;
};

}  // namespace zav::test
