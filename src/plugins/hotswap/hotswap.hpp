#pragma once
// The interface hot swap: newer page bundles, published at the hot-swap endpoint and signed
// with the hot-swap key, are downloaded, verified before anything is unpacked, and served
// instead of the embedded page from the next page load. The page confirms its bundle at
// every start; a bundle that is not confirmed within kMaxUnconfirmedLaunches launches is
// rolled back to the bundle before it (or the embedded page).
//
// A bundle is served only while its sequence is newer than the embedded page's and the
// running program meets its minimum version, so a bundle never outlives the program update
// that made it stale.
//
// On disk (root = the data folder's cn.velquor/hotswap): state.json (hotswap_state.hpp) and
// bundles/<sequence>/ holding the bundle's files and its bundle.json {sequence, version,
// min_app_version}. The state file is the only commit point: a crash at any step of an
// apply leaves the bundle in use before it working.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "plugins/hotswap/bundle_manifest.hpp"
#include "plugins/hotswap/bundle_source.hpp"
#include "plugins/hotswap/hotswap_state.hpp"
#include "plugins/updater/update_http.hpp"
#include "utils/minisign.hpp"
#include "utils/result.hpp"

namespace velquor::plugins::hotswap {

inline constexpr std::uint32_t kMaxUnconfirmedLaunches = 2;

struct HotswapOptions {
  std::filesystem::path root;
  std::string app_version;          // the running program
  std::uint64_t embedded_sequence;  // the embedded page's bundle sequence
  std::string channel;              // "prod"
  std::string endpoint;             // https://.../{{current_sequence}}
  std::string public_key;           // minisign, any form
  std::shared_ptr<updater::UpdateHttp> http;
  // Called at each step of an apply ("downloaded", "verified", "extracted", "installed",
  // "committed"); crash tests end the process there.
  std::function<void(std::string_view step)> observe;
};

class Hotswap {
 public:
  // Loads the state, counts this launch against an unconfirmed bundle (rolling it back past
  // the limit), drops bundles the embedded page has overtaken and chooses what to serve.
  // Fails for settings that cannot work (a malformed key or endpoint).
  static Result<std::unique_ptr<Hotswap>> init(HotswapOptions options, const assets::AssetSource& embedded);

  // What the window's page is served from.
  const assets::AssetSource& source() const { return source_; }
  // The sequence of the bundle served; none for the embedded page.
  std::optional<std::uint64_t> serving_sequence() const;
  HotswapState state() const;
  const std::string& channel() const { return options_.channel; }
  const std::string& endpoint() const { return options_.endpoint; }

  Result<void> notify_ready();
  // {available: false}, or {available: true, sequence, version} for a newer bundle this
  // program can run.
  Result<nlohmann::json> check();
  // Applies the bundle the last check found (checking first when there was none).
  Result<void> apply();
  // Back to the previous bundle, or the embedded page.
  Result<void> rollback();

 private:
  Hotswap(HotswapOptions options, utils::minisign::PublicKey key, const assets::AssetSource& embedded);
  std::filesystem::path bundles_dir() const { return options_.root / "bundles"; }
  std::filesystem::path state_file() const { return options_.root / "state.json"; }
  std::filesystem::path bundle_dir(std::uint64_t sequence) const;
  Result<void> apply_checked();
  bool servable(std::uint64_t sequence) const;
  void choose_served();
  void remove_stale_bundles();
  Result<void> commit(const HotswapState& next);
  void step(std::string_view name) const;

  HotswapOptions options_;
  utils::minisign::PublicKey key_;
  BundleSource source_;
  mutable std::mutex mutex_;  // guards state_ and checked_; held for a whole apply
  HotswapState state_;
  std::optional<BundleManifest> checked_;
};

// True when `app_version` meets `minimum` (semantic versions; an unparsable one never does).
bool meets_minimum(std::string_view app_version, std::string_view minimum);

// A bundle's bundle.json; refused unless its sequence is `sequence`.
Result<nlohmann::json> read_bundle_info(const std::filesystem::path& dir, std::uint64_t sequence);

}  // namespace velquor::plugins::hotswap
