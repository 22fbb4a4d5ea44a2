#pragma once
// The cloud agent and the fleet service, added to a StandinPlatform:
//   POST /v1/agent/run                Bearer; answers with a scripted stream of
//                                     server-sent events, sent piece by piece with
//                                     pauses, optionally held at a gate or cut off
//   POST /internal/provision-batch    X-Fleet-Secret; {"project_id","count"?} ->
//                                     {"bootstrap_header","batch_id","expires_in_hours"},
//                                     403 {"error"} for a wrong secret

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/standin_platform.h"

namespace zav::test {

class StandinAgent {
 public:
  struct Piece {
    std::string text;  // raw event-stream text, sent as it is
    std::chrono::milliseconds pause_before{20};
    bool hold_before = false;  // wait for release() before sending it
    // Then `filler_bytes` bytes repeating `filler`, made as they are sent, so
    // a stream of gigabytes costs the test nothing: zav stops reading it.
    std::string filler = "x";
    uint64_t filler_bytes = 0;
  };

  explicit StandinAgent(StandinPlatform& platform, std::string fleet_secret = "fleet-s3cret");
  ~StandinAgent();  // releases a held stream
  StandinAgent(const StandinAgent&) = delete;
  StandinAgent& operator=(const StandinAgent&) = delete;

  // What every run answers; with `cut` the connection drops after the last piece.
  void script(std::vector<Piece> pieces, bool cut = false);
  // Lets a held stream go on.
  void release();

  // The text of one event: "event: {name}\ndata: {data}\n\n".
  static std::string event(const std::string& name, const std::string& data);

  // The header the fleet service writes for a batch.
  static std::string header_for(const std::string& project, const std::string& batch_id);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    std::vector<Piece> pieces;
    bool cut = false;
    int batches = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace zav::test
