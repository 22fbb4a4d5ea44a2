#pragma once
// Texts from outside the program (the platform's names, messages and events)
// as they are printed to a terminal: a control character in them is shown,
// never acted on, so that no answer can clear the screen, move the cursor,
// set the window title or write the clipboard.

#include <string>
#include <string_view>

namespace zav {

// `text` with every control character but line feed and tab shown as "\x"
// and its code in two lower-case hexadecimal digits: C0 ("\x1b" for ESC,
// "\x0d" for a carriage return), DEL ("\x7f") and C1 (U+009B, the single
// character CSI, as "\x9b"). A byte that is not part of well-formed UTF-8 is
// shown the same way ("\xff"), since some terminals read a lone 0x9b as CSI.
// Everything else, backslashes included, is kept.
std::string visible_controls(std::string_view text);

}  // namespace zav
