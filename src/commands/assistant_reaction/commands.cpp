/*
 * Translates the page's reaction calls into store operations: the handlers read their arguments
 * from the call, pass them on with the shared reaction state, and return the store's error text
 * when it fails. Listing answers with the whole store, while the three changing commands go
 * through done and answer null on success.
 */
#include "commands/assistant_reaction/commands.hpp"

#include "utils/result.hpp"
#include "commands/assistant_reaction/store.hpp"

namespace velquor::commands::assistant_reaction {
namespace {

const AssistantReactionState& state_of(router::CommandCall& call) { return *call.states().reactions; }

router::CommandResult done(const Result<void>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return Answer(Json(nullptr));
}

}  // namespace

router::CommandResult assistant_reaction_list(router::CommandCall& call) {
  auto file = TRY(list_reactions(state_of(call)));
  return Answer(assistant_reaction_json(file));
}

router::CommandResult assistant_reaction_set(router::CommandCall& call) {
  // Any value other than "like" counts as a dislike here.
  const auto kind = call.value("reaction") == "like" ? AssistantReactionKind::like : AssistantReactionKind::dislike;
  return done(set_reaction(state_of(call), call.text("sessionId"), call.text("messageId"), kind));
}

router::CommandResult assistant_reaction_clear(router::CommandCall& call) {
  return done(clear_reaction(state_of(call), call.text("sessionId"), call.text("messageId")));
}

router::CommandResult assistant_reaction_delete_session(router::CommandCall& call) {
  return done(delete_session_reactions(state_of(call), call.text("sessionId")));
}

}  // namespace velquor::commands::assistant_reaction
