/*
 * Sets up everything a hot swap test needs: an embedded page to fall back on, a temporary root
 * directory, and an in-memory endpoint offering signed bundles. A test publishes a bundle or
 * registers that there is nothing newer, starts a Hotswap on the fixture's options, and reads the
 * served page to see which source it came from. Bundle pages carry their sequence number, so their
 * text identifies them.
 */
#pragma once
// A hot swap over a fake embedded page and a fake endpoint that publishes signed bundles.
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "plugins/hotswap/hotswap.hpp"
#include "support/temp_dir.hpp"
#include "support/update_packages.hpp"

namespace velquor::plugins::hotswap {

class EmbeddedPage final : public assets::AssetSource {
 public:
  std::optional<std::vector<std::uint8_t>> get_asset(std::string_view path) const override {
    if (path != "/index.html") return std::nullopt;
    const std::string text = "embedded page";
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }
};

inline std::string text_of(const std::optional<std::vector<std::uint8_t>>& bytes) {
  // Keeps a missing asset apart from one that exists but is empty.
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

class HotswapFixture {
 public:
  // The fake looks up complete URLs, so the answers below are registered under the expanded form,
  // with the sequence filled in and "?channel=prod" appended. A change here or to the channel must
  // be made there too.
  static constexpr const char* kEndpoint = "https://ota.test/api/updates/{{current_sequence}}";

  testing::TempDir dir{"hotswap"};
  std::shared_ptr<testing::FakeUpdateHttp> http = std::make_shared<testing::FakeUpdateHttp>();
  EmbeddedPage embedded;
  std::uint64_t embedded_sequence = 1;
  std::string app_version = "0.11.1";

  std::filesystem::path root() const { return dir / "hotswap"; }

  // Publishes bundle `sequence` as the answer to a check from `from`; `entries` replace
  // the default files; `key` signs it.
  void publish(std::uint64_t from, std::uint64_t sequence, std::string min_app = "0.11.0",
               std::vector<testing::ZipEntry> extra = {}, const std::string& key = "hotswap", bool with_info = true) {
    const auto zip = dir / fmt::format("bundle-{}.zip", sequence);
    std::vector<testing::ZipEntry> entries = {
        {"index.html", fmt::format("bundle {} page", sequence)},
        {"assets/app.js", "console.log(1)"},
    };
    // Leaving this out gives an archive without bundle.json, while the manifest still states the
    // sequence and versions. For sequence 5 the text is
    // {"sequence":5,"version":"0.11.5","min_app_version":"0.11.0"} by default.
    if (with_info)
      entries.push_back({"bundle.json", fmt::format(R"({{"sequence":{},"version":"0.11.{}","min_app_version":"{}"}})",
                                                    sequence, sequence, min_app)});
    // Extra entries are added after the defaults. libzip refuses a file name that the archive
    // already has, so write_zip throws on a duplicate.
    entries.insert(entries.end(), extra.begin(), extra.end());
    testing::write_zip(zip, entries);
    // The finished archive is read back, so the bytes offered for download are the same ones that
    // sign_file signs.
    std::ifstream in(zip, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string url = fmt::format("https://ota.test/bundles/{}.zip", sequence);
    http->files[url] = bytes;
    nlohmann::json manifest = {{"sequence", sequence},
                               {"version", fmt::format("0.11.{}", sequence)},
                               {"min_app_version", min_app},
                               {"url", url},
                               {"signature", testing::sign_file(key, zip)}};
    http->answers[fmt::format("https://ota.test/api/updates/{}?channel=prod", from)] = {200, manifest.dump()};
  }

  void nothing_newer(std::uint64_t from) {
    http->answers[fmt::format("https://ota.test/api/updates/{}?channel=prod", from)] = {204, ""};
  }

  // Takes the current app_version and embedded_sequence, so a test must change them before calling
  // start. The HTTP double is shared, so bundles can still be published afterwards.
  HotswapOptions options(std::function<void(std::string_view)> observe = {}) {
    return HotswapOptions{.root = root(),
                          .app_version = app_version,
                          .embedded_sequence = embedded_sequence,
                          .channel = "prod",
                          .endpoint = kEndpoint,
                          .public_key = testing::test_public_key("hotswap"),
                          .http = http,
                          .observe = std::move(observe)};
  }

  std::unique_ptr<Hotswap> start(std::function<void(std::string_view)> observe = {}) {
    auto h = Hotswap::init(options(std::move(observe)), embedded);
    // A failed start becomes an exception, so tests need not check the result. Starting again on
    // one fixture uses the same root directory, as a restarted program would.
    if (!h) throw std::runtime_error(h.error());
    return std::move(*h);
  }

  static std::string page(const Hotswap& h) { return text_of(h.source().get_asset("/index.html")); }
};

}  // namespace velquor::plugins::hotswap
