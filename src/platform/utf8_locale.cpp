/*
 * Creates the C.UTF-8 character-type locale on the first call and returns that same locale
 * afterwards.
 */
#include "platform/utf8_locale.h"

namespace zav::platform {

locale_t utf8_locale() {
  // A failed newlocale is kept as null and is never tried again.
  static locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace zav::platform
