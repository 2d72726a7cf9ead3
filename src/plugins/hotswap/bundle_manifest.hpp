#pragma once
// The manifest the hot-swap endpoint answers for a published bundle:
//   {"sequence", "version", "min_app_version", "url", "signature"}
// the signature being the bundle's minisign signature file (its text or its base64).
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace velquor::plugins::hotswap {

struct BundleManifest {
  std::uint64_t sequence = 0;
  std::string version;
  std::string min_app_version;
  std::string url;        // https only
  std::string signature;  // the signature file's text
};

Result<BundleManifest> parse_bundle_manifest(std::string_view body);

}  // namespace velquor::plugins::hotswap
