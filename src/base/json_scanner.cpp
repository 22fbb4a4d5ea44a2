/*
 * Holds the byte-level readers of JsonScanner: strings with their escapes, numbers into a Number,
 * the rest of a literal, and skipping a whole value without building it. Every reader works on the
 * shared index_ into text_ and moves it past what it consumed. It returns an empty Outcome on
 * success, or a Fault with a message and an end offset that position_suffix turns into a line and
 * column. Nesting is counted in depth_ by enter_nested against depth_limit_. A number goes through
 * read_unsigned_part and the readers after it to finish_float, keeping integers that fit 64 bits
 * apart from floating point.
 */
#include "base/json_scanner.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "base/json_depth.h"
#include "base/utf8.h"

namespace zav::strict_json {
namespace {

// These fault messages are shared by the string, literal and number readers, so the same fault
// reads the same wherever it arises.
constexpr const char* kEofInString = "EOF while parsing a string";
constexpr const char* kEofInValue = "EOF while parsing a value";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";

bool is_digit(std::optional<char> c) { return c && *c >= '0' && *c <= '9'; }
// Bytes from 0x80 up stay inside a run; read_string checks UTF-8 once on the finished text
// instead.
bool ends_string_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Whether `value * 10 + digit` would pass `max`.
template <class T>
bool grows_past(T value, T digit, T max) {
  // Example with uint64: max / 10 is 1844674407370955161 and max % 10 is 5, so that value followed
  // by digit 6 passes and followed by digit 5 does not.
  return value >= max / 10 && (value > max / 10 || digit > max % 10);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether a decimal number too large or too small for a double is too large:
// the power of ten of its leading non-zero digit plus its exponent is positive.
bool magnitude_overflows(std::string_view lexeme) {
  // Example: in "0.001e400" the integer part has no non-zero digit and the first non-zero fraction
  // digit is the third, so lead_power is -3 and -3 + 400 > 0 overflows. For "1e-400" the sum 0 -
  // 400 is not positive, so the number is too small.
  size_t i = lexeme.front() == '-' ? 1 : 0;
  int64_t integer_digits = 0, lead_power = 0;
  bool found = false;
  for (; i < lexeme.size() && is_digit(lexeme[i]); ++i) {
    // Only digits from the first non-zero one on are counted, so leading zeros do not raise the
    // power.
    if (!found && lexeme[i] != '0') {
      found = true;
      integer_digits = 0;
    }
    if (found) ++integer_digits;
  }
  if (found) lead_power = integer_digits - 1;
  if (i < lexeme.size() && lexeme[i] == '.') {
    int64_t k = 0;
    for (++i; i < lexeme.size() && is_digit(lexeme[i]); ++i) {
      ++k;
      if (!found && lexeme[i] != '0') {
        found = true;
        lead_power = -k;
      }
    }
  }
  int64_t exponent = 0;
  if (i < lexeme.size() && (lexeme[i] == 'e' || lexeme[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < lexeme.size() && (lexeme[i] == '+' || lexeme[i] == '-')) negative = lexeme[i++] == '-';
    // The exponent is capped at 10^12 so that a very long one cannot overflow int64 and still
    // settles the sign of the sum.
    for (; i < lexeme.size(); ++i) exponent = std::min<int64_t>(exponent * 10 + (lexeme[i] - '0'), 1'000'000'000'000);
    if (negative) exponent = -exponent;
  }
  return lead_power + exponent > 0;
}

}  // namespace

std::optional<char> JsonScanner::skip_whitespace() {
  while (index_ < text_.size()) {
    char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++index_;
  }
  return std::nullopt;
}

std::optional<char> JsonScanner::peek() const {
  if (index_ < text_.size()) return text_[index_];
  return std::nullopt;
}

std::optional<char> JsonScanner::next() {
  if (index_ < text_.size()) return text_[index_++];
  return std::nullopt;
}

// Places the fault one byte past the cursor, so it covers the byte there, but never past the
// length of the text.
Fault JsonScanner::fault_at_next(std::string message) const {
  return Fault{std::move(message), std::min(text_.size(), index_ + 1)};
}

Outcome JsonScanner::enter_nested() {
  // depth_limit_ levels may be open; one more is refused before depth_ changes, so a refused open
  // needs no leave_nested.
  if (depth_ == depth_limit_) return fault_at_next(json_too_deep_text());
  ++depth_;
  return std::nullopt;
}

Fault JsonScanner::fault_here(std::string message) const { return Fault{std::move(message), index_}; }

Fault JsonScanner::placed(Fault fault) const {
  // An end the fault already carries is kept; only a missing one is set to the cursor.
  if (!fault.end) fault.end = index_;
  return fault;
}

std::string JsonScanner::position_suffix(size_t end) const {
  std::string_view before = text_.substr(0, end);
  size_t last_newline = before.rfind('\n');
  size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  return " at line " + std::to_string(line) + " column " + std::to_string(end - line_start);
}

// ---- strings ----

Outcome JsonScanner::read_hex4(uint16_t& out) {
  // With fewer than four bytes left the cursor goes to the end, so the fault is placed at the end
  // of the text.
  if (index_ + 4 > text_.size()) {
    index_ = text_.size();
    return fault_here(kEofInString);
  }
  out = 0;
  for (int k = 0; k < 4; ++k) {
    int v = hex_value(text_[index_++]);
    if (v < 0) return fault_here(kInvalidEscape);
    out = static_cast<uint16_t>((out << 4) + v);
  }
  return std::nullopt;
}

Outcome JsonScanner::read_unicode_escape(std::string& out) {
  uint16_t first = 0;
  if (auto f = read_hex4(first)) return f;
  if (first >= 0xDC00 && first <= 0xDFFF) return fault_here(kLoneSurrogate);
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(out, first);
    return std::nullopt;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char expected : {'\\', 'u'}) {
    auto c = peek();
    if (!c) return fault_here(kEofInString);
    // The byte is eaten before the comparison, so a mismatch is placed just past the wrong byte.
    eat();
    if (*c != expected) return fault_here(kEndOfHexEscape);
  }
  uint16_t second = 0;
  if (auto f = read_hex4(second)) return f;
  if (second < 0xDC00 || second > 0xDFFF) return fault_here(kLoneSurrogate);
  // Example: D83D and DE00 give (0x3D << 10 | 0x200) + 0x10000 = 0x1F600.
  append_utf8(out, ((static_cast<uint32_t>(first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000);
  return std::nullopt;
}

// Expects the cursor past the opening quote; out is cleared first and rebuilt from plain runs and
// decoded escapes.
Outcome JsonScanner::read_string(std::string& out) {
  out.clear();
  for (;;) {
    size_t run = index_;
    while (index_ < text_.size() && !ends_string_run(static_cast<unsigned char>(text_[index_]))) ++index_;
    out.append(text_.substr(run, index_ - run));
    if (index_ == text_.size()) return fault_here(kEofInString);
    char c = text_[index_++];
    if (c == '"') {
      // UTF-8 is checked once, on the decoded text, so this fault is placed after the closing
      // quote; escapes only add well-formed sequences.
      if (!is_valid_utf8(out)) return fault_here("invalid unicode code point");
      return std::nullopt;
    }
    if (c != '\\') return fault_here(kControlCharacter);
    auto escape = next();
    if (!escape) return fault_here(kEofInString);
    switch (*escape) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u':
        if (auto f = read_unicode_escape(out)) return f;
        break;
      default: return fault_here(kInvalidEscape);
    }
  }
}

// The caller has eaten the first letter; each byte after it must match, and the end of the text
// gives its own message.
Outcome JsonScanner::read_literal_rest(std::string_view rest) {
  for (char expected : rest) {
    auto c = next();
    if (!c) return fault_here(kEofInValue);
    if (*c != expected) return fault_here("expected ident");
  }
  return std::nullopt;
}

// ---- numbers ----

Outcome JsonScanner::read_number(Number& out) {
  size_t start = index_;
  bool positive = true;
  if (peek() == '-') {
    eat();
    positive = false;
  }
  return read_unsigned_part(positive, out, start);
}

Outcome JsonScanner::read_unsigned_part(bool positive, Number& out, size_t start) {
  auto first = next();
  if (!first) return fault_here(kEofInValue);
  if (*first == '0') {
    // A zero may not be followed by another digit: "01" is refused at the "1".
    if (is_digit(peek())) return fault_at_next(kInvalidNumber);
    return read_after_integer(positive, 0, start, out);
  }
  if (*first < '1' || *first > '9') return fault_here(kInvalidNumber);
  uint64_t significand = static_cast<uint64_t>(*first - '0');
  while (is_digit(peek())) {
    auto digit = static_cast<uint64_t>(*peek() - '0');
    if (grows_past<uint64_t>(significand, digit, std::numeric_limits<uint64_t>::max())) {
      // Too long for 64 bits: the rest is read as a floating-point number.
      while (is_digit(peek())) eat();
      if (peek() == '.') return read_fraction(positive, significand, start, out);
      // A number this long starts with a non-zero digit, so read_exponent is told the significand
      // is not zero.
      if (peek() == 'e' || peek() == 'E') return read_exponent(positive, false, start, out);
      return finish_float(positive, start, out);
    }
    eat();
    significand = significand * 10 + digit;
  }
  return read_after_integer(positive, significand, start, out);
}

Outcome JsonScanner::read_after_integer(bool positive, uint64_t significand, size_t start, Number& out) {
  auto c = peek();
  if (c == '.') return read_fraction(positive, significand, start, out);
  // A zero significand lets an over-long positive exponent give zero instead of a fault.
  if (c == 'e' || c == 'E') return read_exponent(positive, significand == 0, start, out);
  if (positive) {
    out.kind = Number::Kind::non_negative;
    out.non_negative = significand;
  } else if (significand == 0 || significand > (uint64_t{1} << 63)) {
    // Minus zero, and negatives beyond the signed range, are floating point.
    out.kind = Number::Kind::floating;
    out.floating = -static_cast<double>(significand);
  } else {
    out.kind = Number::Kind::negative;
    // Negating in unsigned arithmetic keeps 2^63 in range before the cast, which gives
    // -9223372036854775808; 9223372036854775809 and above went to floating point above.
    out.negative = static_cast<int64_t>(0 - significand);
  }
  return std::nullopt;
}

Outcome JsonScanner::read_fraction(bool positive, uint64_t significand, size_t start, Number& out) {
  eat();  // '.'
  bool any_digit = false;
  // zero stays true only while every digit so far is 0, so "0.000e999999999999" is known to be
  // zero.
  bool zero = significand == 0;
  while (is_digit(peek())) {
    if (*peek() != '0') zero = false;
    eat();
    any_digit = true;
  }
  // A point with no digit after it is refused at the next byte, or as EOF when the text ends
  // there.
  if (!any_digit) return fault_at_next(peek() ? kInvalidNumber : kEofInValue);
  if (peek() == 'e' || peek() == 'E') return read_exponent(positive, zero, start, out);
  return finish_float(positive, start, out);
}

Outcome JsonScanner::read_exponent(bool positive, bool zero_significand, size_t start, Number& out) {
  eat();  // 'e'
  bool positive_exponent = true;
  if (peek() == '+' || peek() == '-') {
    positive_exponent = *peek() == '+';
    eat();
  }
  auto first = next();
  if (!first) return fault_here(kEofInValue);
  if (!is_digit(first)) return fault_here(kInvalidNumber);
  int32_t exponent = *first - '0';
  while (is_digit(peek())) {
    int32_t digit = *peek() - '0';
    eat();
    // 1e99999999999 is refused; 0e99999999999 and 1e-99999999999 give zero with the number's sign.
    if (grows_past<int32_t>(exponent, digit, std::numeric_limits<int32_t>::max())) {
      // An exponent beyond 32 bits: infinity is refused, zero is zero.
      if (!zero_significand && positive_exponent) return fault_here("number out of range");
      while (is_digit(peek())) eat();
      out.kind = Number::Kind::floating;
      out.floating = positive ? 0.0 : -0.0;
      return std::nullopt;
    }
    exponent = exponent * 10 + digit;
  }
  return finish_float(positive, start, out);
}

Outcome JsonScanner::finish_float(bool positive, size_t start, Number& out) {
  // The lexeme from start, minus sign included, is already known to be well-formed, so from_chars
  // only decides the value and its range.
  std::string_view lexeme = text_.substr(start, index_ - start);
  double value = 0.0;
  auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
  (void)end;
  // An out-of-range report covers too large and too small alike; magnitude_overflows tells them
  // apart, and a too-small number becomes zero with its sign.
  if (ec == std::errc::result_out_of_range) {
    if (magnitude_overflows(lexeme)) return fault_here("number out of range");
    value = positive ? 0.0 : -0.0;
  } else if (std::isinf(value)) {
    return fault_here("number out of range");
  }
  out.kind = Number::Kind::floating;
  out.floating = value;
  return std::nullopt;
}

// ---- skipping ----

Outcome JsonScanner::skip_string() {
  // Checks the same grammar as read_string but keeps nothing, so it checks neither UTF-8 nor
  // surrogate pairing.
  for (;;) {
    while (index_ < text_.size() && !ends_string_run(static_cast<unsigned char>(text_[index_]))) ++index_;
    if (index_ == text_.size()) return fault_here(kEofInString);
    char c = text_[index_];
    if (c == '"') {
      ++index_;
      return std::nullopt;
    }
    if (c != '\\') return fault_here(kControlCharacter);
    ++index_;
    auto escape = next();
    if (!escape) return fault_here(kEofInString);
    switch (*escape) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u': {
        // A skipped string may hold any escaped code unit, lone surrogates too.
        uint16_t unit = 0;
        if (auto f = read_hex4(unit)) return f;
        break;
      }
      default: return fault_here(kInvalidEscape);
    }
  }
}

Outcome JsonScanner::skip_number() {
  auto first = next();
  if (first == '0') {
    if (is_digit(peek())) return fault_at_next(kInvalidNumber);
  } else if (is_digit(first)) {
    while (is_digit(peek())) eat();
  } else {
    return fault_here(kInvalidNumber);
  }
  if (peek() == '.') {
    eat();
    bool any_digit = false;
    while (is_digit(peek())) {
      eat();
      any_digit = true;
    }
    if (!any_digit) return fault_at_next(kInvalidNumber);
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    // next() gives nullopt at the end and is_digit refuses it, so a text ending right after "e" is
    // refused here.
    if (!is_digit(next())) return fault_here(kInvalidNumber);
    while (is_digit(peek())) eat();
  }
  return std::nullopt;
}

// Works without recursion. Each pass of the outer loop reads one scalar or opens one container.
// The inner loop then closes containers and takes a comma, and inside an object the next key and
// colon are read before the next pass. For "[1,[2]]" it opens, reads 1, takes the comma, opens,
// reads 2, then closes both and returns.
Outcome JsonScanner::skip_value() {
  // Open arrays and objects are kept on a heap stack of their opening bytes.
  std::vector<char> open;
  for (;;) {
    auto c = skip_whitespace();
    if (!c) return fault_at_next(kEofInValue);
    bool opened = false;
    switch (*c) {
      case 'n': eat(); if (auto f = read_literal_rest("ull")) return f; break;
      case 't': eat(); if (auto f = read_literal_rest("rue")) return f; break;
      case 'f': eat(); if (auto f = read_literal_rest("alse")) return f; break;
      case '-': eat(); if (auto f = skip_number()) return f; break;
      case '"': eat(); if (auto f = skip_string()) return f; break;
      case '[': case '{':
        if (auto f = enter_nested()) return f;
        eat();
        open.push_back(*c);
        opened = true;
        break;
      default:
        if (!is_digit(c)) return fault_at_next("expected value");
        if (auto f = skip_number()) return f;
    }
    if (open.empty()) return std::nullopt;

    // After a value (or an opening bracket): close what ends here, or move on
    // to the next member after a comma.
    bool accept_comma = !opened;
    // Right after an opening bracket a closing one is accepted but a comma is not, so "[]" closes
    // at once and "[,1]" fails as an expected value.
    for (;;) {
      auto d = skip_whitespace();
      char frame = open.back();
      if (!d) return fault_at_next(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (*d == ',' && accept_comma) {
        eat();
        break;
      }
      if ((*d == ']' && frame == '[') || (*d == '}' && frame == '{')) {
        eat();
        open.pop_back();
        leave_nested();
        if (open.empty()) return std::nullopt;
        accept_comma = true;
        continue;
      }
      // After a value only a comma or the matching close may follow.
      if (accept_comma) return fault_at_next(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    // In an object every member, first or after a comma, begins with a quoted key and a colon.
    if (open.back() == '{') {
      auto k = skip_whitespace();
      if (!k) return fault_at_next("EOF while parsing an object");
      if (*k != '"') return fault_at_next("key must be a string");
      eat();
      if (auto f = skip_string()) return f;
      auto colon = skip_whitespace();
      if (!colon) return fault_at_next("EOF while parsing an object");
      if (*colon != ':') return fault_at_next("expected `:`");
      eat();
    }
  }
}

}  // namespace zav::strict_json
