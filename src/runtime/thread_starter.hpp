#pragma once
// How the pools and groups start their system threads. The system may refuse a thread (no
// memory, a limit reached); then the starter throws std::system_error, as std::thread
// does, and the pool or group keeps nothing of what it meant to run. Tests hand in a
// starter that refuses.
#include <functional>
#include <thread>

namespace velquor::runtime {

using ThreadBody = std::move_only_function<void()>;
using ThreadStarter = std::function<std::thread(ThreadBody)>;

// Starts a std::thread that runs `body`.
inline std::thread start_system_thread(ThreadBody body) { return std::thread(std::move(body)); }

}  // namespace velquor::runtime
