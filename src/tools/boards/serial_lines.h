#pragma once
// Splits a board's serial bytes into display lines. A line ends at a line
// feed, at a run of carriage returns followed by a line feed, or at a run of
// carriage returns alone (boards that end lines with CR only). Whether a CR
// run at the end of the data is followed by a line feed is not known until
// the next byte comes, the line goes quiet, or what is held passes
// MAX_SERIAL_LINE bytes. A line longer than that is given in pieces of at
// most that size, so a board that never ends its line, or sends nothing but
// carriage returns, holds no more than that.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zav::tools {

// The most of one line held before it is given as it stands: a board that
// streams binary data or never sends a line end costs this much, not all it
// sent. A piece ends before a character that would cross it.
inline constexpr size_t MAX_SERIAL_LINE = 64 * 1024;

class SerialLineSplitter {
 public:
  void feed(std::string_view bytes);
  // The line went quiet (a read timed out): a pending CR ending is final.
  void settle() { settled_ = true; }
  // The next complete line, decoded as UTF-8 (invalid bytes as U+FFFD), without its ending;
  // or the first MAX_SERIAL_LINE bytes of a longer one.
  std::optional<std::string> next_line();
  // Every line still pending, the last one even without an ending.
  std::vector<std::string> finish();
  bool empty() const { return pending_.empty(); }

 private:
  // The first `length` bytes as a line; `skip` more (its ending) dropped.
  std::string take_line(size_t length, size_t skip);

  std::string pending_;
  // How far pending_ is known to hold no line end: a long line is scanned
  // once as it arrives, not again with every read.
  size_t scanned_ = 0;
  // How far the run of CRs that ends the line at the front is known to go;
  // the run starts at scanned_. No run is known while it is not past scanned_.
  size_t run_end_ = 0;
  bool settled_ = false;
  bool drop_leading_lf_ = false;  // a CR ending was taken as final; its LF may still come
};

}  // namespace zav::tools
