/*
 * Lists the applications registered for an artifact's type and opens artifacts, as the handlers
 * behind three page commands. Paths are validated before any desktop work starts. Listing and
 * opening with a given application then run on the file handler pool while the command waits for
 * the outcome; the chooser is posted to the main thread and answers through a one-shot channel.
 * Errors travel back as text.
 */
#include "commands/artifact/applications.hpp"

#include <algorithm>
#include <memory>

#include "utils/result.hpp"
#include "commands/artifact/artifact_paths.hpp"
#include "commands/artifact/icon_cache.hpp"
#include "commands/artifact/lookup_pool.hpp"
#include "platform/file_handlers/file_handlers.hpp"
#include "runtime/main_thread.hpp"
#include "runtime/oneshot.hpp"
#include "utils/json/compact_writer.hpp"

namespace velquor::commands::artifact {

namespace handlers = platform::file_handlers;

bool compatible_application_less(const CompatibleApplication& a, const CompatibleApplication& b) {
  if (a.is_default != b.is_default) return a.is_default;
  return lower_case(a.name) < lower_case(b.name);
}

nlohmann::ordered_json to_json(const CompatibleApplication& application) {
  nlohmann::ordered_json out;
  out["name"] = application.name;
  // A file path may hold bytes that are not UTF-8, which JSON text cannot carry. Without an icon,
  // iconPath below is null rather than left out.
  out["path"] = json::replace_invalid_utf8(application.path);
  out["iconPath"] = application.icon_path ? nlohmann::ordered_json(json::replace_invalid_utf8(*application.icon_path))
                                          : nlohmann::ordered_json(nullptr);
  out["isDefault"] = application.is_default;
  return out;
}

std::vector<CompatibleApplication> list_compatible_applications(const std::string& artifact,
                                                                const std::filesystem::path& cache_dir) {
  std::vector<CompatibleApplication> out;
  if (!extension_key(artifact)) return out;
  auto found = handlers::handlers_for(artifact);
  // A failed lookup also ends as an empty list, not as an error.
  if (!found) return out;
  for (auto& handler : *found) {
    CompatibleApplication app{handler.name, handler.key, std::nullopt, handler.is_default};
    if (handler.icon_file) {
      const std::string source = *handler.icon_file;
      // The lambda refers to `source` by reference, so it must not be kept beyond this call.
      // Without an icon the application is still listed.
      if (auto icon =
              cached_icon(cache_dir, source, handlers::kIconSize, [&] { return handlers::render_icon_png(source); }))
        app.icon_path = icon->string();
    }
    out.push_back(std::move(app));
  }
  // Names that differ only in case compare equal; a stable sort keeps those in the order found,
  // unless one is the default.
  std::stable_sort(out.begin(), out.end(), compatible_application_less);
  return out;
}

router::CommandResult artifact_compatible_applications(router::CommandCall& call) {
  auto artifact = validate_artifact_path(call.text("path"));
  if (!artifact) return std::unexpected(artifact.error());
  const auto cache = call.states().artifact_cache;
  // Empty when no cache directory is set. The worker gets its own copy of the path.
  const std::filesystem::path cache_dir = cache && cache->directory ? *cache->directory : std::filesystem::path();
  auto listed = file_handler_pool().run<std::vector<CompatibleApplication>>(
      [artifact = *artifact, cache_dir]() -> Result<std::vector<CompatibleApplication>> {
        return list_compatible_applications(artifact, cache_dir);
      },
      kFileHandlerLimit);
  if (!listed) return std::unexpected(listed.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& app : *listed) out.push_back(to_json(app));
  return Answer{std::move(out)};
}

Result<void> open_with_application(const std::string& path, const std::string& application_path) {
  auto artifact = validate_artifact_path(path);
  if (!artifact) return std::unexpected(artifact.error());
  auto application = validate_application_path(application_path);
  if (!application) return std::unexpected(application.error());
  auto opened = file_handler_pool().run<bool>(
      [artifact = *artifact, application = *application]() -> Result<bool> {
        if (!extension_key(artifact)) return std::unexpected(std::string("Artifact does not have a file extension"));
        auto launched = handlers::launch_handler(artifact, application);
        if (launched) return true;
        // This message is passed on as it stands; other launch failures get a prefix.
        if (launched.error().kind == handlers::LaunchFailure::NotRegistered)
          return std::unexpected(launched.error().message);
        return std::unexpected("File handler failed to open artifact: " + launched.error().message);
      },
      kFileHandlerLimit);
  if (!opened) return std::unexpected(opened.error());
  return {};
}

router::CommandResult open_artifact_with_application(router::CommandCall& call) {
  const std::string path = call.text("path");
  TRY(open_with_application(path, call.text("applicationPath")));
  return Answer{Json(nullptr)};
}

router::CommandResult open_artifact_with_system_dialog(router::CommandCall& call) {
  auto artifact = TRY(validate_artifact_path(call.text("path")));
  // The chooser waits for the user without a time limit; only this task waits with it.
  auto [sender, receiver] = runtime::make_oneshot<Result<void>>();
  // Shared ownership keeps the sender alive for the chooser's callback, which may run after the
  // posted function has returned.
  auto shared_sender = std::make_shared<runtime::OneShotSender<Result<void>>>(std::move(sender));
  runtime::post_to_main([shared_sender = std::move(shared_sender), file = artifact] {
    handlers::choose_and_open(file, [shared_sender](Result<void> result) { shared_sender->send(std::move(result)); });
  });
  // Must not run on the main thread, where the wait would keep the posted chooser from starting.
  // No result at all gives kWorkerStopped; an error inside the result is the chooser's own.
  auto result = receiver.wait();
  if (!result) return std::unexpected(std::string(kWorkerStopped));
  if (!*result) return std::unexpected(result->error());
  return Answer{Json(nullptr)};
}

}  // namespace velquor::commands::artifact
