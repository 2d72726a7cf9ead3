#pragma once
// plugin:updater|<command>: application updates from the update manifest, signed with the
// updater key.
//   check {timeout}           null, or {rid, currentVersion, version, date, body, rawJson}
//   download {onEvent, rid}   the handle of the downloaded, verified package; progress goes
//                             out as the event "updater://download-progress" {channel:
//                             onEvent, message: {event: "Started" {contentLength} |
//                             "Progress" {chunkLength} | "Finished"}}
//   install {updateRid, bytesRid}   installs into the installation folder (installation.hpp);
//                             plugin:process|restart then starts the installed version
//
// The manifest is read by update_manifest.hpp.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "context/app_context.hpp"
#include "plugins/plugin.hpp"
#include "plugins/updater/update_http.hpp"
#include "plugins/updater/update_manifest.hpp"

namespace velquor::plugins::updater {

inline constexpr const char* kDownloadProgressEvent = "updater://download-progress";

struct UpdaterOptions {
  std::string app_version;
  std::string endpoint;
  std::string public_key;
  std::shared_ptr<UpdateHttp> http;
  std::filesystem::path download_dir;
  // None when the program does not run from an installation folder it may update.
  std::optional<std::filesystem::path> install_root;
};

class UpdaterPlugin : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions options) : options_(std::make_shared<UpdaterOptions>(std::move(options))) {}
  std::string_view name() const override { return "updater"; }
  bool handle(std::string_view command, Invocation& inv, const context::CallScope& scope) override;

 private:
  std::shared_ptr<UpdaterOptions> options_;
};

// The options of the running program: the context's `updater` settings, downloads in the
// cache folder, the installation folder the executable runs from (if any).
UpdaterOptions updater_options(const context::AppContext& context, std::optional<std::filesystem::path> ca_file);

}  // namespace velquor::plugins::updater
