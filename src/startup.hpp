#pragma once
// Pieces of start-up that do not need the window system, kept apart so they can be tested.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"
#include "managed_states.hpp"

namespace velquor {

// Runs `work` on a new thread with an 8 MiB stack and waits for it. Fails with the
// system's error text when the thread cannot be created.
Result<void> run_on_large_stack(const std::function<void()>& work);

// The managed states in their order of creation, with their paths. Fails with the start-up
// texts when the home folder is unknown.
Result<ManagedStates> create_managed_states();

}  // namespace velquor
