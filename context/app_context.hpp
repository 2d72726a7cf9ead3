#pragma once
// The product configuration: one read-only record built once at start-up, before the
// application is assembled, and shared by all threads afterwards.
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/embedded_asset_provider.hpp"
#include "context/access_authority.hpp"
#include "context/default_window_icon.hpp"
#include "context/deployment.hpp"
#include "context/semantic_version.hpp"

namespace velquor::context {

// Which local files the page may load through the asset protocol. Patterns are globs: "**"
// matches any number of path components, "*" any run of characters within one; "$APPCACHE"
// stands for the application cache folder.
struct AssetProtocolScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  // False: wildcards also match names that begin with a dot.
  bool require_literal_leading_dot = false;
};

struct BuildSettings {
  bool development = false;                    // development build: the page comes from the dev server
  std::string dev_url;                         // the page's development server, on the loopback interface
  std::vector<std::string> external_binaries;  // shipped beside the executable
};

// Per plugin, its settings as a JSON object; members of each object are kept sorted by name.
using PluginSettings = std::unordered_map<std::string, nlohmann::json>;

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  AssetProtocolScope asset_protocol_scope;
  // Off, and not consulted: the asset protocol is served regardless.
  bool asset_protocol_enabled = false;
  BuildSettings build;
  PluginSettings plugins;  // "deep-link", "hotswap", "updater"
};

struct ProductInfo {
  std::string name;
  SemanticVersion version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  AppConfig config;
  ProductInfo package_info;
  WindowIcon default_window_icon;
  assets::EmbeddedAssetProvider asset_provider;
  AccessAuthority access_authority;
};

// Builds the record in one pass: configuration, product description, icon, the given asset
// provider, permission table. The deployment supplies the update and hot-swap endpoints
// and keys; the one-argument form uses deployment().
AppContext build_app_context(assets::EmbeddedAssetProvider provider, const Deployment& deployment);
AppContext build_app_context(assets::EmbeddedAssetProvider provider);

}  // namespace velquor::context
