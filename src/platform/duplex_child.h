#pragma once
// A child driven over its standard streams: we write its input and read its
// output line by line with a deadline (a debugger in machine-interface mode).

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace zav::platform {

// The write end of a pipe; closed when it goes out of scope.
class PipeWriter {
 public:
  PipeWriter() = default;
  explicit PipeWriter(int fd) : fd_(fd) {}
  PipeWriter(PipeWriter&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  PipeWriter& operator=(PipeWriter&& other) noexcept;
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;
  ~PipeWriter() { close(); }

  // Writes every byte. A reader that has gone is an error ("Broken pipe"),
  // never a signal that ends this process.
  Status write_all(std::string_view bytes);
  void close();

 private:
  int fd_ = -1;
};

// Reads lines from a pipe through one buffer of a fixed size.
class LineReader {
 public:
  LineReader(PipeReader pipe, size_t buffer_size) : pipe_(std::move(pipe)), buffer_size_(buffer_size) {}

  enum class Outcome { line, end, timed_out };
  // The next line without its line feed into `line`. `end` at the end of the
  // stream (a last unterminated line is given first); `timed_out` when nothing
  // completed a line by `deadline` (what was read so far stays for the next call).
  Result<Outcome> read_line(std::string& line, std::chrono::steady_clock::time_point deadline);

 private:
  PipeReader pipe_;
  size_t buffer_size_;
  std::string pending_;
  bool ended_ = false;
};

struct DuplexChild {
  PipedChild child;
  PipeWriter input;
  LineReader output;
};

// Starts `program` with `args` (args[0] included) in its own process group,
// bound to this process (see bound_child.h): standard input and standard output piped, standard error to the null
// device. Output is read through a buffer of `buffer_size` bytes.
Result<DuplexChild> start_duplex(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 size_t buffer_size);

}  // namespace zav::platform
