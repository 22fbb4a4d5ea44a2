#pragma once
// The one rule by which every platform client renews an expired access token:
// on a 401 the stored refresh token buys a new pair, which is stored, and the
// request is sent once more; without a refresh token, or when the refresh
// fails, the stored pair is removed. Refreshes are taken one at a time in the
// process: refresh tokens are single-use, so two calls that met the same 401
// and refreshed each would sign the user out.

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

namespace zav::tools {

struct RenewedToken {
  std::string access_token;  // to send with the repeated request
  Status stored;             // whether the new pair reached the configuration
};

// Called after a request to `server` carrying `rejected_access_token` was
// answered with 401. When another call has already renewed that token, the
// stored one is handed back without a refresh. `before_refresh` runs just
// before the refresh request (the command-line clients print a note there).
// The error says why the session could not be renewed; the stored pair has
// then been removed (a failure to remove it is ignored).
Result<RenewedToken> renew_access_token(const std::string& server, const std::string& rejected_access_token,
                                        const std::function<void()>& before_refresh = {});

}  // namespace zav::tools
