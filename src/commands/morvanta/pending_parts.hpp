#pragma once
// Types of MorvantaState whose behaviour is built with later work (the engine client,
// engine requests awaiting the user, title jobs, expert session configurations). Here
// they are empty shells so the state has every field; each is replaced, and removed
// from this file, by the module that builds it.
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <utility>

namespace velquor::morvanta {
class MorvantaClient;  // the running engine and its connection
}

namespace velquor::commands::morvanta {

struct PendingRequest {};

struct TitleJob {};

struct TitleJobQueue {
  std::deque<TitleJob> queued;
  std::set<std::pair<std::string, std::uint64_t>> running;
};

struct ExpertSessionConfiguration {};

}  // namespace velquor::commands::morvanta
