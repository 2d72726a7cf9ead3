#include "platform/application/application.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>

#include "runtime/main_thread.hpp"
#include "utils/log.hpp"

// A GtkApplication whose starts carry their untouched arguments in the platform data: only
// the program path is given to GApplication itself, so its option parser never sees (and
// never rewrites or refuses) the program's arguments.
typedef struct _VelquorApplication {
  GtkApplication parent_instance;
} VelquorApplication;

typedef struct _VelquorApplicationClass {
  GtkApplicationClass parent_class;
} VelquorApplicationClass;

G_DEFINE_TYPE(VelquorApplication, velquor_application, GTK_TYPE_APPLICATION)

namespace velquor::platform::application {
namespace {

constexpr std::string_view kLogTarget = "velquor::platform::application";
constexpr const char* kArgumentsKey = "velquor-argv";

struct RunState {
  GApplication* app = nullptr;
  Callbacks callbacks;
  bool started = false;  // on_startup succeeded
  bool startup_failed = false;
  bool held = false;
  bool exit_requested = false;
  int exit_code = 0;
  std::optional<std::string> build_error;  // registration failed, or no display
  bool no_display = false;                 // GTK's own start-up was left out
};

// Main thread only.
RunState g_state;
std::vector<std::string> g_arguments;
// Whether a primary instance's loop may be told to stop (read from any thread).
std::atomic<bool> g_running{false};

std::vector<std::string> strings_of(GVariant* byte_strings) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, byte_strings);
  while (true) {
    g_autoptr(GVariant) child = g_variant_iter_next_value(&iter);
    if (child == nullptr) break;
    gsize length = 0;
    const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(child, &length, 1));
    // A bytestring carries its terminating NUL.
    if (length > 0 && bytes[length - 1] == '\0') --length;
    out.emplace_back(bytes, length);
  }
  return out;
}

void do_exit(int code) {
  if (g_state.app == nullptr || g_state.exit_requested) return;
  g_state.exit_requested = true;
  g_state.exit_code = code;
  if (g_state.held) {
    g_state.held = false;
    g_application_release(g_state.app);
  }
  g_application_quit(g_state.app);
}

// Why no display could be opened, in GTK's words, naming the displays that were tried: the
// one given on the command line, else those the environment names.
std::string display_failure() {
  const auto named = [](const char* name) { return name != nullptr && *name != '\0'; };
  if (const char* given = gdk_get_display_arg_name(); named(given)) return std::string("cannot open display: ") + given;
  std::string tried;
  for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* name = g_getenv(variable);
    if (!named(name)) continue;
    tried += (tried.empty() ? "" : ", ") + std::string(name);
  }
  if (tried.empty()) return "cannot open display: neither DISPLAY nor WAYLAND_DISPLAY is set";
  return "cannot open display: " + tried;
}

// GApplication registers right after this signal and only prints why when that fails; the
// application registers here instead, so that the failure is ours to report. Registering
// runs the primary instance's start-up, which fails when no display can be opened (see
// start_up below). -1 lets the start go on; 1 ends it.
int on_handle_local_options(GApplication* app, GVariantDict*, gpointer) {
  g_autoptr(GError) error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    g_state.build_error = error != nullptr ? error->message : "the application could not be registered";
    return 1;
  }
  return g_state.no_display ? 1 : -1;
}

// The primary instance's start-up (a second start has none: it needs no display). GTK's own
// start-up prints why it cannot open the display and ends the process; the display is
// opened here first, and without one only GApplication's part of the start-up runs, so that
// the failure is the caller's to report.
void start_up(GApplication* app) {
  if (gtk_init_check(nullptr, nullptr)) {
    G_APPLICATION_CLASS(velquor_application_parent_class)->startup(app);
    return;
  }
  g_state.no_display = true;
  g_state.build_error = display_failure();
  G_APPLICATION_CLASS(g_type_class_peek(G_TYPE_APPLICATION))->startup(app);
}

void shut_down(GApplication* app) {
  if (g_state.no_display) {
    G_APPLICATION_CLASS(g_type_class_peek(G_TYPE_APPLICATION))->shutdown(app);
    return;
  }
  G_APPLICATION_CLASS(velquor_application_parent_class)->shutdown(app);
}

void on_startup(GApplication* app, gpointer) {
  // GtkApplication's own start-up (GTK initialisation) has run before this handler, unless
  // there was no display: then the application is not built and nothing of it runs.
  if (g_state.no_display) return;
  if (g_state.callbacks.on_startup) {
    auto result = g_state.callbacks.on_startup();
    if (!result) {
      std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
      std::fflush(stderr);
      log::error(kLogTarget, "Failed to setup app: {}", result.error());
      g_state.startup_failed = true;
      g_state.exit_requested = true;
      g_state.exit_code = 1;
      g_application_quit(app);
      return;
    }
  }
  g_state.started = true;
  if (!g_state.exit_requested) {
    // No window keeps the application alive: it lives in the tray until asked to exit.
    g_application_hold(app);
    g_state.held = true;
  }
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer) {
  // The primary instance's own start arrives here too; its arguments are already known.
  if (!g_application_command_line_get_is_remote(command_line)) return 0;
  if (!g_state.started) return 0;

  std::vector<std::string> arguments;
  g_autoptr(GVariant) platform_data = g_application_command_line_get_platform_data(command_line);
  g_autoptr(GVariant) forwarded =
      platform_data != nullptr ? g_variant_lookup_value(platform_data, kArgumentsKey, G_VARIANT_TYPE("aay")) : nullptr;
  if (forwarded != nullptr) {
    arguments = strings_of(forwarded);
  } else {
    // A start that is not ours (another GApplication client): take its arguments as sent.
    gint argc = 0;
    g_auto(GStrv) argv = g_application_command_line_get_arguments(command_line, &argc);
    for (gint i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  }

  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  const std::string working_directory = cwd != nullptr ? cwd : "";
  log::info(kLogTarget, "second start with {} argument(s)", arguments.size());
  if (g_state.callbacks.on_second_instance) g_state.callbacks.on_second_instance(arguments, working_directory);
  return 0;
}

// The desktop starting us again without a command line (a launcher, D-Bus activation) is
// a second start with no arguments: the running instance shows itself.
void on_activate(GApplication*, gpointer) {
  if (!g_state.started || !g_state.callbacks.on_second_instance) return;
  g_state.callbacks.on_second_instance({g_arguments.empty() ? std::string("velquor") : g_arguments[0]}, "");
}

// The desktop opening links with us (D-Bus Open): each link is handed over as a second
// start whose one argument is that link.
void on_open(GApplication*, GFile** files, gint n_files, const gchar*, gpointer) {
  if (!g_state.started || !g_state.callbacks.on_second_instance) return;
  for (gint i = 0; i < n_files; ++i) {
    g_autofree gchar* uri = g_file_get_uri(files[i]);
    if (uri == nullptr) continue;
    g_state.callbacks.on_second_instance({g_arguments.empty() ? std::string("velquor") : g_arguments[0], uri}, "");
  }
}

void add_platform_data(GApplication* app, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(velquor_application_parent_class)->add_platform_data(app, builder);
  GVariantBuilder strings;
  g_variant_builder_init(&strings, G_VARIANT_TYPE("aay"));
  for (const std::string& argument : g_arguments) {
    g_variant_builder_add_value(&strings, g_variant_new_bytestring(argument.c_str()));
  }
  g_variant_builder_add(builder, "{sv}", kArgumentsKey, g_variant_builder_end(&strings));
}

}  // namespace

}  // namespace velquor::platform::application

static void velquor_application_init(VelquorApplication*) {}

static void velquor_application_class_init(VelquorApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->add_platform_data = velquor::platform::application::add_platform_data;
  G_APPLICATION_CLASS(klass)->startup = velquor::platform::application::start_up;
  G_APPLICATION_CLASS(klass)->shutdown = velquor::platform::application::shut_down;
}

namespace velquor::platform::application {

Result<int> run(int argc, char** argv, Callbacks callbacks) {
  g_arguments.clear();
  for (int i = 0; i < argc; ++i) g_arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");

  g_state = RunState{};
  g_state.callbacks = std::move(callbacks);
  g_autoptr(GApplication) app = G_APPLICATION(g_object_new(
      velquor_application_get_type(), "application-id", std::string(kApplicationId).c_str(), "flags",
      static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN), nullptr));
  g_state.app = app;
  g_signal_connect(app, "handle-local-options", G_CALLBACK(on_handle_local_options), nullptr);
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), nullptr);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), nullptr);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  g_signal_connect(app, "open", G_CALLBACK(on_open), nullptr);

  // Only the program path goes to GApplication: see the class comment above.
  char* program = argc > 0 && argv[0] != nullptr ? argv[0] : const_cast<char*>("velquor");
  char* own_argv[] = {program, nullptr};
  g_running.store(true);
  const int status = g_application_run(app, 1, own_argv);
  g_running.store(false);

  std::optional<std::string> build_error = std::move(g_state.build_error);
  int code = status;
  if (g_state.startup_failed) {
    code = 1;
  } else if (g_state.started) {
    code = g_state.exit_code;
    if (g_state.callbacks.on_exit) g_state.callbacks.on_exit();
  }
  // Otherwise this start handed over to the running instance (status 0).

  g_state.app = nullptr;
  g_state.callbacks = {};
  if (build_error) return std::unexpected(std::move(*build_error));
  return code;
}

void request_exit(int code) {
  if (!g_running.load()) return;
  if (runtime::on_main_thread()) {
    do_exit(code);
    return;
  }
  // Another thread: the main loop runs it (never g_main_context_invoke, which runs the
  // function on the calling thread whenever the main thread is between two iterations).
  runtime::post_to_main([code] { do_exit(code); });
}

GApplication* gapplication() { return g_state.app; }

GtkApplication* gtk_application() { return g_state.app ? GTK_APPLICATION(g_state.app) : nullptr; }

const std::vector<std::string>& startup_arguments() { return g_arguments; }

}  // namespace velquor::platform::application
