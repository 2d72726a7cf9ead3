#pragma once
// The asset scheme: local files for the page (attachment thumbnails, cached application
// icons, files the user picked), within the asset scope (asset_scope.hpp).
//
// Address form: asset://localhost/<the absolute path, percent-encoded as one component>,
// for example asset://localhost/%2Fhome%2Fu%2Fw%2F.velquor%2Fattachments%2Fa.png.
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "platform/webview/asset_scope.hpp"
#include "platform/webview/scheme_response.hpp"

namespace velquor::platform::webview {

inline constexpr std::string_view kAssetScheme = "asset";

// The local path an asset address names (decoded once); none when the address is not of
// the asset scheme's one host or its escapes are malformed.
std::optional<std::string> asset_path_from_uri(std::string_view uri);

// The answer for an asset address: the file as a stream, or 400 (bad address or path),
// 403 (outside the scope, not a regular file) or 404 (missing). Runs on a worker thread.
SchemeResponse asset_response(const AssetScope& scope, std::string_view uri);

// Registers the asset scheme on a web context, answering from `scope` (which must outlive
// the context).
void register_asset_scheme(WebKitWebContext* context, const AssetScope* scope);

}  // namespace velquor::platform::webview
