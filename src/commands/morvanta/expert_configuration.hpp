#pragma once
// The expert configured for a session's current logical task, kept in memory only (one
// per session in MorvantaState::expert_sessions). The configure command creates it not
// ready and marks it ready once the conversation was resumed with the expert's
// instructions; the message send checks it and moves its submission along. Starting or
// stopping the engine and deleting the session drop it.
#include <optional>
#include <string>

#include "experts/records.hpp"

namespace velquor::commands::morvanta {

// Whether the engine has taken the one task that an expert configuration may start.
enum class SubmissionState { NotSubmitted, Unconfirmed, Submitted };

struct ExpertSessionConfiguration {
  experts::ExpertRunContext context;
  std::string account;  // the signed-in account the window configured it for
  std::string configuration_id;
  std::string identity_digest;  // sha256_hex of the configuration's identity text
  std::string model;            // the model of turns started under the configuration
  bool ready = false;           // true once the conversation was resumed with the expert
  SubmissionState submission = SubmissionState::NotSubmitted;
  std::optional<std::string> submitted_digest;
};

}  // namespace velquor::commands::morvanta
