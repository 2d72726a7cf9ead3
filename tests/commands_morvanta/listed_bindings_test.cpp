// How a listing pages through the engine's answer and what it writes back of the bindings it
// found: only entries that nobody changed while it ran, never those of sessions with a
// configured expert, and nothing of a session deleted meanwhile.
#include <gtest/gtest.h>

#include "commands/morvanta/sessions.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

namespace velquor::commands::morvanta {
namespace {

using Json = nlohmann::json;

TEST(ListedBindings, OnlyEntriesUnchangedSinceTheListingBeganAreWritten) {
  testing::TempDir dir;
  auto states = testing::make_states(dir.path());
  auto& state = *states.morvanta;
  // What the listing saw when it began.
  const std::map<std::string, std::string> seen = {
      {"unchanged", "/old"}, {"activated", "/old"}, {"deleted", "/old"}, {"expert", "/old"}};
  // What happened while it ran: an activation chose another folder, a deletion dropped a
  // binding, a new session appeared, a session got an expert, and a session never bound
  // before was deleted.
  *state.runtime_dirs->lock() = {
      {"unchanged", "/old"}, {"activated", "/chosen"}, {"expert", "/old"}, {"created", "/new-session"}};
  state.expert_sessions.lock()->emplace("expert", ExpertSessionConfiguration{});

  bind_listed_directories(state, state.runtime_dirs, seen,
                          {{"unchanged", "/listed"},
                           {"activated", "/listed"},
                           {"deleted", "/listed"},
                           {"expert", "/listed"},
                           {"created", "/listed"},
                           {"never-bound", "/listed"},
                           {"deleted-unbound", "/listed"}},
                          {"deleted", "deleted-unbound"});

  const std::map<std::string, std::string> expected = {{"unchanged", "/listed"},
                                                       {"activated", "/chosen"},
                                                       {"expert", "/old"},
                                                       {"created", "/new-session"},
                                                       {"never-bound", "/listed"}};
  EXPECT_EQ(*state.runtime_dirs->lock(), expected);
}

// An engine answer page: the ids as items, and the next cursor (none: null).
Json page(std::vector<std::string> ids, std::optional<std::string> cursor) {
  Json items = Json::array();
  for (auto& id : ids) items.push_back({{"conversationId", id}});
  return {{"items", items}, {"nextCursor", cursor ? Json(*cursor) : Json()}};
}

TEST(ListedBindings, PagingEndsAtTheLastPageARepeatedCursorThePageLimitOrAFailure) {
  constexpr std::size_t kLimit = 5;
  struct Case {
    const char* name;
    // The engine's answer to each cursor ("" is the first page); endless when it answers
    // every cursor with the next number.
    std::map<std::string, Json> pages;
    bool endless = false;
    std::vector<std::string> listed;  // the ids of the answer, in order
    std::size_t asked = 0;            // pages asked after the first
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"one page", {{"", page({"a"}, std::nullopt)}}, false, {"a"}, 0, {}},
      {"pages to a blank cursor",
       {{"", page({"a"}, "1")}, {"1", page({"b"}, "2")}, {"2", page({"c"}, "  ")}},
       false,
       {"a", "b", "c"},
       2,
       {}},
      {"a cursor given twice",
       {{"", page({"a"}, "1")}, {"1", page({"b"}, "2")}, {"2", page({"c"}, "1")}},
       false,
       {"a", "b", "c"},
       2,
       {}},
      {"new cursors for ever", {}, true, {"0", "1", "2", "3", "4"}, kLimit - 1, {}},
      {"a page that fails", {{"", page({"a"}, "1")}}, false, {}, 1, "no such page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t asked = 0;
    const auto answer_to = [&](const std::string& cursor) -> Result<Json> {
      if (c.endless) {
        const int n = cursor.empty() ? 0 : std::stoi(cursor);
        return page({std::to_string(n)}, std::to_string(n + 1));
      }
      auto it = c.pages.find(cursor);
      if (it == c.pages.end()) return std::unexpected(std::string("no such page"));
      return it->second;
    };
    auto listed = page_through_listing(
        *answer_to(""),
        [&](const std::string& cursor) {
          ++asked;
          return answer_to(cursor);
        },
        kLimit);
    EXPECT_EQ(asked, c.asked);
    if (c.error) {
      ASSERT_FALSE(listed);
      EXPECT_EQ(listed.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::string> ids;
    for (auto& item : (*listed)["items"]) ids.push_back(item["conversationId"]);
    EXPECT_EQ(ids, c.listed);
  }
  EXPECT_GE(kMaxListingPages * 200, 100000u) << "the program's own limit is far above any real list";
}

TEST(ListedBindings, SessionsDeletedWhileAListingWatchesAreDroppedFromItsAnswer) {
  ListingDeletions deletions;
  deletions.note_deleted("before");  // no listing watched: nothing to note
  std::set<std::string> seen_by_first, seen_by_second;
  {
    ListingDeletions::Watch first(deletions);
    deletions.note_deleted("during");
    {
      ListingDeletions::Watch second(deletions);
      deletions.note_deleted("late");
      second.with_deleted([&](const std::set<std::string>& deleted) { seen_by_second = deleted; });
    }
    first.with_deleted([&](const std::set<std::string>& deleted) { seen_by_first = deleted; });
  }
  EXPECT_EQ(seen_by_first, (std::set<std::string>{"during", "late"}));
  EXPECT_EQ(seen_by_second, (std::set<std::string>{"late"}));

  Json answer = {{"items", {{{"conversationId", "during"}}, {{"conversationId", "kept"}}, {{"title", "no id"}}}},
                 {"results", {{{"id", " late "}}}},
                 {"total", 3}};
  drop_listed_sessions(answer, seen_by_first);
  EXPECT_EQ(answer, Json({{"items", {{{"conversationId", "kept"}}, {{"title", "no id"}}}},
                          {"results", Json::array()},
                          {"total", 3}}));
}

}  // namespace
}  // namespace velquor::commands::morvanta
