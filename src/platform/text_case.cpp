#include "platform/text_case.h"

#include <climits>
#include <cwchar>
#include <cwctype>

#include "platform/utf8_locale.h"

namespace zav::platform {
namespace {

std::string lower_case_in_current_locale(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::mbstate_t in_state{};
  for (size_t at = 0; at < text.size();) {
    wchar_t c = 0;
    size_t length = std::mbrtowc(&c, text.data() + at, text.size() - at, &in_state);
    if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2)) {
      out += text[at++];  // not UTF-8: kept, and decoding starts afresh after it
      in_state = std::mbstate_t{};
      continue;
    }
    if (length == 0) length = 1;  // a NUL byte
    char encoded[MB_LEN_MAX];
    std::mbstate_t out_state{};
    size_t written = std::wcrtomb(encoded, static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))), &out_state);
    if (written == static_cast<size_t>(-1)) out.append(text.substr(at, length));
    else out.append(encoded, written);
    at += length;
  }
  return out;
}

}  // namespace

std::string to_lower_case(std::string_view text) {
  // A null locale (a system without C.UTF-8) changes nothing: the process's
  // own locale, "C", then lower-cases ASCII alone.
  locale_t previous = ::uselocale(utf8_locale());
  std::string lower = lower_case_in_current_locale(text);
  ::uselocale(previous);
  return lower;
}

}  // namespace zav::platform
