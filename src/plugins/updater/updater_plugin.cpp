/*
 * Answers the page's update commands by running the network, disk and signature work on a blocking
 * task and replying from there. The resource table carries the state from one call to the next: a
 * check stores the offer it found under an id, a download turns that id into a verified package
 * with an id of its own, and an install takes the package's id. The calls therefore have to come
 * in that order. Arguments and ids are resolved before the task starts, so a bad call is refused
 * at once.
 */
#include "plugins/updater/updater_plugin.hpp"

#include <fmt/format.h>

#include "platform/folders.hpp"
#include "plugins/args.hpp"
#include "plugins/process/process_plugin.hpp"
#include "plugins/resources/resource_table.hpp"
#include "plugins/updater/installation.hpp"
#include "plugins/updater/update_manifest.hpp"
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
    // The error code overload keeps a failed removal from throwing, and the result is dropped, so
    // a file that is already gone is no problem.
    std::error_code ec;
    fs::remove(file, ec);
  }
};

Result<Json> check(const UpdaterOptions& o, std::chrono::milliseconds timeout) {
  const auto answer = TRY(o.http->get(o.endpoint, timeout));
  // Only 200 counts as an answer: a 204 without a body, for example, is reported as an error and
  // not as "no update".
  if (answer.status != 200) return std::unexpected(fmt::format("update check answered HTTP {}", answer.status));
  auto offer = TRY(read_update_manifest(answer.body, o.app_version));
  // Null tells the page that nothing newer exists; no resource is stored in that case.
  if (!offer) return Json(nullptr);
  const Json& manifest = offer->manifest;
  auto found = std::make_shared<UpdateFound>();
  found->version = offer->version;
  found->url = offer->url;
  found->signature = offer->signature;
  // The later download call brings only this id, so the address and signature it uses are the ones
  // read here, not values the page sends back.
  const auto rid = resources::table().add(found);
  // An optional manifest field that is missing or not a string becomes null: "notes": 5 gives a
  // null body and does not fail the check.
  auto text_or_null = [&](const char* key) {
    return manifest.contains(key) && manifest.at(key).is_string() ? manifest.at(key) : Json(nullptr);
  };
  return Json{{"rid", rid},
              {"currentVersion", o.app_version},
              {"version", offer->version},
              {"date", text_or_null("pub_date")},
              {"body", text_or_null("notes")},
              {"rawJson", manifest}};
}

Result<Json> download(const UpdaterOptions& o, AppHandle* app, std::uint64_t channel, const UpdateFound& update) {
  std::error_code ec;
  fs::create_directories(o.download_dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", o.download_dir.string(), ec.message()));
  // Version 1.2.0, for instance, is saved as velquor-1.2.0-linux-x86_64.zip.
  const fs::path file = o.download_dir / fmt::format("velquor-{}-{}.zip", update.version, kPlatform);
  auto send = [&](const char* event, Json data) {
    // Without an app there is nobody to tell, but the download itself still runs.
    if (app)
      app->emit(kDownloadProgressEvent, Json{{"channel", channel}, {"message", {{"event", event}, {"data", data}}}});
  };
  DownloadProgress progress;
  // The length can be unknown; the page then gets contentLength null and cannot work out a
  // percentage.
  progress.started = [&](std::optional<std::uint64_t> length) {
    send("Started", Json{{"contentLength", length ? Json(*length) : Json(nullptr)}});
  };
  progress.chunk = [&](std::uint64_t n) { send("Progress", Json{{"chunkLength", n}}); };
  // On failure whatever was written is removed. The removal's own error is ignored so that the
  // page gets the download's error.
  if (auto got = o.http->download(update.url, file, progress); !got) {
    fs::remove(file, ec);
    return std::unexpected(got.error());
  }
  // The signature is checked before "Finished" is sent and before the package resource is made, so
  // a package id exists only for a file that passed against the public key.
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
  // Set only after install_version succeeded: a failed install leaves the restart target as it
  // was.
  process::set_restart_executable(current_executable(*o.install_root));
  log::info(kTarget, "[updater] version {} installed in {}", package.version, o.install_root->string());
  return Json(nullptr);
}

}  // namespace

bool UpdaterPlugin::handle(std::string_view command, Invocation& inv, const context::CallScope&) {
  Args args(inv, command);
  // Moves the reply channel into the task, which answers after handle has returned. From then on
  // inv.reply is empty, so every argument error has to be answered before run is called. The
  // shared pointer keeps the closure copyable although the channel is moved into it.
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
    // Milliseconds, so a check without a timeout argument gets 30 seconds.
    std::uint64_t timeout = 30'000;
    if (args.has("timeout")) {
      auto given = args.unsigned_integer("timeout");
      // The comma expression sends the error and then returns true: a refused call still counts as
      // handled.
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
    // The task holds its own reference to the found update, which therefore stays alive even if
    // its id is dropped from the table meanwhile.
    return run(
        [o = options_, app = inv.app, channel = *channel, update] { return download(*o, app, channel, *update); });
  }
  if (command == "install") {
    // An absent, malformed or unknown bytesRid leaves this null, and all three cases get the same
    // answer below.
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

// The settings are read with at(), which throws when the updater section, an endpoint or the key
// is missing. Only the first endpoint of the list is used.
UpdaterOptions updater_options(const context::AppContext& context, std::optional<fs::path> ca_file) {
  UpdaterOptions o;
  o.app_version = context.config.version;
  const auto& s = context.config.plugins.at("updater");
  o.endpoint = s.at("endpoints").at(0).get<std::string>();
  o.public_key = s.at("pubkey").get<std::string>();
  o.http = make_https_client(std::move(ca_file));
  o.download_dir = platform::folders::app_cache_dir() / "updates";
  std::error_code ec;
  // The link names the running executable. If it cannot be read, install_root stays empty: check
  // and download still work, and install is refused.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) o.install_root = installation_root_of(exe);
  return o;
}

}  // namespace velquor::plugins::updater
