#include "plugins/updater/updater_plugin.hpp"

#include <fmt/format.h>

#include "context/semantic_version.hpp"
#include "platform/folders.hpp"
#include "plugins/args.hpp"
#include "plugins/process/process_plugin.hpp"
#include "plugins/resources/resource_table.hpp"
#include "plugins/updater/installation.hpp"
#include "runtime/task_pool.hpp"
#include "utils/base64.hpp"
#include "utils/log.hpp"
#include "utils/minisign.hpp"

namespace velquor::plugins::updater {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "velquor::plugins::updater";

struct UpdateFound final : resources::Resource {
  std::string version;
  std::string url;
  std::string signature;
};

// A downloaded, verified package; the file goes with the handle.
struct DownloadedPackage final : resources::Resource {
  fs::path file;
  std::string version;
  std::string signature;
  void close() override {
    std::error_code ec;
    fs::remove(file, ec);
  }
};

bool newer(const std::string& candidate, const std::string& running) {
  const auto a = context::parse_semantic_version(candidate);
  const auto b = context::parse_semantic_version(running);
  return a && b && context::compare_precedence(*a, *b) > 0;
}

Result<Json> check(const UpdaterOptions& o, std::chrono::milliseconds timeout) {
  const auto answer = TRY(o.http->get(o.endpoint, timeout));
  if (answer.status != 200) return std::unexpected(fmt::format("update check answered HTTP {}", answer.status));
  const Json manifest = Json::parse(answer.body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object() || !manifest.contains("version") ||
      !manifest.at("version").is_string())
    return std::unexpected(std::string("the update manifest is not valid"));
  const std::string version = manifest.at("version").get<std::string>();
  if (!newer(version, o.app_version)) return Json(nullptr);
  const Json* platform = nullptr;
  if (manifest.contains("platforms") && manifest.at("platforms").is_object() &&
      manifest.at("platforms").contains(kPlatform))
    platform = &manifest.at("platforms").at(kPlatform);
  if (!platform || !platform->is_object() || !platform->contains("url") || !platform->at("url").is_string() ||
      !platform->contains("signature") || !platform->at("signature").is_string())
    return std::unexpected(fmt::format("the update manifest has no {} package", kPlatform));
  auto found = std::make_shared<UpdateFound>();
  found->version = version;
  found->url = platform->at("url").get<std::string>();
  found->signature = utils::minisign::signature_file_text(platform->at("signature").get<std::string>());
  if (!found->url.starts_with("https://")) return std::unexpected(std::string("the update address must be https"));
  const auto rid = resources::table().add(found);
  auto text_or_null = [&](const char* key) {
    return manifest.contains(key) && manifest.at(key).is_string() ? manifest.at(key) : Json(nullptr);
  };
  return Json{{"rid", rid},
              {"currentVersion", o.app_version},
              {"version", version},
              {"date", text_or_null("pub_date")},
              {"body", text_or_null("notes")},
              {"rawJson", manifest}};
}

Result<Json> download(const UpdaterOptions& o, AppHandle* app, std::uint64_t channel, const UpdateFound& update) {
  std::error_code ec;
  fs::create_directories(o.download_dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", o.download_dir.string(), ec.message()));
  const fs::path file = o.download_dir / fmt::format("velquor-{}-{}.zip", update.version, kPlatform);
  auto send = [&](const char* event, Json data) {
    if (app)
      app->emit(kDownloadProgressEvent, Json{{"channel", channel}, {"message", {{"event", event}, {"data", data}}}});
  };
  DownloadProgress progress;
  progress.started = [&](std::optional<std::uint64_t> length) {
    send("Started", Json{{"contentLength", length ? Json(*length) : Json(nullptr)}});
  };
  progress.chunk = [&](std::uint64_t n) { send("Progress", Json{{"chunkLength", n}}); };
  if (auto got = o.http->download(update.url, file, progress); !got) {
    fs::remove(file, ec);
    return std::unexpected(got.error());
  }
  if (auto verified = utils::minisign::verify_file(o.public_key, update.signature, file); !verified) {
    fs::remove(file, ec);
    log::warn(kTarget, "[updater] package {} refused: {}", update.version, verified.error());
    return std::unexpected(verified.error());
  }
  send("Finished", Json(nullptr));
  auto package = std::make_shared<DownloadedPackage>();
  package->file = file;
  package->version = update.version;
  package->signature = update.signature;
  return Json(resources::table().add(package));
}

Result<Json> install(const UpdaterOptions& o, const DownloadedPackage& package) {
  if (!o.install_root)
    return std::unexpected(std::string("this program does not run from an installation folder it can update"));
  // Checked again: the file sat on disk since the download.
  TRY(utils::minisign::verify_file(o.public_key, package.signature, package.file));
  TRY(install_version(*o.install_root, package.version, package.file));
  process::set_restart_executable(current_executable(*o.install_root));
  log::info(kTarget, "[updater] version {} installed in {}", package.version, o.install_root->string());
  return Json(nullptr);
}

}  // namespace

bool UpdaterPlugin::handle(std::string_view command, Invocation& inv, const context::CallScope&) {
  Args args(inv, command);
  auto run = [&](std::function<Result<Json>()> work) {
    runtime::spawn_blocking([reply = std::make_shared<ReplyChannel>(std::move(inv.reply)), work = std::move(work)] {
      auto answer = work();
      if (answer)
        reply->ok(std::move(*answer));
      else
        reply->err(answer.error());
    });
    return true;
  };
  if (command == "check") {
    std::uint64_t timeout = 30'000;
    if (args.has("timeout")) {
      auto given = args.unsigned_integer("timeout");
      if (!given) return inv.reply.err(given.error()), true;
      timeout = *given;
    }
    return run([o = options_, timeout] { return check(*o, std::chrono::milliseconds(timeout)); });
  }
  if (command == "download") {
    auto rid = args.unsigned_integer("rid");
    if (!rid) return inv.reply.err(rid.error()), true;
    auto channel = args.unsigned_integer("onEvent");
    if (!channel) return inv.reply.err(channel.error()), true;
    auto update = resources::table().get_as<UpdateFound>(*rid);
    if (!update) return inv.reply.err("resource id " + std::to_string(*rid) + " is invalid"), true;
    return run(
        [o = options_, app = inv.app, channel = *channel, update] { return download(*o, app, channel, *update); });
  }
  if (command == "install") {
    std::shared_ptr<DownloadedPackage> package;
    if (args.has("bytesRid")) {
      auto bytes = args.unsigned_integer("bytesRid");
      if (bytes) package = resources::table().get_as<DownloadedPackage>(*bytes);
    }
    if (!package) return inv.reply.err("Update.install called before Update.download"), true;
    return run([o = options_, package] { return install(*o, *package); });
  }
  return false;
}

UpdaterOptions updater_options(const context::AppContext& context, std::optional<fs::path> ca_file) {
  UpdaterOptions o;
  o.app_version = context.config.version;
  const auto& s = context.config.plugins.at("updater");
  o.endpoint = s.at("endpoints").at(0).get<std::string>();
  o.public_key = s.at("pubkey").get<std::string>();
  o.http = make_https_client(std::move(ca_file));
  o.download_dir = platform::folders::app_cache_dir() / "updates";
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) o.install_root = installation_root_of(exe);
  return o;
}

}  // namespace velquor::plugins::updater
