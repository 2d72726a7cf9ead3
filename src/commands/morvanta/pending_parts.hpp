#pragma once
// Records of MorvantaState whose commands come with later work. Each is replaced here, or
// moved to the module that builds it, when that work lands:
//   ExpertSessionConfiguration     written by the expert configure command; its members are
//                                  the real ones, since the message send reads and marks them.
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "experts/records.hpp"

namespace velquor::commands::morvanta {

// Whether the engine has taken the one task that an expert configuration may start.
enum class SubmissionState { NotSubmitted, Unconfirmed, Submitted };

// The expert configured for a session's current logical task. Written by the configure
// command (not built yet: until then nothing creates these records); the message send
// checks and marks them.
struct ExpertSessionConfiguration {
  experts::ExpertRunContext context;
  std::string configuration_id;
  std::string identity_digest;
  std::string model;   // the model of turns started under the configuration
  bool ready = false;  // true once the conversation was resumed with the expert
  SubmissionState submission = SubmissionState::NotSubmitted;
  std::optional<std::string> submitted_digest;
};

}  // namespace velquor::commands::morvanta
