#pragma once
// Whether the process that left a file behind (the update lock, a half-written
// save) still runs. A process id alone is taken over by a new process once
// its own has ended; the id together with the process's start time is not.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zav::platform {

struct ProcessStamp {
  long pid = 0;
  // Clock ticks from the boot to the process's start; none when not known.
  std::optional<uint64_t> started;
};

// This process's stamp.
ProcessStamp current_process_stamp();

// A stamp written as decimal words: the process id (1 or more) and, when
// given, the start time. None when a word is not such a number.
std::optional<ProcessStamp> stamp_from_words(std::string_view pid, std::optional<std::string_view> started);

// The start time of the running process `pid`; none when no such process runs
// or its start cannot be read.
std::optional<uint64_t> process_start_time(long pid);

// False when no process with that id runs, when it has ended and only waits
// to be reaped, or when the one with that id started at another time than the
// stamp says. A process whose start cannot be read counts as running.
bool process_runs(const ProcessStamp& stamp);

}  // namespace zav::platform
