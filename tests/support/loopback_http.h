#pragma once
// A real HTTP server on 127.0.0.1 and a free port, run on its own thread for
// the life of the object. Tests register answers by path; unknown paths get 404.

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace zav::test {

class LoopbackHttpServer {
 public:
  LoopbackHttpServer();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Answers GET `path` with `body` and `status`.
  void serve(const std::string& path, std::string body, int status = 200);
  // Announces `declared_length` bytes, sends `body` (shorter), then drops the connection.
  void serve_truncated(const std::string& path, std::string body, size_t declared_length);
  // Answers with a redirect to `location`.
  void redirect(const std::string& path, const std::string& location);

  std::string base_url() const;  // "http://127.0.0.1:{port}"
  std::string url(const std::string& path) const { return base_url() + path; }
  int port() const { return port_; }
  // How many requests reached `path`.
  int hits(const std::string& path) const;

 private:
  struct Answer {
    int status = 200;
    std::string body;
    size_t declared_length = 0;  // > body.size(): cut short
    std::string location;
  };

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> hits_;
};

}  // namespace zav::test
