/*
 * Reads a whole JSON text in one recursive pass into an nlohmann value, and returns nullopt on
 * anything it does not accept so that the caller can read that text with the full parser instead.
 * FastReader holds only a cursor and an end pointer. document calls value, which looks at the
 * first byte and hands off to object, array, string, literal or number; each of these moves the
 * cursor past what it consumed. Numbers are only checked against the grammar here, and
 * parse_json_value_slowly gives their value. Strings are checked as UTF-8 and unescaped, with
 * plain runs copied in bulk.
 */
#include "base/json_fast_read.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "base/strict_json.h"

namespace zav::strict_json {
namespace {

using nlohmann::json;

// Deeper documents go to nlohmann's parser, which needs no stack for them.
constexpr int kMaxDepth = 64;

// Bytes that end a run of plain text in a string: the quote, the backslash,
// control characters and the first byte of every multi-byte sequence.
struct StopBytes {
  // Filled at compile time, so the inner string loop costs one lookup per byte; every byte from
  // 0x80 up stops a run so that string can hand the sequence to skip_utf8_sequence.
  bool stop[256] = {};
  constexpr StopBytes() {
    for (int c = 0; c < 0x20; ++c) stop[c] = true;
    for (int c = 0x80; c < 0x100; ++c) stop[c] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr StopBytes kStop;

// Gives the value of one hex digit, or -1 for any other byte, which makes hex4 decline the escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes a code point as one to four UTF-8 bytes; escape never passes a surrogate. Example: 0xE9
// is below 0x800, so it becomes 0xC3 0xA9.
void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

class FastReader {
 public:
  explicit FastReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Whitespace may follow the value, but any other byte after it declines the whole text.
  bool document(json& out) {
    skip_whitespace();
    if (!value(out, 0)) return false;
    skip_whitespace();
    return p_ == end_;
  }

 private:
  void skip_whitespace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool at(char c) const { return p_ != end_ && *p_ == c; }

  // depth counts the arrays and objects open around the value; the first bracket of a document
  // raises it to 1, so 64 levels are read and the 65th declines.
  bool value(json& out, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        return literal("true", json(true), out);
      case 'f':
        return literal("false", json(false), out);
      case 'n':
        return literal("null", json(nullptr), out);
      // Anything else goes to number, a byte-order mark or a stray byte included, and number
      // declines what cannot start a number.
      default:
        return number(out);
    }
  }

  bool literal(std::string_view word, json given, json& out) {
    // The remaining length is checked before memcmp so the comparison stays inside the text; a
    // cut-off "tru" at the end declines.
    if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    out = std::move(given);
    return true;
  }

  bool object(json& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;  // '{'
    out = json(json::value_t::object);
    // Members go straight into the value through this reference, so the finished object is never
    // copied.
    auto& members = out.get_ref<json::object_t&>();
    skip_whitespace();
    if (at('}')) {
      ++p_;
      return true;
    }
    for (;;) {
      // Only a quoted key may start a member, which also declines a trailing comma such as
      // {"a":1,}.
      if (!at('"')) return false;
      std::string key;
      if (!string(key)) return false;
      skip_whitespace();
      if (!at(':')) return false;
      ++p_;
      skip_whitespace();
      json member;
      if (!value(member, depth)) return false;
      // A key given again takes the later value, as nlohmann's parser does.
      members.insert_or_assign(std::move(key), std::move(member));
      skip_whitespace();
      if (at(',')) {
        ++p_;
        skip_whitespace();
        continue;
      }
      if (!at('}')) return false;
      ++p_;
      return true;
    }
  }

  bool array(json& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;  // '['
    out = json(json::value_t::array);
    auto& elements = out.get_ref<json::array_t&>();
    skip_whitespace();
    if (at(']')) {
      ++p_;
      return true;
    }
    for (;;) {
      // Each element is made empty in place and then filled, so a nested value is not moved after
      // it is read; a trailing comma declines when value meets ']'.
      elements.emplace_back();
      if (!value(elements.back(), depth)) return false;
      skip_whitespace();
      if (at(',')) {
        ++p_;
        skip_whitespace();
        continue;
      }
      if (!at(']')) return false;
      ++p_;
      return true;
    }
  }

  // A number token by the JSON grammar; its value as nlohmann reads it, so
  // that integers, their overflow into floating point and "-0" come out alike.
  bool number(json& out) {
    const char* start = p_;
    if (at('-')) ++p_;
    if (at('0')) {
      ++p_;
    } else if (p_ != end_ && *p_ >= '1' && *p_ <= '9') {
      skip_digits();
    } else {
      return false;
    }
    if (at('.')) {
      ++p_;
      if (!skip_digits()) return false;
    }
    if (at('e') || at('E')) {
      ++p_;
      if (at('+') || at('-')) ++p_;
      if (!skip_digits()) return false;
    }
    // Only the extent of the token is found here. Its value comes from the full parser on just
    // those bytes, and a refusal there, such as a number out of range, declines the whole text.
    auto read = parse_json_value_slowly(std::string_view(start, static_cast<size_t>(p_ - start)));
    if (!read.ok()) return false;
    out = std::move(read).value();
    return true;
  }

  // True when at least one digit was consumed, which a fraction and an exponent both require.
  bool skip_digits() {
    const char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }

  // A string at its opening quote. Runs of plain text are copied whole; a
  // string without escapes is copied once, at its end.
  bool string(std::string& out) {
    // run marks the start of the current plain stretch; out is written only at an escape or at the
    // closing quote.
    const char* run = ++p_;
    bool escaped = false;
    for (;;) {
      while (p_ != end_ && !kStop.stop[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c >= 0x80) {
        if (!skip_utf8_sequence()) return false;
        continue;
      }
      if (c != '\\') return false;  // a control character
      out.append(run, p_);
      escaped = true;
      if (!escape(out)) return false;
      run = p_;
    }
    // A string without escapes is assigned in one copy; otherwise the stretch after the last
    // escape is appended.
    if (escaped) out.append(run, p_);
    else out.assign(run, p_);
    ++p_;  // '"'
    return true;
  }

  // One well-formed UTF-8 sequence of two to four bytes (Unicode's table 3-7).
  bool skip_utf8_sequence() {
    auto byte = [&](ptrdiff_t k) -> unsigned { return static_cast<unsigned char>(p_[k]); };
    const unsigned b0 = byte(0);
    ptrdiff_t need;
    // Only the second byte gets a narrowed range. E0 needs A0-BF against overlong forms, and ED
    // needs 80-9F against surrogates. F0 needs 90-BF, and F4 needs 80-8F to stay below 0x110000.
    // C0, C1 and F5 upward are refused outright.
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
      return false;
    }
    // The lead byte and its need continuation bytes must all lie inside the text.
    if (end_ - p_ <= need) return false;
    for (ptrdiff_t k = 1; k <= need; ++k) {
      const unsigned b = byte(k);
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return false;
    }
    p_ += need + 1;
    return true;
  }

  // An escape at its backslash.
  bool escape(std::string& out) {
    if (end_ - p_ < 2) return false;
    const char kind = p_[1];
    p_ += 2;
    switch (kind) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    uint32_t code = 0;
    if (!hex4(code)) return false;
    // A pair must start with its high half; a low half here declines the text.
    if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate alone
    if (code >= 0xD800 && code <= 0xDBFF) {
      uint32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, code);
    return true;
  }

  // Adds four hex digits onto code, which each caller sets to zero first; the cursor moves only
  // when all four are valid.
  bool hex4(uint32_t& code) {
    if (end_ - p_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit(p_[i]);
      if (digit < 0) return false;
      code = code * 16 + static_cast<uint32_t>(digit);
    }
    p_ += 4;
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

std::optional<json> fast_read_json(std::string_view text) {
  json value;
  if (!FastReader(text).document(value)) return std::nullopt;
  return value;
}

}  // namespace zav::strict_json
