#pragma once
// The GTK main loop owns the main thread. Work that touches windows, the tray or the
// page is posted here from any thread and runs in the order it was posted.
#include <functional>

namespace velquor::runtime {

// Runs `work` on the main loop's thread, after everything posted before it.
void post_to_main(std::function<void()> work);

// Marks the calling thread as the main thread (called once at start-up).
void mark_main_thread();
bool on_main_thread();

}  // namespace velquor::runtime
