/*
 * Checks the application context that is built from the embedded assets and the built-in
 * deployment text. A fixture parses the deployment and builds the context anew for each test, and
 * the tests then look at different parts of that result. Plugin settings are compared as dumped
 * JSON, so the order of members counts too. Public keys are compared with the fixture key files
 * and tried out with libsodium, while the window icon is judged by its size and a few sample
 * pixels.
 */
#include "context/app_context.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/build_paths.hpp"

namespace velquor::context {
namespace {

using nlohmann::json;

// Reads in binary mode because the updater key is compared with its file byte for byte.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Decoded base64 is never longer than its text, so a buffer of the text's size is enough and is
// cut to the real length afterwards. No end pointer is passed, which makes libsodium fail when any
// part of the text is left undecoded.
std::vector<unsigned char> base64_decode(std::string_view text) {
  std::vector<unsigned char> out(text.size());
  std::size_t length = 0;
  EXPECT_EQ(sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(length);
  return out;
}

// A minisign key file has a comment line first and the base64 key on the second. For "c\nKEY\n"
// the start is 2 and the next line feed is at 5, giving three characters. Without a closing line
// feed, substr stops at the end of the text.
std::string second_line(const std::string& text) {
  const auto start = text.find('\n') + 1;
  return text.substr(start, text.find('\n', start) - start);
}

class AppContextTest : public ::testing::Test {
 protected:
  // Must stay declared before context: members are initialized in this order, and the context is
  // built from the deployment.
  Deployment deployment = *parse_deployment(builtin_deployment_text(), "built-in deployment");
  AppContext context = build_app_context(assets::embedded_provider(), deployment);
};

TEST_F(AppContextTest, Identity) {
  EXPECT_EQ(context.config.product_name, "Velquor");
  EXPECT_EQ(context.config.version, "0.11.1");
  EXPECT_EQ(context.config.identifier, "cn.velquor");
  // The patterns are compared as written, with $APPCACHE still unexpanded, and in this order.
  EXPECT_EQ(context.config.asset_protocol_scope.allow,
            (std::vector<std::string>{"**/.velquor/attachments/**", "$APPCACHE/artifact-application-icons/**"}));
  EXPECT_TRUE(context.config.asset_protocol_scope.deny.empty());
  EXPECT_FALSE(context.config.asset_protocol_scope.require_literal_leading_dot);
  EXPECT_FALSE(context.config.asset_protocol_enabled);
  EXPECT_EQ(context.config.build.external_binaries, std::vector<std::string>{"morvanta"});
  EXPECT_EQ(context.config.build.dev_url, "http://127.0.0.1:5173");

  const ProductInfo& info = context.package_info;
  EXPECT_EQ(info.name, "Velquor");
  // The three numbers must agree with the version text "0.11.1" checked above.
  EXPECT_EQ(info.version.major, 0u);
  EXPECT_EQ(info.version.minor, 11u);
  EXPECT_EQ(info.version.patch, 1u);
  EXPECT_TRUE(info.version.pre_release.empty());
  EXPECT_TRUE(info.version.build.empty());
  EXPECT_EQ(info.authors, std::vector<std::string>{"Nesterad"});
  EXPECT_EQ(info.description, "Velquor");
  EXPECT_EQ(info.package_name, "velquor");
}

TEST_F(AppContextTest, PluginSettingsHaveSortedMembers) {
  const auto& plugins = context.config.plugins;
  ASSERT_EQ(plugins.size(), 3u);
  EXPECT_EQ(plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["velquor"]}})");
  // Parsing and dumping the expected text puts its members into sorted order, so this comparison
  // alone does not depend on how the literal is written.
  EXPECT_EQ(plugins.at("hotswap").dump(),
            json::parse(R"({"channel":"prod","endpoint":")" + deployment.hotswap_endpoint + R"(","pubkey":")" +
                        deployment.hotswap_pubkey + R"("})")
                .dump());
  // Position 0 means the dump begins with this text, which pins the member order literally.
  EXPECT_EQ(plugins.at("hotswap").dump().find(R"({"channel":"prod","endpoint":)"), 0u);
  EXPECT_EQ(plugins.at("updater").dump(), R"({"endpoints":[")" + deployment.update_manifest + R"("],"pubkey":")" +
                                              deployment.updater_pubkey + R"("})");
  const std::string endpoint = plugins.at("hotswap").at("endpoint");
  EXPECT_TRUE(endpoint.starts_with("https://"));
  // The placeholder in braces must reach the plugin settings unfilled.
  EXPECT_TRUE(endpoint.ends_with("/api/updates/{{current_sequence}}"));
  const std::string manifest = plugins.at("updater").at("endpoints").at(0);
  EXPECT_TRUE(manifest.starts_with("https://"));
  EXPECT_TRUE(manifest.ends_with("/stable/latest.json"));
}

// The hotswap plugin holds just the base64 line of its key file, whereas the updater plugin holds
// the whole file, comment included, encoded in base64 once more.
TEST_F(AppContextTest, PublicKeysAreTheTestKeysInTheirTwoForms) {
  // libsodium has to be initialized before use; it returns 1 if that was already done, so only a
  // negative value is a failure.
  ASSERT_GE(sodium_init(), 0);
  const std::filesystem::path keys = std::filesystem::path(VELQUOR_SOURCE_DIR) / "tests/fixtures/minisign";
  const std::string hotswap_pub = read_text(keys / "hotswap.pub");
  const std::string updater_pub = read_text(keys / "updater.pub");

  const std::string hotswap = context.config.plugins.at("hotswap").at("pubkey");
  // 42 key bytes make 14 groups of three, and each group becomes four characters: 56.
  EXPECT_EQ(hotswap.size(), 56u);
  EXPECT_EQ(hotswap, second_line(hotswap_pub));

  const std::string updater = context.config.plugins.at("updater").at("pubkey");
  EXPECT_EQ(updater.size(), 152u);
  const auto file = base64_decode(updater);
  EXPECT_EQ(std::string(file.begin(), file.end()), updater_pub);
  EXPECT_TRUE(updater_pub.starts_with("untrusted comment: minisign public key "));

  // Each secret half signs what its public half verifies, and the key ids agree.
  for (const auto& name : {"hotswap", "updater"}) {
    const auto pub = base64_decode(second_line(read_text(keys / (std::string(name) + ".pub"))));
    const auto sec = base64_decode(second_line(read_text(keys / (std::string(name) + ".key"))));
    ASSERT_EQ(pub.size(), 42u);
    ASSERT_EQ(sec.size(), 158u);
    // Skips three 2-byte algorithm marks, a 32-byte salt and two 8-byte limits, 54 bytes in all.
    // Then follow the 8-byte key id, the 64-byte secret key and a 32-byte checksum, which adds up
    // to the 158 checked above.
    const unsigned char* keynum = sec.data() + 2 + 2 + 2 + 32 + 8 + 8;
    EXPECT_EQ(std::string(pub.begin(), pub.begin() + 2), "Ed");
    // The public half has its key id in bytes 2 to 9, after the mark "Ed".
    EXPECT_TRUE(std::equal(pub.begin() + 2, pub.begin() + 10, keynum)) << name;
    unsigned char signature[crypto_sign_BYTES];
    const std::string message = "interface bundle 42";
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         keynum + 8);
    // The 32-byte public key starts at byte 10, after the mark and the key id.
    EXPECT_EQ(crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()),
                                          message.size(), pub.data() + 10),
              0)
        << name;
  }
}

TEST_F(AppContextTest, WindowIconIsTheLogoInRgba) {
  const WindowIcon& icon = context.default_window_icon;
  EXPECT_EQ(icon.width, 256u);
  EXPECT_EQ(icon.height, 256u);
  // 256 * 256 pixels of 4 bytes each. This stops the test on a wrong size, since the pixel lookups
  // below would otherwise reach outside the data.
  ASSERT_EQ(icon.rgba.size(), 262'144u);
  // Rows are stored one after another: pixel (128, 20) starts at (20 * 256 + 128) * 4 = 20992.
  // Index 3 of the result is the alpha value.
  auto pixel = [&](int x, int y) { return icon.rgba.subspan(static_cast<std::size_t>((y * 256 + x) * 4), 4); };
  EXPECT_EQ(pixel(0, 0)[3], 0);  // outside the rounded square: transparent
  EXPECT_EQ(pixel(255, 255)[3], 0);
  const auto top = pixel(128, 20);  // the white square above the figure: rows run top to bottom
  EXPECT_EQ(top[0], 255);
  EXPECT_EQ(top[1], 255);
  EXPECT_EQ(top[2], 255);
  EXPECT_EQ(top[3], 255);
  const auto figure = pixel(150, 140);  // the box's right face: dark blue, opaque
  // Bounds instead of exact values: little red, and more blue than red.
  EXPECT_LT(figure[0], 100);
  EXPECT_GT(figure[2], figure[0]);
  EXPECT_EQ(figure[3], 255);
}

TEST_F(AppContextTest, TakesOverTheGivenAssetProvider) {
  // Compares addresses, so the context must refer to the embedded table itself; a copy with equal
  // content would fail.
  EXPECT_EQ(&context.asset_provider.table(), &assets::embedded_asset_table());
  EXPECT_TRUE(context.asset_provider.get_asset("/index.html").has_value());
}

}  // namespace
}  // namespace velquor::context
