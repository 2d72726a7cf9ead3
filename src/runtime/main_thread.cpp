#include "runtime/main_thread.hpp"

#include <glib.h>

#include <thread>

namespace velquor::runtime {
namespace {
std::thread::id g_main_thread_id = std::this_thread::get_id();

gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  return G_SOURCE_REMOVE;
}

void destroy_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void post_to_main(std::function<void()> work) {
  // An idle source of default priority on the default context: sources of equal priority
  // are dispatched in the order they were attached, so posted work keeps its order.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(work)), destroy_posted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void mark_main_thread() { g_main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread_id; }

}  // namespace velquor::runtime
