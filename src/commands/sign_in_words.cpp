/*
 * Adds the sign-in hint to unauthenticated errors and builds the ended-session error. Both use one
 * shared hint text, and errors of any other kind pass through unchanged.
 */
#include "commands/sign_in_words.h"

#include <string>

namespace zav {
namespace {

constexpr const char* kSignInHint = " — run `zav auth login`";

}  // namespace

Error with_sign_in_hint(Error error) {
  if (error.kind() != ErrorKind::unauthenticated) return error;
  std::string text = error.message() + kSignInHint;
  return std::move(error).with_context(std::move(text));
}

Error session_ended_error(tools::SessionEnd why) {
  std::string text = std::string("session expired") + kSignInHint;
  // Only renewal_failed gets the suffix; every other reason ends at the hint.
  if (why == tools::SessionEnd::renewal_failed) text += " to re-authenticate";
  return Error(ErrorKind::unauthenticated, std::move(text));
}

}  // namespace zav
