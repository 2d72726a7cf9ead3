/*
 * Supplies the managed states a test runs commands on and records what those commands send back.
 * Events go under one mutex into two parallel lists, one of values and one of serialized text, and
 * readers get copies. A reply sink appends each outcome and wakes whoever blocks in wait, so the
 * answer may come from another thread.
 */
#include "support/fake_app.hpp"

namespace velquor::testing {

// Every path set here lies under `root`, so tests with different roots keep their files apart.
ManagedStates make_states(const std::filesystem::path& root) {
  ManagedStates s;
  s.artifact_cache = std::make_shared<commands::artifact::ArtifactApplicationCache>(
      commands::artifact::ArtifactApplicationCache{std::make_shared<const std::filesystem::path>(root / "icons")});
  s.navigation = std::make_shared<notification::NotificationNavigationState>();
  s.morvanta = std::make_shared<commands::morvanta::MorvantaState>(
      root / "Velquor/workspace/session-directories",
      std::make_shared<expert_history::ExpertHistoryStore>(root / ".velquor/expert-history"));
  s.skills = std::make_shared<expert_skills::ExpertSkillsState>();
  s.titles = std::make_shared<commands::session_title::SessionTitleState>();
  s.titles->path = root / "Velquor/session-metadata.json";
  s.reactions = std::make_shared<commands::assistant_reaction::AssistantReactionState>();
  s.reactions->path = root / "Velquor/assistant-reactions.json";
  s.composer_records = std::make_shared<commands::composer_records::ComposerRecordsState>();
  s.composer_records->path = root / "Velquor/composer-records.json";
  return s;
}

void FakeApp::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(std::string(event), payload);
  texts_.emplace_back(std::string(event), payload.dump());
}

void FakeApp::emit_ordered(std::string_view event, const OrderedJson& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(std::string(event), Json(payload));
  // Dumped from the ordered payload rather than from the Json value above, which does not keep the
  // order the members were sent in.
  texts_.emplace_back(std::string(event), payload.dump());
}

std::vector<std::pair<std::string, Json>> FakeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::pair<std::string, std::string>> FakeApp::event_texts() const {
  std::lock_guard lock(mutex_);
  return texts_;
}

void RecordingSink::resolve(Answer answer) {
  std::lock_guard lock(mutex_);
  outcomes_.push_back({true, std::move(answer), {}});
  cv_.notify_all();
}

void RecordingSink::reject(std::string error) {
  std::lock_guard lock(mutex_);
  outcomes_.push_back({false, {}, std::move(error)});
  cv_.notify_all();
}

std::optional<RecordingSink::Outcome> RecordingSink::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so an answer given before this call returns at once.
  // The outcome is copied and stays in the list: a second wait yields the same first answer, and
  // extra ones show only in answer_count.
  if (!cv_.wait_for(lock, limit, [&] { return !outcomes_.empty(); })) return std::nullopt;
  return outcomes_.front();
}

std::size_t RecordingSink::answer_count() const {
  std::lock_guard lock(mutex_);
  return outcomes_.size();
}

}  // namespace velquor::testing
