#pragma once
// A helper program (an emulator, a bridge) running beside a test: started as
// a real child in its own process group, its standard error kept in a file,
// ended by its own pid when the test is done.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zav::test {

class BackgroundProcess {
 public:
  // Standard output and standard error both go to `log`.
  BackgroundProcess(const std::vector<std::string>& argv, const std::filesystem::path& log);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  int pid() const { return pid_; }
  bool running();
  std::string log_text() const;
  // Waits until the log holds `text`; false when the process ended or `limit` passed.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds limit);
  void stop();

 private:
  int pid_ = -1;
  bool reaped_ = false;
  std::filesystem::path log_;
};

// A loopback TCP port that was free a moment ago.
int free_loopback_port();

}  // namespace zav::test
