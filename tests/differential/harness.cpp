/*
 * Turns the raw bytes a case captured into transcript text, and sets up each case's normaliser.
 * visible keeps printable ASCII, newline, tab and well-formed UTF-8 and escapes every other byte.
 * bar_block puts each resulting line behind a bar, and shell_word quotes an argument as a shell
 * would need it. CaseRun's constructor registers this run's program path, private folder, fixtures
 * folder and dead port with its normaliser, so those texts are replaced before transcripts are
 * diffed.
 */
#include "differential/harness.h"

#include <cstdio>

#include "support/zav_bench.h"

namespace zav::difftest {

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0.
size_t utf8_length(const std::string& text, size_t at) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  // The lead byte gives the length. For example, "…" is e2 80 a6: e2 is at least 0xe0, so n is 3,
  // and both following bytes match 10xxxxxx, so 3 is returned.
  size_t n = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c <= 0xdf ? 2 : 0;
  // A sequence cut off by the end of the text counts as invalid, so its lead byte falls through
  // and is escaped as hex.
  if (n == 0 || at + n > text.size()) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80) return 0;
  return n;
}

}  // namespace

std::string visible(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t n = utf8_length(text, i);
      if (n) {
        out.append(text, i, n);
        // Moves to the sequence's last byte; the loop's ++i then steps past it.
        i += n - 1;
        continue;
      }
    }
    // A carriage return shows as \r and ESC as \e, so line endings and terminal colour codes stay
    // visible in a diff. Any other control byte, or an invalid high byte, becomes \x and two hex
    // digits, for example 0x7f becomes \x7f.
    if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7f)) {
      out += static_cast<char>(c);
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == 0x1b) {
      out += "\\e";
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

std::string bar_block(const std::string& text, const std::string& indent) {
  if (text.empty()) return "";
  std::string shown = visible(text), out;
  size_t start = 0;
  // Each newline closes one barred line. Text that ends with a newline stops the loop exactly at
  // its end, so only a trailing fragment gets the note. For example, "a\nb" gives "  | a", "  | b"
  // and "(no newline at the end)".
  while (start < shown.size()) {
    size_t end = shown.find('\n', start);
    if (end == std::string::npos) {
      out += indent + "| " + shown.substr(start) + "\n" + indent + "(no newline at the end)\n";
      break;
    }
    out += indent + "| " + shown.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return out;
}

std::string shell_word(const std::string& word) {
  // Long inputs (crash logs, images) are the harness's own fixtures: their
  // head is enough to tell them apart.
  constexpr size_t kLongest = 100;
  // A word over 100 bytes is cut to its first 60, and its full length is appended below. For
  // example, a 5000-byte crash log shows 60 bytes and then "…(5000 bytes)".
  std::string shown = word.size() > kLongest ? word.substr(0, 60) : word;
  // An empty word is never plain, so it prints as ''.
  bool plain = !shown.empty();
  for (unsigned char c : shown)
    if (!(std::isalnum(c) || std::string_view("-_./:=@,+%").find(static_cast<char>(c)) != std::string_view::npos ||
          c >= 0x80))
      plain = false;
  std::string out;
  if (plain) {
    out = shown;
  } else {
    out = "'";
    // A single quote ends the quoting, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (char c : shown) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += "'";
  }
  out = visible(out);
  std::string escaped;
  // visible leaves newlines alone; here they become \n, so one argument stays on one transcript
  // line.
  for (char c : out) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  if (word.size() > kLongest) escaped += "…(" + std::to_string(word.size()) + " bytes)";
  return escaped;
}

CaseRun::CaseRun(const RunContext& context) : context_(context) {
  normaliser_.literal(context.zav.string(), "<ZAV>");
  normaliser_.literal(context.run_dir.string(), "<RUN>");
  // Debug information names the fixtures by the checkout they were built in.
  normaliser_.literal(test::fixtures_dir().string(), "<FIXTURES>");
  normaliser_.port(context.dead_port, "nobody");
}

void CaseRun::harness_error(const std::string& what) {
  // The error is kept for the run's exit status and is also written into the case's own text, so
  // the transcript shows where it happened.
  errors_.push_back(what);
  line("  !! harness: " + what);
}

}  // namespace zav::difftest
