#pragma once
// The update manifest the update endpoint answers:
//   {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url", "signature"}}}
// the signature being the package's minisign signature file (its text or its base64).
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"

namespace velquor::plugins::updater {

inline constexpr const char* kPlatform = "linux-x86_64";

// An update this program should take: a newer version with a package for this platform.
struct UpdateOffer {
  std::string version;
  std::string url;        // https only
  std::string signature;  // the signature file's text
  nlohmann::json manifest;
};

// None when the manifest's version is not newer than `running_version`; an error when the
// manifest is not valid, lacks this platform's package or points it elsewhere than https.
Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view body, std::string_view running_version);

}  // namespace velquor::plugins::updater
