#pragma once
// What the platform commands say when the sign-in is missing or has ended:
// the tools report the fact, these texts name the command that signs in.

#include "base/error.h"
#include "tools/cloud/token_refresh.h"

namespace zav {

// An `ErrorKind::unauthenticated` error ("not authenticated", "session
// expired", ...) becomes "{message} — run `zav auth login`"; any other error
// is returned as it is.
Error with_sign_in_hint(Error error);

// A refused session that could not be renewed: "session expired — run `zav
// auth login`", or with " to re-authenticate" after a refresh was tried.
Error session_ended_error(tools::SessionEnd why);

}  // namespace zav
