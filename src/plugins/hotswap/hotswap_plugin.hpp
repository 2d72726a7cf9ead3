#pragma once
// plugin:hotswap|<command>: the page's calls into the interface hot swap (hotswap.hpp).
//   hotswap_notify_ready   the running bundle works                  -> null
//   hotswap_check          {available[, sequence, version]}
//   hotswap_apply          download, verify, activate for the next page load -> null
//   hotswap_rollback       back to the previous bundle or the embedded page -> null
//   hotswap_current_version {sequence, version} of the bundle served, or null
//   hotswap_get_config     {channel, endpoint}
// Network and disk work runs off the main thread.
#include <filesystem>
#include <memory>
#include <optional>

#include "context/app_context.hpp"
#include "plugins/hotswap/hotswap.hpp"
#include "plugins/plugin.hpp"

namespace velquor::plugins::hotswap {

class HotswapPlugin : public Plugin {
 public:
  explicit HotswapPlugin(std::shared_ptr<Hotswap> hotswap) : hotswap_(std::move(hotswap)) {}
  std::string_view name() const override { return "hotswap"; }
  bool handle(std::string_view command, Invocation& inv, const context::CallScope& scope) override;

 private:
  std::shared_ptr<Hotswap> hotswap_;
};

// The bundle sequence of the page built into this executable (a build setting).
std::uint64_t embedded_bundle_sequence();

// Start-up: the hot swap over the context's embedded assets, with the context's `hotswap`
// settings, its state under the application data folder.
Result<std::shared_ptr<Hotswap>> initialize_hotswap(const context::AppContext& context,
                                                    std::optional<std::filesystem::path> ca_file);

}  // namespace velquor::plugins::hotswap
