/*
 * Adds two handlers to a StandinPlatform that share one Shared block with the StandinAgent object.
 * The run route copies the scripted pieces under the mutex and streams them as server-sent events.
 * The provision route checks the fleet secret and numbers batches. script and release change that
 * state from the test thread while streams read it, and the handlers hold the shared_ptr, so the
 * state outlives the agent.
 */
#include "support/standin_agent.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

namespace zav::test {
namespace {

using nlohmann::json;

// `bytes` bytes of `pattern` over and over, in blocks of about 64 KiB.
bool send_filler(httplib::DataSink& sink, const std::string& pattern, uint64_t bytes) {
  std::string block;
  while (block.size() < 64 * 1024) block += pattern;
  for (uint64_t sent = 0; sent < bytes;) {
    // The last write is cut to what remains, so exactly `bytes` go out; with a one-byte pattern,
    // 100000 bytes is one 65536-byte block and one of 34464.
    size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - sent));
    if (!sink.write(block.data(), n)) return false;  // zav went away
    sent += n;
  }
  return true;
}

}  // namespace

StandinAgent::StandinAgent(StandinPlatform& platform, std::string fleet_secret) {
  // The handlers capture a copy of the shared_ptr rather than this, so a stream still running on a
  // server thread keeps valid state after the agent is gone.
  std::shared_ptr<Shared> shared = shared_;
  platform.route("POST", "/v1/agent/run", [shared](const httplib::Request&, httplib::Response& res, const std::string&) {
    std::vector<Piece> pieces;
    bool cut = false;
    {
      std::lock_guard lock(shared->mutex);
      // Copying under the lock fixes the script for this run; a later script() call changes only
      // later runs.
      pieces = shared->pieces;
      cut = shared->cut;
    }
    res.set_chunked_content_provider("text/event-stream", [shared, pieces, cut](size_t, httplib::DataSink& sink) {
      for (const Piece& piece : pieces) {
        std::this_thread::sleep_for(piece.pause_before);
        if (piece.hold_before) {
          std::unique_lock lock(shared->mutex);
          // A held piece blocks this stream's thread until release() sets released; it stays set,
          // so any later held piece goes straight through.
          shared->released_cv.wait(lock, [&] { return shared->released; });
        }
        if (!sink.write(piece.text.data(), piece.text.size())) return false;
        if (!send_filler(sink, piece.filler, piece.filler_bytes)) return false;
      }
      // Returning false without done() ends the chunked response without its final chunk, so the
      // client sees the connection drop.
      if (cut) return false;  // the connection drops before the stream's end
      sink.done();
      return true;
    });
  });
  platform.route(
      "POST", "/internal/provision-batch",
      [shared, fleet_secret](const httplib::Request& req, httplib::Response& res, const std::string&) {
        if (req.get_header_value("X-Fleet-Secret") != fleet_secret)
          return answer_json(res, 403, {{"error", "invalid fleet secret"}});
        json body = json::parse(req.body, nullptr, false);
        // Parsing without exceptions turns bad JSON into a discarded value, which is not an object
        // and gets the 400.
        if (!body.is_object() || !body["project_id"].is_string())
          return answer_json(res, 400, {{"error", "project_id required"}});
        std::string project = body["project_id"];
        std::string batch_id;
        {
          std::lock_guard lock(shared->mutex);
          // Counted under the lock, so concurrent requests get distinct ids: batch-1, batch-2 and
          // so on.
          batch_id = "batch-" + std::to_string(++shared->batches);
        }
        json answer = {{"bootstrap_header", header_for(project, batch_id)}, {"batch_id", batch_id}};
        // A quota'd batch expires sooner; an open one gets the service's default.
        if (body.contains("count")) answer["expires_in_hours"] = 12;
        answer_json(res, 200, answer);
      },
      false);
}

// Releasing here lets a stream still waiting at a hold finish instead of blocking its server
// thread.
StandinAgent::~StandinAgent() { release(); }

void StandinAgent::script(std::vector<Piece> pieces, bool cut) {
  std::lock_guard lock(shared_->mutex);
  shared_->pieces = std::move(pieces);
  shared_->cut = cut;
}

void StandinAgent::release() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->released = true;
  }
  // Notified after unlocking; the waiters test released under the mutex, so none misses the
  // change.
  shared_->released_cv.notify_all();
}

std::string StandinAgent::event(const std::string& name, const std::string& data) {
  return "event: " + name + "\ndata: " + data + "\n\n";
}

std::string StandinAgent::header_for(const std::string& project, const std::string& batch_id) {
  return "#pragma once\n// zav bootstrap credentials, batch " + batch_id + "\n#define ZAV_PROJECT_ID \"" + project +
         "\"\n#define ZAV_BOOTSTRAP_TOKEN \"bt-" + batch_id + "\"\n";
}

}  // namespace zav::test
