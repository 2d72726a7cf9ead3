#include "context/deployment.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace velquor::context {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

Deployment builtin() {
  auto d = parse_deployment(builtin_deployment_text(), "built-in deployment");
  EXPECT_TRUE(d) << d.error();
  return *d;
}

TEST(Deployment, BuiltInValuesPointAtTheStandInService) {
  const Deployment d = builtin();
  EXPECT_EQ(d.service_api_base, "https://127.0.0.1:3000/api");
  EXPECT_EQ(d.hotswap_endpoint, "https://127.0.0.1:3000/api/updates/{{current_sequence}}");
  EXPECT_EQ(d.update_manifest, "https://127.0.0.1:3000/stable/latest.json");
  EXPECT_EQ(d.captcha_frame_origin, "https://127.0.0.1:3000");
  EXPECT_EQ(d.payment_checkout_origin, "https://127.0.0.1:3000");
  for (const std::string* url : {&d.analytics_endpoint, &d.captcha_script_url, &d.captcha_frame_url, &d.product_site,
                                 &d.documentation_site, &d.static_files_base, &d.engine_product_site})
    EXPECT_TRUE(url->starts_with("https://127.0.0.1:3000/")) << *url;
  EXPECT_EQ(d.hotswap_pubkey.size(), 56u);
  EXPECT_EQ(d.updater_pubkey.size(), 152u);
  EXPECT_EQ(d.captcha_tenant_prefix.size(), 6u);
  EXPECT_EQ(d.captcha_scene_id.size(), 8u);
  EXPECT_FALSE(d.ca_bundle);
  EXPECT_EQ(d.title_sandbox_mode, "read-only");
  EXPECT_FALSE(d.leaf_certificate);
  // Hosts of the HTTP scope that this deployment has none of stay empty.
  for (const std::string* host : {&d.brand_ops_api_host, &d.brand_domain, &d.company_domain, &d.development_api_base})
    EXPECT_EQ(*host, "");
}

class DeploymentOverrideTest : public ::testing::Test {
 protected:
  testing::TempDir dir{"deployment"};
  fs::path write(const std::string& text) {
    const fs::path p = dir / "deployment.json";
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    return p;
  }
};

TEST_F(DeploymentOverrideTest, ValidFileReplacesOnlyItsMembers) {
  const Deployment base = builtin();
  const auto d = apply_deployment_override(base, write(R"({
    "service_api_base": "https://api.example.test/api",
    "captcha_frame_url": "https://captcha.example.test:8443/v3/frame.html",
    "ca_bundle": "/srv/standin/ca.pem",
    "leaf_certificate": "/srv/standin/leaf.pem",
    "brand_domain": "brand.example.test",
    "payment_checkout_origin": "https://pay.example.test:8443",
    "title_sandbox_mode": "workspace-write"
  })"));
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->service_api_base, "https://api.example.test/api");
  EXPECT_EQ(d->brand_domain, "brand.example.test");
  EXPECT_EQ(d->payment_checkout_origin, "https://pay.example.test:8443");
  EXPECT_EQ(d->title_sandbox_mode, "workspace-write");
  EXPECT_EQ(d->company_domain, "");
  EXPECT_EQ(d->captcha_frame_origin, "https://captcha.example.test:8443");
  EXPECT_EQ(d->captcha_script_url, base.captcha_script_url);
  EXPECT_EQ(d->ca_bundle, fs::path("/srv/standin/ca.pem"));
  EXPECT_EQ(d->leaf_certificate, fs::path("/srv/standin/leaf.pem"));
  EXPECT_EQ(d->update_manifest, base.update_manifest);
  EXPECT_EQ(d->hotswap_pubkey, base.hotswap_pubkey);

  const auto cleared = apply_deployment_override(*d, write(R"({"ca_bundle": null})"));
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_FALSE(cleared->ca_bundle);
}

TEST_F(DeploymentOverrideTest, RefusesBadFilesWithTheKeyNamed) {
  const Deployment base = builtin();
  struct Case {
    std::string text;
    std::string error_part;
  };
  const Case cases[] = {
      {R"({"servce_api_base": "https://x.test/api"})", "unknown key `servce_api_base`"},
      {R"({"service_api_base": "http://127.0.0.1:3000/api"})", "`service_api_base` must be an https URL"},
      {R"({"service_api_base": "http://api.example.test/api"})", "`service_api_base` must be an https URL"},
      {R"({"update_manifest": "ftp://x.test/latest.json"})", "`update_manifest` must be an https URL"},
      {R"({"product_site": "HTTPS://x.test/"})", "`product_site` must be an https URL"},
      {R"({"product_site": "https:///path"})", "`product_site` must be an https URL"},
      {R"({"product_site": "https://exa mple.test/"})", "`product_site` must be an https URL"},
      {R"({"product_site": "https://user@x.test/"})", "`product_site` must not carry a user name"},
      {R"({"hotswap_endpoint": "https://x.test/api/updates/latest"})", "`hotswap_endpoint` must contain"},
      {R"({"crash_report_dsn": "https://ABCDEF0123456789ABCDEF0123456789@x.test/3"})", "`crash_report_dsn` must carry"},
      {R"({"analytics_site_domain": "https://x.test"})", "`analytics_site_domain` must be a host name"},
      {R"({"captcha_tenant_prefix": "abcde"})", "`captcha_tenant_prefix` must be 6"},
      {R"({"captcha_scene_id": "abc defg"})", "`captcha_scene_id` must be 8"},
      {R"({"hotswap_pubkey": "RWQ="})", "`hotswap_pubkey` is set when the program is built"},
      {R"({"updater_pubkey": ")" + base.updater_pubkey + R"("})", "`updater_pubkey` is set when the program is built"},
      {R"({"brand_domain": "*.brand.test"})", "`brand_domain` must be empty or a host name"},
      {R"({"company_domain": "company.test/**"})", "`company_domain` must be empty or a host name"},
      {R"({"brand_ops_api_host": "https://ops.brand.test"})", "`brand_ops_api_host` must be empty or a host name"},
      {R"({"brand_ops_api_host": "ops.brand.test:8443"})", "`brand_ops_api_host` must be empty or a host name"},
      {R"({"company_domain": "-x.test"})", "`company_domain` must be empty or a host name"},
      {R"({"development_api_base": "http://dev.test/api"})", "`development_api_base` must be an https URL"},
      {R"({"payment_checkout_origin": "https://pay.test/checkout"})",
       "`payment_checkout_origin` must be an https origin"},
      {R"({"payment_checkout_origin": "https://pay.test/"})", "`payment_checkout_origin` must be an https origin"},
      {R"({"payment_checkout_origin": "http://pay.test"})", "`payment_checkout_origin` must be an https origin"},
      {R"({"payment_checkout_origin": "https://user@pay.test"})", "`payment_checkout_origin` must be an https origin"},
      {R"({"title_sandbox_mode": "Read Only"})", "`title_sandbox_mode` must be a sandbox mode name"},
      {R"({"title_sandbox_mode": ""})", "`title_sandbox_mode` must be a sandbox mode name"},
      {R"({"ca_bundle": "certs/ca.pem"})", "`ca_bundle` must be an absolute path"},
      {R"({"ca_bundle": 5})", "`ca_bundle` must be a path or null"},
      {R"({"service_api_base": 42})", "`service_api_base` must be a string"},
      {R"({"product_site": "https://a.test/", "product_site": "https://b.test/"})", "repeats the key `product_site`"},
      {R"(["https://x.test"])", "must hold a JSON object"},
      {R"({"service_api_base": )", "is not valid JSON"},
  };
  for (const Case& c : cases) {
    const fs::path file = write(c.text);
    const auto d = apply_deployment_override(base, file);
    ASSERT_FALSE(d) << c.text;
    EXPECT_NE(d.error().find(c.error_part), std::string::npos) << c.text << " -> " << d.error();
    EXPECT_NE(d.error().find(file.string()), std::string::npos) << d.error();
  }
  const auto missing = apply_deployment_override(base, dir / "absent.json");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot read"), std::string::npos) << missing.error();
}

TEST_F(DeploymentOverrideTest, EnvironmentNamesTheFileAndTheCaBundle) {
  const fs::path file = write(R"({"service_api_base": "https://api.example.test/api"})");
  {
    testing::ScopedEnv deployment("VELQUOR_DEPLOYMENT", file.c_str());
    testing::ScopedEnv ca("VELQUOR_CA_BUNDLE", "/etc/velquor/ca.pem");
    const auto d = load_deployment_from_environment();
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->service_api_base, "https://api.example.test/api");
    EXPECT_EQ(d->ca_bundle, fs::path("/etc/velquor/ca.pem"));
  }
  {
    testing::ScopedEnv deployment("VELQUOR_DEPLOYMENT", write(R"({"nope": 1})").c_str());
    EXPECT_FALSE(load_deployment_from_environment());
  }
  {
    testing::ScopedEnv deployment("VELQUOR_DEPLOYMENT", nullptr);
    testing::ScopedEnv ca("VELQUOR_CA_BUNDLE", "relative/ca.pem");
    EXPECT_FALSE(load_deployment_from_environment());
  }
  testing::ScopedEnv deployment("VELQUOR_DEPLOYMENT", nullptr);
  testing::ScopedEnv ca("VELQUOR_CA_BUNDLE", nullptr);
  const auto d = load_deployment_from_environment();
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->service_api_base, builtin().service_api_base);
}

TEST(Deployment, BuiltInTextMustBeComplete) {
  json text = json::parse(builtin_deployment_text());
  text.erase("crash_report_dsn");
  const auto d = parse_deployment(text.dump(), "test deployment");
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().find("missing key `crash_report_dsn`"), std::string::npos) << d.error();
}

TEST(Deployment, PageReceivesOnlyWhatItUses) {
  const Deployment d = builtin();
  const json page = json::parse(page_deployment_json(d));
  std::set<std::string> keys;
  for (const auto& [key, value] : page.items()) {
    keys.insert(key);
    EXPECT_TRUE(value.is_string()) << key;
  }
  EXPECT_EQ(keys, (std::set<std::string>{"analytics_endpoint", "analytics_site_domain", "captcha_scene_id",
                                         "captcha_frame_url", "captcha_script_url", "captcha_tenant_prefix",
                                         "documentation_site", "payment_checkout_origin", "product_site",
                                         "service_api_base", "static_files_base"}));
  EXPECT_EQ(page["service_api_base"], d.service_api_base);
}

}  // namespace
}  // namespace velquor::context
