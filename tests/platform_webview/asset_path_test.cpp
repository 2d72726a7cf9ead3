/*
 * Checks the two pure string steps in serving a bundled asset: asset_key_for_path turns a raw
 * request path into a table key or a refusal, and mime_type_for_path picks the content type from a
 * path. Both tests are tables, and no file is opened.
 */
#include "platform/webview/asset_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velquor::platform::webview {
namespace {

TEST(AssetPath, DecodesOnceAndRefusesEscapesFromTheAssetTable) {
  struct Case {
    std::string raw;
    std::optional<std::string> key;  // none: refused
    // Rows without a third value expect Forbidden; the field is not looked at when a key is given.
    PathRefusal refusal = PathRefusal::Forbidden;
  };
  // Refusal is judged on the decoded text: "/%2E%2e%2Fsecret" becomes "/../secret" and "/a%5cb.js"
  // gets a backslash. A percent sign without two hex digits after it is BadEncoding instead. The
  // empty path and "/" both mean the index page.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-3f2a.js", "/assets/index-3f2a.js"},
      {"/assets/%E5%AD%97%E4%BD%93.woff2", "/assets/\xE5\xAD\x97\xE4\xBD\x93.woff2"},
      {"/a%20b.png", "/a b.png"},
      // Decoded exactly once: a double-encoded dot segment stays a plain (missing) name.
      {"/%252e%252e/secret", "/%2e%2e/secret"},
      // Single dots and doubled slashes are not normalised; they simply miss.
      {"/./index.html", "/./index.html"},
      {"//index.html", "//index.html"},
      {"/..", std::nullopt},
      {"/../etc/passwd", std::nullopt},
      {"/assets/../index.html", std::nullopt},
      {"/%2e%2e/secret", std::nullopt},
      {"/%2E%2e%2Fsecret", std::nullopt},
      {"/a/..%2f..%2fetc", std::nullopt},
      {"/a%5cb.js", std::nullopt},
      {"/a\\b.js", std::nullopt},
      {"/a%00.html", std::nullopt},
      {"/a%zz", std::nullopt, PathRefusal::BadEncoding},
      {"/a%4", std::nullopt, PathRefusal::BadEncoding},
      {"/a%", std::nullopt, PathRefusal::BadEncoding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    auto key = asset_key_for_path(c.raw);
    if (c.key) {
      ASSERT_TRUE(key.has_value());
      EXPECT_EQ(*key, *c.key);
    } else {
      ASSERT_FALSE(key.has_value());
      EXPECT_EQ(key.error(), c.refusal);
    }
  }
  // Names that merely contain two dots are files, not parent segments.
  EXPECT_EQ(asset_key_for_path("/assets/app..js").value(), "/assets/app..js");
  // Three dots form an ordinary name; only a segment of exactly two is a parent.
  EXPECT_EQ(asset_key_for_path("/...").value(), "/...");
}

TEST(AssetPath, ContentTypeByExtension) {
  // The last extension of the final segment decides, in either case: "LOGO.PNG" is a PNG, while
  // the dot in "/assets.js/readme" belongs to a folder. "/.js" is a name without an extension, and
  // unknown ones fall back to octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-3f2a.js", "text/javascript"},
      {"/assets/pdf.worker.min.mjs", "text/javascript"},
      {"/assets/index.css", "text/css"},
      {"/assets/font-400.woff2", "font/woff2"},
      {"/favicon-32x32.png", "image/png"},
      {"/assets/LOGO.PNG", "image/png"},
      {"/assets/folder.svg", "image/svg+xml"},
      {"/manifest.json", "application/json"},
      {"/assets/wasm_bg-1a2b.wasm", "application/wasm"},
      {"/cmaps/UniGB-UCS2-H.bcmap", "application/octet-stream"},
      {"/standard_fonts/FoxitSans.pfb", "application/octet-stream"},
      {"/cmaps/LICENSE", "application/octet-stream"},
      {"/assets.js/readme", "application/octet-stream"},
      {"/.js", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for_path(path), type) << path;
}

}  // namespace
}  // namespace velquor::platform::webview
