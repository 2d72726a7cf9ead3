/*
 * Turns a manifest's JSON text into an offer for this platform, with three outcomes: an error, no
 * offer, or a filled offer. The version is compared first, and the package details are read only
 * for a newer one.
 */
#include "plugins/updater/update_manifest.hpp"

#include <fmt/format.h>

#include "context/semantic_version.hpp"
#include "utils/minisign.hpp"

namespace velquor::plugins::updater {
namespace {

using nlohmann::json;

// Compares by semantic precedence, not as text: 1.10.0 is newer than 1.9.0. Equal versions, or one
// that does not parse, count as not newer.
bool newer(const std::string& candidate, std::string_view running) {
  const auto a = context::parse_semantic_version(candidate);
  const auto b = context::parse_semantic_version(running);
  return a && b && context::compare_precedence(*a, *b) > 0;
}

bool has_text(const json& object, const char* key) {
  return object.is_object() && object.contains(key) && object.at(key).is_string();
}

}  // namespace

Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view body, std::string_view running_version) {
  json manifest = json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !has_text(manifest, "version"))
    return std::unexpected(std::string("the update manifest is not valid"));
  const std::string version = manifest.at("version").get<std::string>();
  // Success without an offer. Since this comes before the platform check, an old manifest lacking
  // this platform's package is no error.
  if (!newer(version, running_version)) return std::nullopt;
  // Points into the manifest, so the offer's texts must be copied out before the manifest is moved
  // at the end.
  const json* platform = nullptr;
  if (manifest.contains("platforms") && manifest.at("platforms").is_object() &&
      manifest.at("platforms").contains(kPlatform))
    platform = &manifest.at("platforms").at(kPlatform);
  if (!platform || !has_text(*platform, "url") || !has_text(*platform, "signature"))
    return std::unexpected(fmt::format("the update manifest has no {} package", kPlatform));
  UpdateOffer offer{.version = version,
                    .url = platform->at("url").get<std::string>(),
                    .signature = utils::minisign::signature_file_text(platform->at("signature").get<std::string>()),
                    .manifest = {}};
  // Refused here, before the address is handed to anyone for downloading.
  if (!offer.url.starts_with("https://")) return std::unexpected(std::string("the update address must be https"));
  offer.manifest = std::move(manifest);
  return offer;
}

}  // namespace velquor::plugins::updater
