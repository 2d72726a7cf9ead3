#pragma once
// In-process helpers for tests that run a real web view under the virtual desktop
// (tests/support/with-desktop): the GTK application, the main loop, scripts in the page.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "invocation.hpp"

namespace velquor::testing::e2e {

using namespace std::chrono_literals;

// Initialises GTK on the calling (main) thread and answers one registered, non-unique
// GtkApplication for the whole test process.
GtkApplication* test_application();

// Runs the default main context until `done` holds; false after `timeout`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s);
// Runs the default main context for a while.
void pump_for(std::chrono::milliseconds duration);

// Waits until the view has finished loading its current document.
bool wait_for_load(WebKitWebView* view, std::chrono::milliseconds timeout = 20s);

// Runs `body` as the body of an async function in the page's main world, awaits it and
// answers its result as JSON (undefined gives null). A thrown error or a rejection
// answers its text as the error.
std::expected<Json, std::string> run_js(WebKitWebView* view, const std::string& body,
                                        std::chrono::milliseconds timeout = 20s);

// Writes the visible part of the view as PNG.
bool snapshot_png(WebKitWebView* view, const std::filesystem::path& path);

}  // namespace velquor::testing::e2e
