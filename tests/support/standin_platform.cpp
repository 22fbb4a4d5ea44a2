/*
 * Runs an HTTP server on a free loopback port on a thread of its own and sends every GET and POST
 * through one dispatcher. The dispatcher records the request, waits out any delay set for the
 * path, and serves a queued canned answer if one is waiting. Otherwise it looks up the route by
 * method and exact path and checks the bearer token for authenticated routes. One mutex guards
 * accounts, tokens, routes, canned answers, delays and the log; handlers run after the dispatcher
 * releases it, so the built-in auth handlers take it again themselves.
 */
#include "support/standin_platform.h"

#include "support/loopback_http.h"

#include <nlohmann/json.hpp>

#include <random>
#include <stdexcept>

namespace zav::test {

// Sets the status and sends the body as compact JSON text.
void answer_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}
namespace {

using nlohmann::json;


// The generator is seeded once and shared by every caller, so the static mutex guards it; %016llx
// zero-pads to exactly sixteen hex digits, which with the terminator fills the 17-byte buffer.
std::string random_hex() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

// Wraps text in single quotes for sh, turning each embedded quote into '\'' (close, escaped quote,
// reopen): it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

// The catch-all patterns hand every path to dispatch, so routes added later with route() need no
// server registration; of the built-in routes only logout requires a live access token.
StandinPlatform::StandinPlatform() {
  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { dispatch("GET", req, res); });
  server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { dispatch("POST", req, res); });
  route("POST", "/api/auth/login", [this](auto& req, auto& res, auto&) { login(req, res); }, false);
  route("POST", "/api/auth/refresh", [this](auto& req, auto& res, auto&) { refresh(req, res); }, false);
  route("POST", "/api/auth/logout", [this](auto& req, auto& res, auto& account) { logout(req, res, account); });
  route("GET", "/login", [this](auto& req, auto& res, auto&) { login_page(req, res); }, false);
  route("POST", "/login", [this](auto& req, auto& res, auto&) { login_form(req, res); }, false);
  // Blocks until the listener thread reports running, so a request sent right after construction
  // is not refused.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("could not bind a loopback port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Sets stopping_ and wakes the condition variable before stop(), so a dispatch waiting out a delay
// returns at once and the server thread can finish for join.
StandinPlatform::~StandinPlatform() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_.stop();
  thread_.join();
}

std::string StandinPlatform::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void StandinPlatform::add_account(const std::string& email, const std::string& password) {
  std::lock_guard lock(mutex_);
  passwords_[email] = password;
}

StandinPlatform::TokenPair StandinPlatform::issue_tokens(const std::string& email) {
  std::lock_guard lock(mutex_);
  return issue_locked(email);
}

// Expects mutex_ to be held. serial_ keeps every pair distinct and ordered (the first is
// "at-1-…"/"rt-1-…"); refresh_of_access_ lets logout find the refresh token issued with an access
// token.
StandinPlatform::TokenPair StandinPlatform::issue_locked(const std::string& email) {
  ++serial_;
  TokenPair pair{"at-" + std::to_string(serial_) + "-" + random_hex(), "rt-" + std::to_string(serial_) + "-" + random_hex()};
  live_access_[pair.access_token] = email;
  live_refresh_[pair.refresh_token] = email;
  refresh_of_access_[pair.access_token] = pair.refresh_token;
  return pair;
}

// Only access tokens go, so a later refresh still yields a working pair.
void StandinPlatform::expire_access_tokens() {
  std::lock_guard lock(mutex_);
  live_access_.clear();
}

bool StandinPlatform::access_token_live(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return live_access_.contains(token);
}

bool StandinPlatform::refresh_token_live(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return live_refresh_.contains(token);
}

// Replaces any route with the same method and path; the path is matched exactly, without the
// query.
void StandinPlatform::route(const std::string& method, const std::string& path, Handler handler, bool authenticated) {
  std::lock_guard lock(mutex_);
  routes_[{method, path}] = Route{std::move(handler), authenticated};
}

// Canned answers queue per path in order, each used once, and take precedence over the route for
// any method.
void StandinPlatform::answer_next(const std::string& path, int status, std::string body, std::string content_type) {
  std::lock_guard lock(mutex_);
  canned_[path].push_back(Canned{status, std::move(body), std::move(content_type), std::nullopt});
}

void StandinPlatform::answer_next_generated(const std::string& path, int status, uint64_t bytes) {
  std::lock_guard lock(mutex_);
  canned_[path].push_back(Canned{status, "", "", bytes});
}

void StandinPlatform::delay(const std::string& path, std::chrono::milliseconds wait) {
  std::lock_guard lock(mutex_);
  delays_[path] = wait;
}

std::vector<StandinPlatform::RecordedRequest> StandinPlatform::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> found;
  for (const auto& r : log_)
    if (r.path == path) found.push_back(r);
  return found;
}

// Called from dispatch with mutex_ held, so it reads live_access_ without locking; substr(7) skips
// the "Bearer " prefix.
std::optional<std::string> StandinPlatform::bearer_account(const httplib::Request& req) const {
  std::string header = req.get_header_value("Authorization");
  if (!header.starts_with("Bearer ")) return std::nullopt;
  auto found = live_access_.find(header.substr(7));
  if (found == live_access_.end()) return std::nullopt;
  return found->second;
}

// The request is logged first, so requests() and count() include ones answered by a canned body, a
// 404 or a 401.
void StandinPlatform::dispatch(const std::string& method, const httplib::Request& req, httplib::Response& res) {
  std::unique_lock lock(mutex_);
  log_.push_back(RecordedRequest{method, req.path, req.target, {req.headers.begin(), req.headers.end()}, req.body});
  // wait_for releases the lock while waiting, so other requests proceed, and ends early once
  // stopping_ is set.
  if (auto wait = delays_.find(req.path); wait != delays_.end())
    stopping_cv_.wait_for(lock, wait->second, [this] { return stopping_; });
  if (auto canned = canned_.find(req.path); canned != canned_.end() && !canned->second.empty()) {
    Canned answer = canned->second.front();
    canned->second.erase(canned->second.begin());
    res.status = answer.status;
    if (answer.generated) return send_generated(res, *answer.generated, false);
    res.set_content(answer.body, answer.content_type.c_str());
    return;
  }
  // No route for this method and path gives 404; a missing or dead bearer token on an
  // authenticated route gives 401.
  auto found = routes_.find({method, req.path});
  if (found == routes_.end()) return answer_json(res, 404, {{"error", "not found"}});
  // The route is copied and the lock dropped before the handler runs; std::mutex is not recursive,
  // so the auth handlers, which lock mutex_ themselves, would otherwise deadlock.
  Route route = found->second;
  std::string account;
  if (route.authenticated) {
    auto who = bearer_account(req);
    if (!who) return answer_json(res, 401, {{"error", "invalid or expired token"}});
    account = *who;
  }
  lock.unlock();
  route.handler(req, res, account);
}

void StandinPlatform::login(const httplib::Request& req, httplib::Response& res) {
  // Parsing without exceptions turns malformed JSON into a non-object, which answers 400; a
  // missing field reads as null and also answers 400.
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body["email"].is_string() || !body["password"].is_string())
    return answer_json(res, 400, {{"error", "email and password required"}});
  std::lock_guard lock(mutex_);
  auto account = passwords_.find(body["email"].get<std::string>());
  if (account == passwords_.end() || account->second != body["password"].get<std::string>())
    return answer_json(res, 401, {{"error", "invalid credentials"}});
  TokenPair pair = issue_locked(account->first);
  answer_json(res, 200, {{"access_token", pair.access_token}, {"refresh_token", pair.refresh_token},
                         {"expires_in", 3600}, {"user", {{"email", account->first}}}});
}

void StandinPlatform::refresh(const httplib::Request& req, httplib::Response& res) {
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body["refresh_token"].is_string())
    return answer_json(res, 400, {{"error", "refresh_token required"}});
  std::lock_guard lock(mutex_);
  auto found = live_refresh_.find(body["refresh_token"].get<std::string>());
  if (found == live_refresh_.end()) return answer_json(res, 401, {{"error", "invalid refresh token"}});
  std::string account = found->second;
  // Erasing before issuing makes a second use of the same refresh token answer 401; the old access
  // token stays live.
  live_refresh_.erase(found);  // single use
  TokenPair pair = issue_locked(account);
  answer_json(res, 200, {{"access_token", pair.access_token}, {"refresh_token", pair.refresh_token}, {"expires_in", 3600}});
}

void StandinPlatform::logout(const httplib::Request& req, httplib::Response& res, const std::string&) {
  std::lock_guard lock(mutex_);
  // Dispatch has already checked that the header starts with "Bearer " and carries a live token,
  // so substr(7) is the token; if its refresh token was already used, the erase does nothing.
  std::string token = req.get_header_value("Authorization").substr(7);
  live_refresh_.erase(refresh_of_access_[token]);
  live_access_.erase(token);
  answer_json(res, 200, {{"ok", true}});
}

void StandinPlatform::login_page(const httplib::Request& req, httplib::Response& res) {
  // The form has no action, so it posts back to this same URL, query included, which carries cb on
  // to login_form.
  if (!req.has_param("cb")) return answer_json(res, 400, {{"error", "cb required"}});
  res.set_content("<!DOCTYPE html><html><body><form method=\"post\"><input name=\"email\"><input name=\"password\" "
                  "type=\"password\"><button>Sign in</button></form></body></html>",
                  "text/html");
}

void StandinPlatform::login_form(const httplib::Request& req, httplib::Response& res) {
  std::string cb = req.get_param_value("cb");
  // The platform sends tokens only to a local callback.
  if (!cb.starts_with("http://127.0.0.1:")) return answer_json(res, 400, {{"error", "cb must be a local callback"}});
  std::lock_guard lock(mutex_);
  auto account = passwords_.find(req.get_param_value("email"));
  if (account == passwords_.end() || account->second != req.get_param_value("password")) {
    res.status = 401;
    res.set_content("<!DOCTYPE html><html><body>Wrong e-mail or password.</body></html>", "text/html");
    return;
  }
  TokenPair pair = issue_locked(account->first);
  res.status = 303;
  res.set_header("Location", cb + (cb.find('?') == std::string::npos ? "?" : "&") +
                                 "access_token=" + httplib::detail::encode_query_param(pair.access_token) +
                                 "&refresh_token=" + httplib::detail::encode_query_param(pair.refresh_token) +
                                 "&expires_in=3600");
}

std::string StandinPlatform::browser_script(const std::string& email, const std::string& password,
                                            bool stray_request_first, const std::string& hold_until) {
  // The callback address is the page's cb parameter, percent-encoded.
  std::string stray = stray_request_first
                          ? "cb=$(printf '%s' \"$url\" | sed 's/.*cb=//; s/%3A/:/g; s/%2F/\\//g')\n"
                            "for path in /favicon.ico '/callback?access_token=FORGED&refresh_token=x'; do\n"
                            "  curl -s -o /dev/null -w '%{http_code}\\n' --max-time 10 \"${cb%%/callback*}$path\" \\\n"
                            "    >> \"$here/stray-answers\"\n"
                            "done\n"
                          : "";
  // The hold loop polls every 0.1 s and gives up with exit 5 after 1200 tries, about two minutes.
  // The final curl posts the form fields and, with -L, follows the 303 to the callback.
  std::string hold = hold_until.empty()
                         ? ""
                         : "echo $$ > \"$here/holding\"\n"
                           "tries=0\n"
                           "until [ -e " + shell_quote(hold_until) + " ]; do\n"
                           "  tries=$((tries + 1)); [ $tries -le 1200 ] || exit 5\n"
                           "  sleep 0.1\n"
                           "done\n";
  // Shell built-ins only for the page: some benches have no sed or cat on PATH.
  return "#!/bin/sh\n"
         "# A stand-in browser: opens what it is given, loads the login page, signs in, follows the redirect.\n"
         "here=$(dirname \"$0\")\n"
         "printf '%s\\n' \"$*\" >> \"$here/opened-urls\"\n"
         "[ $# -eq 1 ] || exit 2\n" +
         hold +
         "url=$1\n"
         "case $url in\n"
         "  *%*) [ \"${url#file://}\" = \"$url\" ] || exit 4 ;;\n"
         "esac\n"
         "case $url in\n"
         "  file://*)\n"
         "    page=\"${url#file://}\"; url=\n"
         "    while IFS= read -r line || [ -n \"$line\" ]; do\n"
         "      case $line in *'http-equiv=\"refresh\" content=\"0;url='*)\n"
         "        url=${line#*'http-equiv=\"refresh\" content=\"0;url='}; url=${url%%'\"'*} ;;\n"
         "      esac\n"
         "    done < \"$page\" || exit 3\n"
         "    while :; do case $url in *'&amp;'*) url=\"${url%%'&amp;'*}&${url#*'&amp;'}\" ;; *) break ;; esac; done\n"
         "    [ -n \"$url\" ] || exit 3 ;;\n"
         "esac\n" +
         stray +
         "curl -sS -f -o /dev/null --max-time 30 \"$url\" || exit 1\n"
         "exec curl -sS -L -o /dev/null --max-time 30 --data-urlencode email=" + shell_quote(email) +
         " --data-urlencode password=" + shell_quote(password) + " \"$url\"\n";
}

}  // namespace zav::test
