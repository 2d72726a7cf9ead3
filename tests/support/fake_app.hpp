#pragma once
// An application handle for tests: real managed states, recorded events, and reply sinks
// that record the one answer of a call and let a test wait for it.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "invocation.hpp"
#include "managed_states.hpp"

namespace velquor::testing {

ManagedStates make_states(const std::filesystem::path& root);

class FakeApp : public AppHandle {
 public:
  explicit FakeApp(ManagedStates states) : states_(std::move(states)) {}
  ManagedStates& states() override { return states_; }
  void emit(std::string_view event, const Json& payload) override;
  void emit_ordered(std::string_view event, const OrderedJson& payload) override;
  void show_main_window() override { ++shown; }
  void request_exit(int code) override { exit_code = code; }

  std::vector<std::pair<std::string, Json>> events() const;
  // Each event's payload as the page receives it: JSON text with the members in the order
  // they were sent.
  std::vector<std::pair<std::string, std::string>> event_texts() const;
  int shown = 0;
  std::optional<int> exit_code;

 private:
  ManagedStates states_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
  std::vector<std::pair<std::string, std::string>> texts_;
};

// Records every answer given to it (a correct caller answers once).
class RecordingSink : public ReplySink {
 public:
  struct Outcome {
    bool ok = false;
    Answer value;
    std::string error;
    // The answer as a JSON value (its member order aside); null for bytes.
    Json json() const {
      if (const auto* ordered = std::get_if<OrderedJson>(&value)) return Json(*ordered);
      if (const auto* plain = std::get_if<Json>(&value)) return *plain;
      return nullptr;
    }
  };
  void resolve(Answer answer) override;
  void reject(std::string error) override;
  // Waits up to `limit` for the first answer.
  std::optional<Outcome> wait(std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::size_t answer_count() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Outcome> outcomes_;
};

}  // namespace velquor::testing
