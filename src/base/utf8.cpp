#include "base/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zav {
namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when it is invalid.
// Follows the well-formed byte ranges of Unicode's table 3-7.
size_t valid_sequence_length(std::string_view s, size_t i, size_t* bad_len) {
  auto byte = [&](size_t k) -> unsigned { return static_cast<uint8_t>(s[k]); };
  unsigned b0 = byte(i);
  if (b0 < 0x80) return 1;
  size_t need;
  unsigned lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    *bad_len = 1;
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      *bad_len = k;
      return 0;
    }
    unsigned b = byte(i + k);
    unsigned min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      *bad_len = k;
      return 0;
    }
  }
  return need + 1;
}

// Where the run of ASCII bytes from `i` ends, taken eight bytes at a time:
// logs are mostly ASCII, and a gigabyte of them is checked whole.
size_t ascii_run_end(std::string_view s, size_t i) {
  for (uint64_t word; i + sizeof word <= s.size(); i += sizeof word) {
    std::memcpy(&word, s.data() + i, sizeof word);
    if (word & 0x8080808080808080u) break;
  }
  while (i < s.size() && static_cast<uint8_t>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

size_t utf8_sequence_length(std::string_view bytes, size_t at) {
  size_t bad = 0;
  return valid_sequence_length(bytes, at, &bad);
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0, bad = 0;
  while ((i = ascii_run_end(bytes, i)) < bytes.size()) {
    size_t len = valid_sequence_length(bytes, i, &bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out(bytes);
  make_utf8_lossy(out);
  return out;
}

void make_utf8_lossy(std::string& text) {
  if (is_valid_utf8(text)) return;
  // A bad sequence is one to three bytes; its replacement three.
  size_t old_size = text.size(), shift = 0, i = 0, bad = 0;
  for (std::string_view bytes(text); (i = ascii_run_end(bytes, i)) < bytes.size();) {
    size_t len = valid_sequence_length(bytes, i, &bad);
    if (len == 0) shift += 3 - bad;
    i += len > 0 ? len : bad;
  }
  // The bytes move to the end, then are written forward from the front: each
  // step writes at most as much more than it reads as the move made room for,
  // so the writing never overtakes the reading.
  text.resize(old_size + shift);
  std::memmove(text.data() + shift, text.data(), old_size);
  std::string_view in(text.data() + shift, old_size);
  size_t out = 0;
  for (i = 0; i < in.size();) {
    size_t ascii_end = ascii_run_end(in, i);
    std::memmove(text.data() + out, in.data() + i, ascii_end - i);
    out += ascii_end - i;
    if ((i = ascii_end) == in.size()) break;
    size_t len = valid_sequence_length(in, i, &bad);
    if (len == 0) {
      std::memcpy(text.data() + out, "\xEF\xBF\xBD", 3);
      out += 3;
      i += bad;
    } else {
      std::memmove(text.data() + out, in.data() + i, len);
      out += len;
      i += len;
    }
  }
}

}  // namespace zav
