/*
 * Turns the body of a hot-swap answer into a BundleManifest, or into an error text that names the
 * first member found missing or of the wrong type.
 */
#include "plugins/hotswap/bundle_manifest.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/minisign.hpp"

namespace velquor::plugins::hotswap {

Result<BundleManifest> parse_bundle_manifest(std::string_view body) {
  const auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected(std::string("the bundle manifest is not JSON"));
  BundleManifest m;
  auto text = [&](const char* name, std::string& out) -> Result<void> {
    if (!doc.contains(name) || !doc.at(name).is_string())
      return std::unexpected(fmt::format("the bundle manifest lacks `{}`", name));
    out = doc.at(name).get<std::string>();
    return {};
  };
  // The unsigned test turns away -1, 3.0 and "3", so the get below can neither wrap nor round.
  if (!doc.contains("sequence") || !doc.at("sequence").is_number_unsigned())
    return std::unexpected(std::string("the bundle manifest lacks `sequence`"));
  m.sequence = doc.at("sequence").get<std::uint64_t>();
  TRY(text("version", m.version));
  TRY(text("min_app_version", m.min_app_version));
  TRY(text("url", m.url));
  TRY(text("signature", m.signature));
  if (!m.url.starts_with("https://")) return std::unexpected(std::string("the bundle address must be https"));
  // Brought to one form here, because apply_checked hands the member straight to parse_signature.
  m.signature = utils::minisign::signature_file_text(m.signature);
  return m;
}

}  // namespace velquor::plugins::hotswap
