// The stand-in web service: its own certificate authority, the expert catalogue in the
// service's shape, the skill packages it builds, the fault routes, and the answers that are not
// the service's (injected answers, the service away, an untrusted certificate).
#include "standin_service/service_process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <thread>

#include "expert_skills/archive.hpp"
#include "support/temp_dir.hpp"

namespace velquor::testing {
namespace {

using nlohmann::json;

// Adds nothing to the shared suite but a name for the tests. They share one service process, and
// the reset before each test undoes what an earlier one left behind, such as the "broken"
// catalogue with which ScenariosChangeTheCatalogue ends.
class ServiceTest : public StandinServiceSuite {};

TEST_F(ServiceTest, ServesOverTlsWithItsOwnAuthorityForBothLoopbackNames) {
  EXPECT_TRUE(std::regex_match(service_->origin(), std::regex("https://127\\.0\\.0\\.1:[0-9]+")));
  EXPECT_EQ(service_->request("GET", "/skills/1/pdf.zip").status, 200);
  // An absolute address is used by request() as it stands, in place of origin() plus path. The
  // host check stays on, so the certificate has to be valid for the name localhost as well as for
  // 127.0.0.1.
  const std::string localhost = "https://localhost:" + std::to_string(service_->port()) + "/skills/1/pdf.zip";
  EXPECT_EQ(service_->request("GET", localhost).status, 200);
  // Without the service's CA the certificate is not trusted.
  auto untrusted = service_->request("GET", "/skills/1/pdf.zip", "", {}, /*trust_ca=*/false);
  // Status 0 is how request() reports that libcurl got no complete answer: the status is read only
  // after a successful transfer, and the body then holds libcurl's error text.
  EXPECT_EQ(untrusted.status, 0);
  // The private keys are readable by their owner only.
  for (const auto* key : {"ca.key", "leaf.key"}) {
    const auto perms = std::filesystem::status(service_->state_dir() / key).permissions();
    // The mask keeps the group and other bits only. Mode 0600 leaves nothing, while 0640 would
    // leave 040 and fail.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
  }
}

TEST_F(ServiceTest, ASecondStartReusesItsAuthority) {
  // Reads in binary, so that the files are compared byte for byte.
  const auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // A second service on the same state folder keeps the first one's CA and certificate.
  const std::string before = service_->request("GET", "/skills/1/pdf.zip").body;
  const std::string ca = read(service_->ca_file());
  const std::string leaf = read(service_->state_dir() / "leaf.crt");
  // Runs beside the first service, on a free port of its own and with its own ready file and log;
  // only the state folder is shared. The folder belongs to the suite's service, which outlives
  // this object, and the second process is stopped when the test ends.
  StandinService other(service_->state_dir());
  EXPECT_EQ(other.ca_file(), service_->ca_file());
  EXPECT_EQ(read(other.ca_file()), ca);
  EXPECT_EQ(read(other.state_dir() / "leaf.crt"), leaf);
  // Equal bytes, not just equal contents: anything that varies between two builds of the archive,
  // such as a time stamp, would fail here.
  EXPECT_EQ(other.request("GET", "/skills/1/pdf.zip").body, before) << "packages are built the same way";
}

TEST_F(ServiceTest, TheCatalogueNeedsABearerAndHasTheServiceShape) {
  auto refused = service_->request("GET", "/api/experts");
  EXPECT_EQ(refused.status, 401);
  EXPECT_TRUE(json::parse(refused.body)["error"]["message"].is_string());

  auto answer = service_->request("GET", "/api/experts", "", {service_->bearer_header()});
  ASSERT_EQ(answer.status, 200);
  const json experts = json::parse(answer.body)["experts"];
  ASSERT_EQ(experts.size(), 3u);
  for (const auto& e : experts) {
    // The JSON parser stores whole numbers without a sign as unsigned, so -1, 1.0 and "1" would
    // all fail.
    EXPECT_TRUE(e["id"].is_number_unsigned());
    // One to 64 characters: a lower-case letter or digit first, then up to 63 more that may also
    // be hyphens.
    EXPECT_TRUE(std::regex_match(e["name"].get<std::string>(), std::regex("[a-z0-9][a-z0-9-]{0,63}")));
    for (const auto* key : {"version", "display_name", "description", "role_instructions", "icon_url"}) {
      EXPECT_TRUE(e[key].is_string()) << key;
    }
    EXPECT_TRUE(e["tags"].is_array());
    EXPECT_TRUE(e["prompt_examples"].is_array());
    // The addresses are absolute and carry the port of this run, so a program that follows them
    // comes back to this service.
    for (const auto& url : e["skill_package_urls"]) {
      EXPECT_TRUE(url.get<std::string>().starts_with(service_->origin() + "/skills/")) << url;
    }
  }
}

TEST_F(ServiceTest, ExpertIconsAreServedForTheExpertsThatHaveOne) {
  auto answer = service_->request("GET", "/api/experts", "", {service_->bearer_header()});
  std::map<std::string, std::string> icons;
  // Kept in a variable because the loop runs over a part of it. Before C++23, a range-for over a
  // member of a temporary would read a destroyed object.
  const json body = json::parse(answer.body);
  for (const auto& e : body["experts"]) icons[e["name"].get<std::string>()] = e["icon_url"].get<std::string>();
  // An expert without a picture still has the key, with an empty string as its value.
  EXPECT_EQ(icons["pdf-assistant"], "");
  EXPECT_EQ(icons["ppt-designer"], service_->origin() + "/experts/icons/ppt-designer.png");
  auto icon = service_->request("GET", icons["ppt-designer"]);
  EXPECT_EQ(icon.status, 200);
  // The escape ends after 89, since P is no hex digit, so four bytes are compared.
  EXPECT_TRUE(icon.body.starts_with("\x89PNG")) << icon.body.size();
  // In turn: an expert without an icon, an ending that is not served, and an escaped slash.
  // Decoded, the last would climb out of the folder and back to a name that exists, so it must not
  // be resolved.
  for (const auto* path : {"/experts/icons/pdf-assistant.png", "/experts/icons/ppt-designer.svg",
                           "/experts/icons/..%2Fppt-designer.png"}) {
    EXPECT_EQ(service_->request("GET", path).status, 404) << path;
  }
}

TEST_F(ServiceTest, TheStaticHostServesItsQrPicturesAndNothingElse) {
  for (const auto* name : {"velquor_qrcode.png", "velquor_official_qrcode.png"}) {
    auto picture = service_->request("GET", std::string("/static/common/assets/images/") + name);
    EXPECT_EQ(picture.status, 200) << name;
    EXPECT_TRUE(picture.body.starts_with("\x89PNG")) << name;
    EXPECT_GT(picture.body.size(), 200u) << "a real code, not a placeholder: " << name;
  }
  // "constructor" is a property that plain JavaScript objects inherit, so a bare lookup by name in
  // such an object would find something for it. It must be a 404 like any other unknown picture.
  for (const auto* path : {"/static/common/assets/images/other.png", "/static/common/assets/images/constructor",
                           "/static/common/assets/images/..%2Fvelquor_qrcode.png"}) {
    EXPECT_EQ(service_->request("GET", path).status, 404) << path;
  }
}

TEST_F(ServiceTest, TheExpertFeatureConfirmationIsRememberedForLaterSignIns) {
  const std::string phone = "13700137000";
  EXPECT_EQ(service_->request("POST", "/api/users/expert-feature-confirmation").status, 401);
  // The token answer carries the flag, so signing the same number in again is how this test reads
  // what the service has stored.
  EXPECT_EQ(service_->issue_tokens(phone)["expert_feature_confirmed"], false);
  const std::string bearer = service_->bearer_header(phone);

  // The knob makes the service refuse, and the refusal changes nothing.
  ASSERT_EQ(service_->post_json("/__control/expert-confirmation", {{"confirmed", false}}).status, 200);
  auto refused = service_->request("POST", "/api/users/expert-feature-confirmation", "", {bearer});
  // A refusal is a normal 200 answer with confirmed set to false, so a caller has to read the body
  // and not just the status.
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(json::parse(refused.body)["confirmed"], false);
  EXPECT_EQ(service_->issue_tokens(phone)["expert_feature_confirmed"], false);
  // The knob takes a boolean only; a string is turned down.
  EXPECT_EQ(service_->post_json("/__control/expert-confirmation", {{"confirmed", "yes"}}).status, 400);

  // The reset also puts the knob back: the confirmation below succeeds without setting it to true.
  // A new bearer is fetched after the reset instead of using the earlier one.
  service_->reset();
  EXPECT_EQ(service_->issue_tokens(phone)["expert_feature_confirmed"], false);
  auto confirmed =
      service_->request("POST", "/api/users/expert-feature-confirmation", "", {service_->bearer_header(phone)});
  EXPECT_EQ(confirmed.status, 200);
  EXPECT_EQ(json::parse(confirmed.body)["confirmed"], true);
  EXPECT_EQ(service_->issue_tokens(phone)["expert_feature_confirmed"], true);
}

TEST_F(ServiceTest, ScenariosChangeTheCatalogue) {
  const std::string bearer = service_->bearer_header();
  // Lists the catalogue as "name@version" in the order served, so the comparisons below check the
  // order too.
  const auto names = [&] {
    std::vector<std::string> out;
    auto body = json::parse(service_->request("GET", "/api/experts", "", {bearer}).body);
    // Checked before the key lookup, which throws on an array or a string. The "broken" scenario
    // must still send valid JSON, since json::parse would throw on anything else.
    if (!body.is_object()) return std::vector<std::string>{"<not a catalogue>"};
    for (const auto& e : body["experts"])
      out.push_back(e["name"].get<std::string>() + "@" + e["version"].get<std::string>());
    return out;
  };
  service_->scenario("bump");
  // Only data-analyst moves, to 1.1.0; the other two stay at 1.0.0.
  EXPECT_EQ(names(), (std::vector<std::string>{"pdf-assistant@1.0.0", "data-analyst@1.1.0", "ppt-designer@1.0.0"}));
  service_->scenario("removal");
  EXPECT_EQ(names().size(), 2u);
  service_->scenario("empty");
  EXPECT_TRUE(names().empty());
  service_->scenario("broken");
  EXPECT_EQ(names(), std::vector<std::string>{"<not a catalogue>"});
  EXPECT_EQ(service_->request("POST", "/__control/scenario", R"({"name":"nope"})").status, 400);
}

TEST_F(ServiceTest, PackagesAreWellFormedSkills) {
  auto experts = json::parse(service_->request("GET", "/api/experts", "", {service_->bearer_header()}).body);
  TempDir stage;
  std::filesystem::create_directories(stage / "skills");
  // A set, so neither the order of the experts nor a skill that several of them share affects the
  // comparison at the end.
  std::set<std::string> skills;
  for (const auto& e : experts["experts"]) {
    for (const auto& url : e["skill_package_urls"]) {
      auto package = service_->request("GET", url.get<std::string>());
      ASSERT_EQ(package.status, 200);
      // Cleared before each package, so that nothing left from the one before can influence its
      // inspection.
      std::filesystem::remove_all(stage / "skills");
      auto inspected = expert_skills::inspect_skill_archive(package.body, stage.path());
      // An ASSERT, because the name is read from the result on the next line and exists only on
      // success.
      ASSERT_TRUE(inspected.has_value()) << url << ": " << inspected.error();
      skills.insert(inspected->name);
    }
  }
  EXPECT_EQ(skills, (std::set<std::string>{"pdf", "pptx", "xlsx"}));
  EXPECT_EQ(service_->request("GET", "/skills/9/pdf.zip").status, 404);
}

TEST_F(ServiceTest, FaultRoutesMisbehaveAsNamed) {
  // request() does not tell libcurl to follow redirects, so the 302 itself comes back and counts
  // as a single request.
  EXPECT_EQ(service_->request("GET", "/fault/redirect").status, 302);
  EXPECT_EQ(service_->request("GET", "/fault/status/503").status, 503);
  auto unknown = service_->request("GET", "/no/such/route");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(json::parse(unknown.body)["error"]["code"], "not_found");
  // libcurl treats a body shorter than its declared length as a failed transfer, hence status 0
  // although an answer had begun.
  EXPECT_EQ(service_->request("GET", "/fault/wrong-length").status, 0) << "the body ends short of its length";
  EXPECT_EQ(service_->request("GET", "/fault/oversize?bytes=1000").body.size(), 1000u);
  // The log records the requests (without the control ones).
  EXPECT_EQ(service_->requests().size(), 5u);
}

TEST_F(ServiceTest, InjectedAnswersTakeTheRoutesPlaceForTheirCountOnly) {
  const std::string bearer = service_->bearer_header();
  struct Case {
    json injected;
    long status;
    std::string body;  // what the answer's body begins with; empty: no answer at all
  };
  // Without a status of their own, "json" answers 200 and "html" 502; the third case shows a given
  // status taking over. "cut" ends the connection without an answer.
  const std::vector<Case> cases = {
      {{{"kind", "json"}, {"body", nullptr}}, 200, "null"},
      {{{"kind", "json"}, {"body", json::object()}}, 200, "{}"},
      {{{"kind", "json"}, {"status", 503}, {"body", {{"username", 8}}}}, 503, R"({"username":8})"},
      {{{"kind", "html"}}, 502, "<!DOCTYPE html>"},
      {{{"kind", "cut"}}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.injected.dump());
    // Each case names only the answer; the route it stands in for is added to a copy, as the table
    // is const.
    json injected = c.injected;
    injected["method"] = "GET";
    injected["path"] = "/api/users";
    ASSERT_EQ(service_->post_json("/__control/answer", injected).status, 200);
    const auto answered = service_->request("GET", "/api/users", "", {bearer});
    EXPECT_EQ(answered.status, c.status);
    // After a cut connection the body holds libcurl's error text, so there is nothing from the
    // service to compare.
    if (c.status != 0) {
      EXPECT_TRUE(answered.body.starts_with(c.body)) << answered.body;
    }
    // Used up: the route answers again.
    const auto next = service_->request("GET", "/api/users", "", {bearer});
    EXPECT_EQ(next.status, 200);
    EXPECT_TRUE(json::parse(next.body).contains("api_key"));
  }
  // An unknown kind is refused when it is set up, not when the route is next called.
  EXPECT_EQ(service_->post_json("/__control/answer", {{"method", "GET"}, {"path", "/api/users"}, {"kind", "x"}}).status,
            400);
}

TEST_F(ServiceTest, AServiceThatIsAwayAnswersNothingAndKeepsItsAccounts) {
  const std::string bearer = service_->bearer_header();
  // A route that has not been called since the reset may be missing from the counters, so it is
  // read with 0 as its default.
  const int before = service_->counters().value("GET /api/users", 0);
  // The control routes keep answering while the service is away; otherwise neither the counters
  // nor the switch back below would work.
  ASSERT_EQ(service_->post_json("/__control/away", {{"away", true}}).status, 200);
  EXPECT_EQ(service_->request("GET", "/api/users", "", {bearer}).status, 0);
  EXPECT_EQ(service_->counters().value("GET /api/users", 0), before) << "an away service saw the request";
  ASSERT_EQ(service_->post_json("/__control/away", {{"away", false}}).status, 200);
  // The bearer was issued before the outage, so a 200 shows that its account and token came
  // through.
  EXPECT_EQ(service_->request("GET", "/api/users", "", {bearer}).status, 200) << "the token was forgotten";
}

// Away as a service that takes connections and hangs: the call is seen (counted) and never
// answered; coming back closes the held connection, and the next call is answered.
TEST_F(ServiceTest, AServiceAwayThatHoldsItsCallsSeesThemAndAnswersNothing) {
  const std::string bearer = service_->bearer_header();
  const int before = service_->counters().value("GET /api/users", 0);
  ASSERT_EQ(service_->post_json("/__control/away", {{"away", true}, {"kind", "hold"}}).status, 200);
  // In a thread of its own, because request() blocks until the held connection is closed and this
  // thread has to close it.
  std::thread caller([&] {
    const auto held = service_->request("GET", "/api/users", "", {bearer});
    EXPECT_EQ(held.status, 0) << held.body;
  });
  // Shorter than the 30 seconds after which request() gives up, so the wait is over before the
  // held call can time out by itself.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (service_->counters().value("GET /api/users", 0) == before && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // An EXPECT, so that on a failure the test still goes on to release the held call and join the
  // thread.
  EXPECT_EQ(service_->counters().value("GET /api/users", 0), before + 1) << "the held call was not seen";
  ASSERT_EQ(service_->post_json("/__control/away", {{"away", false}}).status, 200);
  // The caller uses bearer by reference, so it has to end before this function does. It returns
  // when the held connection is closed, or at its own timeout.
  caller.join();
  EXPECT_EQ(service_->request("GET", "/api/users", "", {bearer}).status, 200);
  EXPECT_EQ(service_->post_json("/__control/away", {{"away", true}, {"kind", "slow"}}).status, 400);
}

TEST_F(ServiceTest, AnUntrustedCertificateFailsVerificationUntilSwitchedBack) {
  service_->use_trusted_certificate(false);
  // Each request() uses a new curl handle and so a new connection, which is why the switch shows
  // from the very next call.
  EXPECT_EQ(service_->request("GET", "/api/experts").status, 0);
  // With verification off the usual 401 arrives, so the status 0 above came from the certificate
  // and not from a service that was down.
  EXPECT_EQ(service_->request("GET", "/api/experts", "", {}, true, false).status, 401) << "not served at all";
  // Has to happen before the test ends: the next test's reset() verifies the certificate, would
  // fail against the untrusted one, and does not report it.
  service_->use_trusted_certificate(true);
  EXPECT_EQ(service_->request("GET", "/api/experts").status, 401);
}

}  // namespace
}  // namespace velquor::testing
