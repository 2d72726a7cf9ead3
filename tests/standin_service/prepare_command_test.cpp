// The preparation command end to end, as the page drives it: the catalogue fetched from
// the stand-in service and mapped the way the page maps it, handed to
// morvanta_prepare_expert_skills through the real router, and the packages downloaded from
// the service over HTTPS with its authority trusted through VELQUOR_CA_BUNDLE.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "morvanta/pipe_engine.hpp"
#include "standin_service/service_process.hpp"
#include "support/fake_app.hpp"
#include "support/page_call.hpp"
#include "support/temp_dir.hpp"
#include "velquor_config/paths.hpp"

namespace velquor::testing {
namespace {

using nlohmann::json;

StandinService* g_service = nullptr;

// Starts the service before any test, and names its CA file for the program's deployment
// before the program reads it.
class ServiceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_service = new StandinService();
    ::setenv("VELQUOR_CA_BUNDLE", g_service->ca_file().c_str(), 1);
  }
  void TearDown() override {
    delete g_service;
    g_service = nullptr;
  }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ServiceEnvironment);

// The page's mapping of the service's entries to the program's Expert records.
json fetch_catalogue() {
  const std::string bearer = g_service->bearer_header();
  auto answer = g_service->request("GET", "/api/experts", "", {bearer});
  EXPECT_EQ(answer.status, 200) << answer.body;
  const auto body = json::parse(answer.body);
  json experts = json::array();
  for (const auto& e : body.value("experts", json::array())) {
    json prompts = json::array();
    for (std::size_t i = 0; i < e["prompt_examples"].size(); ++i) {
      prompts.push_back({{"id", "prompt-" + std::to_string(i)}, {"text", e["prompt_examples"][i]}});
    }
    experts.push_back({{"id", e["name"]},
                       {"name", e["display_name"]},
                       {"version", e["version"]},
                       {"icon_url", e["icon_url"]},
                       {"description", e["description"]},
                       {"role_instructions", e["role_instructions"]},
                       {"tags", e["tags"]},
                       {"example_prompts", prompts},
                       {"skill_package_urls", e["skill_package_urls"]},
                       {"page_only", true}});
  }
  return experts;
}

// The prepared form: what the program answers for a list it installed.
json prepared(json experts) {
  for (auto& e : experts) {
    e.erase("page_only");
    e["model"] = nullptr;
  }
  return experts;
}

class PrepareCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { g_service->reset(); }
  PageAnswer prepare(const json& experts) {
    return page_call(app_, "morvanta_prepare_expert_skills", {{"experts", experts}});
  }
  std::filesystem::path skills_dir() const { return *velquor_config::engine_home_dir() / "skills"; }

  TempDir tmp_;
  FakeApp app_{make_states(tmp_.path())};
};

TEST_F(PrepareCommandTest, PreparesFromTheServiceAndDownloadsNothingTheSecondTime) {
  const json base = fetch_catalogue();
  auto first = prepare(base);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.value, prepared(base));
  EXPECT_EQ(g_service->package_requests().size(), 4u);
  for (const auto* skill : {"pdf", "xlsx", "pptx"})
    EXPECT_TRUE(std::filesystem::exists(skills_dir() / skill / "SKILL.md"));
  ASSERT_TRUE(app_.states().skills->lock()->has_value());

  g_service->reset();
  auto again = prepare(base);
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.value, first.value);
  EXPECT_TRUE(g_service->package_requests().empty());

  // One expert changed: only its packages are fetched.
  g_service->scenario("bump");
  const json bumped = fetch_catalogue();
  g_service->reset();
  auto update = prepare(bumped);
  ASSERT_TRUE(update.ok) << update.error;
  EXPECT_EQ(g_service->package_requests(), (std::vector<std::string>{"/skills/2/xlsx.zip", "/skills/1/pdf.zip"}));
  EXPECT_TRUE(std::filesystem::exists(skills_dir() / "xlsx/reference/pivots.md"));

  // No catalogue (the page's fetch failed): the installed one, without a download.
  g_service->reset();
  auto fallback = page_call(app_, "morvanta_prepare_expert_skills", {{"experts", nullptr}});
  ASSERT_TRUE(fallback.ok) << fallback.error;
  EXPECT_EQ(fallback.value, prepared(bumped));
  EXPECT_TRUE(g_service->package_requests().empty());

  // A catalogue whose experts ship different Skills of one name: the installed one stays.
  g_service->scenario("conflict");
  auto conflicting = prepare(fetch_catalogue());
  ASSERT_TRUE(conflicting.ok) << conflicting.error;
  EXPECT_EQ(conflicting.value, prepared(bumped));
}

TEST_F(PrepareCommandTest, RefusesWhileAnEngineRunsAndRejectsBadArguments) {
  morvanta::testing::PipeEngine engine;  // an engine that runs
  *app_.states().morvanta->client->lock() = engine.client;
  auto refused = prepare(fetch_catalogue());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Stop Morvanta before updating shared expert Skills");
  EXPECT_TRUE(g_service->package_requests().empty());
  app_.states().morvanta->client->lock()->reset();

  auto bad = page_call(app_, "morvanta_prepare_expert_skills", {{"experts", "all"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error,
            "invalid args `experts` for command `morvanta_prepare_expert_skills`: invalid type: string "
            "\"all\", expected a sequence");
}

}  // namespace
}  // namespace velquor::testing
