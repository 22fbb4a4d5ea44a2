#pragma once
// Blocking HTTP(S) GET of a whole body into memory, through libcurl. Failures
// carry the client's own error text and say whether they came before the answer
// (the request) or while its body was read.

#include <chrono>
#include <string>
#include <variant>

namespace zav::tools {

struct HttpGetOptions {
  std::chrono::seconds timeout{30};  // the whole exchange
  // An answer with status 400..599 is a request failure instead of a body.
  bool fail_on_error_status = false;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpFailure {
  enum class Stage { request, body };
  Stage stage = Stage::request;
  std::string message;  // the HTTP client's text
};

class HttpGetResult {
 public:
  HttpGetResult(HttpResponse response) : value_(std::move(response)) {}
  HttpGetResult(HttpFailure failure) : value_(std::move(failure)) {}

  bool ok() const { return value_.index() == 0; }
  const HttpResponse& response() const { return std::get<0>(value_); }
  HttpResponse& response() { return std::get<0>(value_); }
  const HttpFailure& failure() const { return std::get<1>(value_); }

 private:
  std::variant<HttpResponse, HttpFailure> value_;
};

// Follows redirects (http and https only, also for the redirect targets).
HttpGetResult http_get(const std::string& url, const HttpGetOptions& options = {});

}  // namespace zav::tools
