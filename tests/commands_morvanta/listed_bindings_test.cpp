// What a listing writes back of the directory bindings it found: only entries that nobody
// changed while it ran, and never those of sessions with a configured expert.
#include <gtest/gtest.h>

#include "commands/morvanta/sessions.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

namespace velquor::commands::morvanta {
namespace {

TEST(ListedBindings, OnlyEntriesUnchangedSinceTheListingBeganAreWritten) {
  testing::TempDir dir;
  auto states = testing::make_states(dir.path());
  auto& state = *states.morvanta;
  // What the listing saw when it began.
  const std::map<std::string, std::string> seen = {
      {"unchanged", "/old"}, {"activated", "/old"}, {"deleted", "/old"}, {"expert", "/old"}};
  // What happened while it ran: an activation chose another folder, a deletion dropped a
  // binding, a new session appeared, and a session got an expert.
  *state.runtime_dirs->lock() = {
      {"unchanged", "/old"}, {"activated", "/chosen"}, {"expert", "/old"}, {"created", "/new-session"}};
  state.expert_sessions.lock()->emplace("expert", ExpertSessionConfiguration{});

  bind_listed_directories(state, state.runtime_dirs, seen,
                          {{"unchanged", "/listed"},
                           {"activated", "/listed"},
                           {"deleted", "/listed"},
                           {"expert", "/listed"},
                           {"created", "/listed"},
                           {"never-bound", "/listed"}});

  const std::map<std::string, std::string> expected = {{"unchanged", "/listed"},
                                                       {"activated", "/chosen"},
                                                       {"expert", "/old"},
                                                       {"created", "/new-session"},
                                                       {"never-bound", "/listed"}};
  EXPECT_EQ(*state.runtime_dirs->lock(), expected);
}

}  // namespace
}  // namespace velquor::commands::morvanta
