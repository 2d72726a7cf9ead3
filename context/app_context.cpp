/*
 * Assembles the start-up record from fixed product constants, a version set at build time and the
 * deployment's values. The configuration and the product description are built as locals and then
 * moved into the result, next to the icon, the asset provider and the permission table. One
 * Deployment feeds both the plugin settings and the permission table, so the two follow the same
 * set of values.
 */
#include "context/app_context.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/webview/page_origin.hpp"

namespace velquor::context {
namespace {

using nlohmann::json;

constexpr const char* kProductName = "Velquor";
constexpr const char* kVersion = VELQUOR_VERSION;
constexpr const char* kIdentifier = "cn.velquor";

PluginSettings plugin_settings(const Deployment& deployment) {
  PluginSettings plugins;
  plugins.emplace("deep-link", json{{"desktop", json{{"schemes", json::array({"velquor"})}}}});
  plugins.emplace(
      "hotswap",
      json{{"channel", "prod"}, {"endpoint", deployment.hotswap_endpoint}, {"pubkey", deployment.hotswap_pubkey}});
  // json::array keeps the single address a one-element list, whatever nlohmann would make of the
  // nested braces.
  plugins.emplace(
      "updater", json{{"endpoints", json::array({deployment.update_manifest})}, {"pubkey", deployment.updater_pubkey}});
  return plugins;
}

// The record holds the version twice, as text in AppConfig and parsed in ProductInfo. Text that
// does not parse ends the program here, so the dereference at the end has a value.
SemanticVersion built_in_version() {
  auto version = parse_semantic_version(kVersion);
  if (!version) {  // the built-in text is fixed; this is a build fault
    std::fprintf(stderr, "velquor: built-in version %s: %s\n", kVersion, version.error().c_str());
    std::abort();
  }
  return *version;
}

}  // namespace

AppContext build_app_context(assets::EmbeddedAssetProvider provider, const Deployment& deployment) {
  AppConfig config{
      .product_name = kProductName,
      .version = kVersion,
      .identifier = kIdentifier,
      .asset_protocol_scope = {.allow = {"**/.velquor/attachments/**", "$APPCACHE/artifact-application-icons/**"},
                               .deny = {},
                               .require_literal_leading_dot = false},
      .asset_protocol_enabled = false,
      .build = {.development = platform::webview::kDevelopmentBuild,
                .dev_url = std::string(platform::webview::kDevServerOrigin),
                .external_binaries = {"morvanta"}},
      .plugins = plugin_settings(deployment),
  };
  ProductInfo info{
      .name = kProductName,
      .version = built_in_version(),
      .authors = {"Nesterad"},
      .description = "Velquor",
      .package_name = "velquor",
  };
  return AppContext{
      .config = std::move(config),
      .package_info = std::move(info),
      .default_window_icon = default_window_icon(),
      .asset_provider = provider,
      .access_authority = build_access_authority(deployment),
  };
}

AppContext build_app_context(assets::EmbeddedAssetProvider provider) {
  return build_app_context(provider, deployment());
}

}  // namespace velquor::context
