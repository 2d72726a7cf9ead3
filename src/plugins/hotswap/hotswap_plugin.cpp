/*
 * Connects the page's hotswap_ commands to a Hotswap object and builds that object at start-up.
 * Commands that may touch the network or the disk go through run(), which moves the reply channel
 * to a blocking task; the two plain queries answer at once. initialize_hotswap gathers the
 * settings and leaves the judgement of key and endpoint to Hotswap::init.
 */
#include "plugins/hotswap/hotswap_plugin.hpp"

#include <fmt/format.h>

#include "platform/folders.hpp"
#include "runtime/task_pool.hpp"

#ifndef VELQUOR_EMBEDDED_BUNDLE_SEQUENCE
#error "VELQUOR_EMBEDDED_BUNDLE_SEQUENCE is a build setting (CMakeLists.txt)"
#endif

namespace velquor::plugins::hotswap {

std::uint64_t embedded_bundle_sequence() { return VELQUOR_EMBEDDED_BUNDLE_SEQUENCE; }

bool HotswapPlugin::handle(std::string_view command, Invocation& inv, const context::CallScope&) {
  // A plugin built without a Hotswap still claims the hotswap_ commands, so the page gets an error
  // instead of an unknown command.
  if (!hotswap_) {
    if (!command.starts_with("hotswap_")) return false;
    inv.reply.err("the interface hot swap is not initialised");
    return true;
  }
  auto run = [&](auto work) {
    runtime::spawn_blocking(
        [hotswap = hotswap_, reply = std::make_shared<ReplyChannel>(std::move(inv.reply)), work]() mutable {
          auto answer = work(*hotswap);
          if (answer)
            reply->ok(std::move(*answer));
          else
            reply->err(answer.error());
        });
    return true;
  };
  // Gives calls without a result the Result<Json> shape that run() expects: success becomes null
  // and an error text passes through.
  auto null_answer = [](Result<void> r) -> Result<Json> {
    if (!r) return std::unexpected(r.error());
    return Json(nullptr);
  };
  if (command == "hotswap_notify_ready") return run([=](Hotswap& h) { return null_answer(h.notify_ready()); });
  if (command == "hotswap_check") return run([](Hotswap& h) { return h.check(); });
  if (command == "hotswap_apply") return run([=](Hotswap& h) { return null_answer(h.apply()); });
  if (command == "hotswap_rollback") return run([=](Hotswap& h) { return null_answer(h.rollback()); });
  if (command == "hotswap_current_version") {
    // Reads only the source's folder and never takes Hotswap's own mutex, so it answers even while
    // an apply is under way.
    const auto seq = hotswap_->serving_sequence();
    if (!seq) return inv.reply.ok(Json(nullptr)), true;
    return inv.reply.ok(Json{{"sequence", *seq}}), true;
  }
  if (command == "hotswap_get_config") {
    inv.reply.ok(Json{{"channel", hotswap_->channel()}, {"endpoint", hotswap_->endpoint()}});
    return true;
  }
  return false;
}

Result<std::shared_ptr<Hotswap>> initialize_hotswap(const context::AppContext& context,
                                                    std::optional<std::filesystem::path> ca_file) {
  const auto settings = context.config.plugins.find("hotswap");
  if (settings == context.config.plugins.end()) return std::unexpected(std::string("no hotswap settings"));
  const auto& s = settings->second;
  auto text = [&](const char* name) -> Result<std::string> {
    if (!s.contains(name) || !s.at(name).is_string())
      return std::unexpected(fmt::format("hotswap setting `{}` missing", name));
    return s.at(name).get<std::string>();
  };
  const auto data = platform::folders::app_config_dir();
  if (!data) return std::unexpected(std::string("no application data folder"));
  // A TRY that fails inside this initialiser returns from the whole function, so no half-filled
  // options reach init.
  HotswapOptions options{
      .root = *data / "hotswap",
      .app_version = context.config.version,
      .embedded_sequence = embedded_bundle_sequence(),
      .channel = TRY(text("channel")),
      .endpoint = TRY(text("endpoint")),
      .public_key = TRY(text("pubkey")),
      .http = updater::make_https_client(std::move(ca_file)),
      .observe = {},
  };
  // The bundle source keeps a reference to the asset provider, not a copy, so the provider must
  // outlive the Hotswap made here.
  auto made = TRY(Hotswap::init(std::move(options), context.asset_provider));
  return std::shared_ptr<Hotswap>(std::move(made));
}

}  // namespace velquor::plugins::hotswap
