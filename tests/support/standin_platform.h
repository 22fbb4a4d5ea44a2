#pragma once
// A stand-in for the zav platform on 127.0.0.1 and a free port: it keeps
// accounts and token pairs as the platform does and answers over real HTTP.
//   POST /api/auth/login    {"email","password"} -> a new pair, or 401
//   POST /api/auth/refresh  {"refresh_token"}    -> a new pair; each refresh token works once
//   POST /api/auth/logout   Bearer               -> revokes the pair
//   GET  /login?cb=URL      the web login page (a form); POST /login?cb=URL with the
//                           form's email and password redirects (303) to URL with
//                           access_token, refresh_token and expires_in in the query
// Further API routes (OTA, fleet, repair, agent, provisioning) are added by
// tests with `route`; a route marked authenticated answers 401 unless the
// request carries a live access token. Every request is recorded.

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zav::test {

// Answers with `body` as JSON, as every stand-in service does.
void answer_json(httplib::Response& res, int status, const nlohmann::json& body);

class StandinPlatform {
 public:
  struct TokenPair {
    std::string access_token;
    std::string refresh_token;
  };
  struct RecordedRequest {
    std::string method;
    std::string path;
    std::string target;  // path and query as sent
    std::multimap<std::string, std::string> headers;
    std::string body;
  };
  // The account the access token belongs to (empty for unauthenticated routes).
  using Handler = std::function<void(const httplib::Request&, httplib::Response&, const std::string& account)>;

  StandinPlatform();
  ~StandinPlatform();
  StandinPlatform(const StandinPlatform&) = delete;
  StandinPlatform& operator=(const StandinPlatform&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:{port}"
  int port() const { return port_; }

  void add_account(const std::string& email, const std::string& password);
  // A pair issued to `email` as a sign-in would issue it.
  TokenPair issue_tokens(const std::string& email);
  // Every access token issued so far is refused (401) from now on; refresh tokens stay good.
  void expire_access_tokens();
  bool access_token_live(const std::string& token) const;
  bool refresh_token_live(const std::string& token) const;

  void route(const std::string& method, const std::string& path, Handler handler, bool authenticated = true);
  // The next request to `path` gets this answer instead of its route's.
  void answer_next(const std::string& path, int status, std::string body,
                   std::string content_type = "application/json");
  // The next request to `path` gets `bytes` bytes of filler made as they are
  // sent (see send_generated), chunked.
  void answer_next_generated(const std::string& path, int status, uint64_t bytes);
  // Requests to `path` wait this long before they are answered.
  void delay(const std::string& path, std::chrono::milliseconds wait);

  std::vector<RecordedRequest> requests(const std::string& path) const;
  int count(const std::string& path) const { return static_cast<int>(requests(path).size()); }

  // The text of a stand-in `xdg-open` that plays the user's browser: it opens
  // what it is given (a "file://" page is read and its refresh tag followed,
  // as a browser does), loads the login page, signs in there as `email` and
  // follows the redirect to the local callback. With `stray_request_first` it
  // first asks the callback port for /favicon.ico, as browsers and other local
  // programs do, and then for a forged
  // "/callback?access_token=FORGED&refresh_token=x", as a hostile local program
  // could, and appends each status it got to "stray-answers" beside the
  // script. With `hold_until` it writes its process id to "holding" beside the
  // script and waits, alive, until that file exists before it loads anything.
  static std::string browser_script(const std::string& email, const std::string& password,
                                    bool stray_request_first = false, const std::string& hold_until = "");

 private:
  struct Route {
    Handler handler;
    bool authenticated = true;
  };
  struct Canned {
    int status;
    std::string body;
    std::string content_type;
    std::optional<uint64_t> generated;  // bytes of filler instead of `body`
  };
  void dispatch(const std::string& method, const httplib::Request& req, httplib::Response& res);
  TokenPair issue_locked(const std::string& email);
  void login(const httplib::Request& req, httplib::Response& res);
  void refresh(const httplib::Request& req, httplib::Response& res);
  void logout(const httplib::Request& req, httplib::Response& res, const std::string& account);
  void login_page(const httplib::Request& req, httplib::Response& res);
  void login_form(const httplib::Request& req, httplib::Response& res);
  std::optional<std::string> bearer_account(const httplib::Request& req) const;

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::string, std::string> passwords_;
  std::map<std::string, std::string> live_access_;   // token -> account
  std::map<std::string, std::string> live_refresh_;  // token -> account
  std::map<std::string, std::string> refresh_of_access_;
  uint64_t serial_ = 0;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::map<std::string, std::vector<Canned>> canned_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  std::vector<RecordedRequest> log_;
};

}  // namespace zav::test
