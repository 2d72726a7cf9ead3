// The stand-in's analytics intake: it takes the page's event bodies as text/plain, keeps
// them with the problems it finds, and answers any origin.
#include <gtest/gtest.h>

#include "standin_service/service_process.hpp"

namespace velquor::testing {
namespace {

using nlohmann::json;

// Posts good and faulty event bodies to the intake, then reads back through the control route what
// was kept. The answer status and the kept problems are checked separately, because a refused
// event is stored as well. The test owns its service, so the kept list starts empty and its
// indexes match the order of sending.
TEST(AnalyticsIntake, KeepsEveryEventWithWhatIsWrongWithIt) {
  StandinService service;
  const json good{{"n", "消息发送"},    {"v", 34},      {"u", "https://app.example/app"},
                  {"d", "app.example"}, {"r", nullptr}, {"p", {{"session_id", "s-1"}}},
                  {"i", false}};
  const json engagement{{"n", "engagement"},
                        {"sd", 100},
                        {"e", 4200},
                        {"d", "app.example"},
                        {"u", "https://app.example/app"},
                        {"p", {{"source", "app_start"}}}};
  // A body as sent, the status it must get and the exact problems kept with it; an accepted event
  // has an empty list.
  struct Case {
    std::string body;
    long status;
    json problems;
  };
  const std::vector<Case> cases = {
      {good.dump(), 202, json::array()},
      {engagement.dump(), 202, json::array()},
      {json{{"n", "x"}, {"v", 33}, {"u", "u"}, {"d", "d"}, {"r", nullptr}, {"p", {{"a", 1}}}}.dump(),
       400,
       {"p must be an object of texts", "v must be 34"}},
      {json{{"n", "x"}, {"v", 34}, {"u", "u"}, {"d", "d"}, {"r", nullptr}, {"p", json::object()}, {"i", true}}.dump(),
       400,
       {"i is false or absent"}},
      {"not json", 400, {"not JSON"}},
  };
  for (const auto& c : cases) {
    const auto answer = service.request("POST", "/api/event", c.body, {"Content-Type: text/plain"});
    EXPECT_EQ(answer.status, c.status) << c.body << " " << answer.body;
  }
  const json kept = json::parse(service.request("GET", "/__control/analytics").body);
  // Five bodies were sent and three were refused, yet all five must be kept. Fatal, because the
  // loop indexes by position.
  ASSERT_EQ(kept.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(kept[i]["problems"], cases[i].problems) << cases[i].body;
    EXPECT_EQ(kept[i]["contentType"], "text/plain");
  }
  EXPECT_EQ(kept[0]["body"], good);

  const auto preflight = service.request("OPTIONS", "/api/event");
  EXPECT_EQ(preflight.status, 204);
  // 70 * 1024 is 71680 bytes, refused for its size with 413 rather than as bad JSON with 400.
  EXPECT_EQ(service.request("POST", "/api/event", std::string(70 * 1024, 'x')).status, 413);
  service.request("POST", "/__control/analytics/reset");
  EXPECT_EQ(json::parse(service.request("GET", "/__control/analytics").body), json::array());
}

}  // namespace
}  // namespace velquor::testing
