#pragma once
// `zav` run as a user runs it from a shell: on a fresh pseudo-terminal that is
// its controlling terminal, with zav in the terminal's foreground; or, for
// comparison, detached from any terminal with its output going into a pipe.
// The test reads what zav wrote, types keys and sends signals.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/zav_bench.h"

namespace zav::test {

class TerminalRun {
 public:
  enum class Mode { terminal, detached };
  TerminalRun(const ZavBench& bench, const std::vector<std::string>& args, Mode mode = Mode::terminal);
  ~TerminalRun();
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  bool started() const { return pid_ > 0; }
  void signal(int signal_number);
  void type(const std::string& keys);
  // The terminal goes away (its window closed): the kernel hangs up the
  // session zav leads. Nothing more is read or typed.
  void hang_up();

  // Reads the output until zav ends or `limit` passes; the wait status, or
  // nothing when zav is still running.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // Reads the output until `seen` holds for all of it (true) or `limit`
  // passes or zav ends (false).
  bool wait_for(const std::function<bool(const std::string&)>& seen, std::chrono::milliseconds limit);
  const std::string& screen() const { return screen_; }

 private:
  void drain(std::chrono::milliseconds wait_for);

  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false;
  std::string screen_;
};

}  // namespace zav::test
