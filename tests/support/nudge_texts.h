#pragma once
// The two nudge lines exactly as users see them, written out here rather than
// taken from the code under test.

#include <string>

namespace zav::test {

inline const std::string kStarNudge =
    "\u2605 Enjoying zav? A star on its code repository helps other makers find it \u2192 "
    "https://github.example.com/zav/zav";
inline const std::string kUpgradeNudge =
    "\u2728 Crash repair, over-the-air updates and fleet status for your boards are on the zav site \u2192 "
    "https://zav.example.com";

}  // namespace zav::test
