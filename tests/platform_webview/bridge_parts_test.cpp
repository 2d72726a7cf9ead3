// The bridge's parts that need no display: token, script literals, answers, event queue.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "platform/bridge/bridge_script.hpp"
#include "platform/bridge/event_queue.hpp"
#include "platform/bridge/http_reply.hpp"
#include "platform/bridge/script_literal.hpp"
#include "platform/bridge/token.hpp"
#include "runtime/main_thread.hpp"

namespace velquor::platform::bridge {
namespace {

// Runs the main loop until `done` holds (or fails after a minute: a wide margin for a sanitizer build on
// a busy machine).
template <typename Pred>
bool pump_until(Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void pump_idle() {
  for (int i = 0; i < 50; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string body_text(const HttpAnswer& a) {
  if (auto* s = std::get_if<std::string>(&a.body)) return *s;
  const auto& b = std::get<Bytes>(a.body);
  return std::string(b.begin(), b.end());
}

TEST(BridgeToken, IsFreshHexAndComparedExactly) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto token = new_token();
    ASSERT_TRUE(token.has_value()) << token.error();
    EXPECT_TRUE(std::regex_match(*token, std::regex("^[0-9a-f]{64}$"))) << *token;
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 20u);

  const std::string t(64, 'a');
  std::string last = t;
  last.back() = 'b';
  std::string first = t;
  first.front() = 'b';
  const std::pair<std::string, bool> cases[] = {
      {t, true}, {last, false}, {first, false}, {t.substr(0, 63), false}, {t + "a", false}, {"", false},
  };
  for (const auto& [given, equal] : cases) EXPECT_EQ(tokens_equal(t, given), equal) << given;
  // An empty expected token never matches, not even an empty header.
  EXPECT_FALSE(tokens_equal("", ""));
}

TEST(BridgeScriptLiteral, EscapesEverythingThatCouldEndTheLiteral) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
      {"line\nbreak\r\t", R"("line\nbreak\r\t")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"</script><!--", "\"</script><!--\""},
      {"\xE5\xAD\x97", R"("\u5b57")"},
      {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
      {"bad\xFF", R"("bad\ufffd")"},
  };
  for (const auto& [text, literal] : cases) {
    const std::string out = js_string_literal(text);
    EXPECT_EQ(out, literal);
    for (unsigned char c : out) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << out;
  }
  // Valid text reads back unchanged.
  const std::string text = "{\"a\":\"\xE2\x80\xA8\"}\n\"\\";
  EXPECT_EQ(Json::parse(js_string_literal(text)).get<std::string>(), text);
}

TEST(BridgeScript, CarriesTokenAndDeploymentOnlyAsLiterals) {
  const std::string deployment = R"({"api":"https://127.0.0.1:3000","note":"@TOKEN@ \u2028"})";
  const std::string script = bridge_script(std::string(64, 'f'), deployment);
  EXPECT_NE(script.find(js_string_literal(std::string(64, 'f'))), std::string::npos);
  EXPECT_NE(script.find(js_string_literal(deployment)), std::string::npos);
  EXPECT_EQ(script.find('@' + std::string("ORIGINS@")), std::string::npos);
  EXPECT_EQ(script.find("@IPC@"), std::string::npos);
}

class BridgeAnswers : public ::testing::Test {
 protected:
  void SetUp() override { runtime::mark_main_thread(); }

  // A sink whose finish records the answer and the thread it ran on.
  std::shared_ptr<HttpReplySink> sink(const std::string& command) {
    return std::make_shared<HttpReplySink>(command, [this](HttpAnswer answer) {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
      on_main_.push_back(runtime::on_main_thread());
    });
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

  std::mutex mutex_;
  std::vector<HttpAnswer> answers_;
  std::vector<bool> on_main_;
};

TEST_F(BridgeAnswers, EachKindBecomesItsResponse) {
  {
    ReplyChannel ok(sink("a"));
    ok.ok(Json{{"x", 1}, {"s", "\xE5\xAD\x97"}});
    ReplyChannel bytes(sink("b"));
    bytes.ok(Bytes{0, 1, 2, 255});
    ReplyChannel err(sink("c"));
    err.err("Cannot reactivate a conversation while its task is active");
    ReplyChannel bad(sink("d"));
    bad.ok(Json("not utf-8 \xFF"));
    ReplyChannel record(sink("e"));
    record.ok(OrderedJson{{"healthy", false}, {"version", "v"}, {"reason", "busy"}});
  }
  ASSERT_TRUE(pump_until([&] { return count() == 5; }));
  EXPECT_EQ(answers_[0].status, 200);
  EXPECT_EQ(answers_[0].content_type, "application/json");
  EXPECT_EQ(Json::parse(body_text(answers_[0])), (Json{{"x", 1}, {"s", "\xE5\xAD\x97"}}));
  EXPECT_EQ(answers_[1].status, 200);
  EXPECT_EQ(answers_[1].content_type, "application/octet-stream");
  EXPECT_EQ(std::get<Bytes>(answers_[1].body), (Bytes{0, 1, 2, 255}));
  EXPECT_EQ(answers_[2].status, 400);
  EXPECT_EQ(Json::parse(body_text(answers_[2])), "Cannot reactivate a conversation while its task is active");
  EXPECT_EQ(answers_[3].status, 500);
  EXPECT_NE(Json::parse(body_text(answers_[3])).get<std::string>().find("command `d`"), std::string::npos);
  EXPECT_EQ(answers_[4].status, 200);
  EXPECT_EQ(body_text(answers_[4]), R"({"healthy":false,"version":"v","reason":"busy"})") << "declared order kept";
}

TEST_F(BridgeAnswers, ExactlyOneAnswerOnTheMainThreadWhoeverAnswers) {
  // Answered twice on a worker: the first answer counts, delivered on the main thread.
  auto twice = sink("twice");
  // Dropped unanswered on a worker: an internal error, still on the main thread.
  auto dropped = sink("morvanta_health");
  std::thread worker([a = std::move(twice), d = std::move(dropped)]() mutable {
    ReplyChannel channel(a);
    a.reset();
    channel.ok(Json(1));
    channel.ok(Json(2));
    channel.err("late");
    d.reset();
  });
  worker.join();
  ASSERT_TRUE(pump_until([&] { return count() == 2; }));
  pump_idle();
  ASSERT_EQ(count(), 2u);
  EXPECT_EQ(on_main_, (std::vector<bool>{true, true}));
  EXPECT_EQ(body_text(answers_[0]), "1");
  EXPECT_EQ(answers_[1].status, 500);
  EXPECT_EQ(Json::parse(body_text(answers_[1])), "command `morvanta_health` ended without an answer");

  // A sink used directly (not through a channel) answers once as well.
  auto direct = sink("direct");
  direct->reject("first");
  direct->resolve(Json(3));
  direct.reset();
  ASSERT_TRUE(pump_until([&] { return count() == 3; }));
  pump_idle();
  EXPECT_EQ(count(), 3u);
  EXPECT_EQ(Json::parse(body_text(answers_[2])), "first");
}

// The (event, payload text) pairs of the delivery calls in a script, in order.
std::vector<std::pair<std::string, std::string>> delivered(const std::string& script) {
  auto literal = [&](std::size_t& pos) {
    const std::size_t start = pos;
    for (++pos; script[pos] != '"'; ++pos) {
      if (script[pos] == '\\') ++pos;
    }
    ++pos;
    return Json::parse(script.substr(start, pos - start)).get<std::string>();
  };
  std::vector<std::pair<std::string, std::string>> out;
  const std::string call = "b.__deliver(";
  for (std::size_t pos = script.find(call); pos != std::string::npos; pos = script.find(call, pos)) {
    pos += call.size();
    EXPECT_EQ(literal(pos), "tok");
    ++pos;  // ','
    std::string event = literal(pos);
    ++pos;
    std::string payload = literal(pos);
    EXPECT_EQ(script.substr(pos, 2), ");");
    out.emplace_back(std::move(event), std::move(payload));
  }
  return out;
}

TEST(BridgeEvents, KeepEmissionOrderAcrossThreadsAndBatches) {
  runtime::mark_main_thread();
  std::vector<std::string> scripts;
  std::vector<bool> on_main;
  // Each script is read once, as it arrives: the events it delivers, in order.
  std::vector<long> seqs;
  std::string last;
  EventQueue queue("tok", [&](const std::string& script, const std::function<void()>& done) {
    scripts.push_back(script);
    on_main.push_back(runtime::on_main_thread());
    for (const auto& [event, payload_text] : delivered(script)) {
      const Json payload = Json::parse(payload_text);
      EXPECT_EQ(event, payload["thread"].get<int>() % 2 == 1 ? "session-title-updated" : "morvanta-event");
      seqs.push_back(payload["seq"].get<long>());
      last = payload_text;
    }
    done();
  });
  // The test's own lock defines the emission order: seq is taken and emitted together.
  std::mutex order;
  long next = 0;
  constexpr int kThreads = 4, kPerThread = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::lock_guard lock(order);
        // Some payloads are large, so the drain splits its work into several scripts.
        const std::string pad = (i % 100 == 0) ? std::string(300'000, 'x') : std::string();
        queue.emit(t % 2 ? "session-title-updated" : "morvanta-event",
                   Json{{"seq", next++}, {"thread", t}, {"pad", pad}, {"sep", "\xE2\x80\xA8"}});
      }
    });
  }
  for (auto& th : threads) th.join();
  // Not UTF-8: dropped, and the queue goes on.
  queue.emit("morvanta-event", Json("\xFF"));
  queue.emit_ordered("morvanta-event", OrderedJson{{"thread", -1}, {"seq", next++}, {"sep", ""}, {"pad", ""}});

  ASSERT_TRUE(pump_until([&] { return seqs.size() >= static_cast<std::size_t>(kThreads * kPerThread + 1); }))
      << seqs.size() << " events delivered";
  ASSERT_EQ(seqs.size(), static_cast<std::size_t>(kThreads * kPerThread + 1));
  for (std::size_t i = 0; i < seqs.size(); ++i) ASSERT_EQ(seqs[i], static_cast<long>(i));
  EXPECT_EQ(last, R"({"thread":-1,"seq":1000,"sep":"","pad":""})") << "an ordered payload keeps its member order";
  EXPECT_GT(scripts.size(), 1u);
  for (bool m : on_main) EXPECT_TRUE(m);
  for (const auto& s : scripts) {
    EXPECT_EQ(s.find("\xE2\x80\xA8"), std::string::npos);  // separators travel escaped
    EXPECT_TRUE(s.starts_with("const b=window.__VELQUOR_BRIDGE__;if(!b)return;"));
  }
}

TEST(BridgeEvents, TheNextScriptLeavesOnlyOnceThePageHasRunTheLastOne) {
  runtime::mark_main_thread();
  std::vector<std::string> scripts;
  std::vector<std::function<void()>> unfinished;
  EventQueue queue("tok", [&](const std::string& script, std::function<void()> done) {
    scripts.push_back(script);
    unfinished.push_back(std::move(done));
  });
  // Pieces of a long streamed text: each too large to share a script with the next.
  const std::string piece(128 * 1024, 'x');
  constexpr int kPieces = 4;
  for (int i = 0; i < kPieces; ++i) queue.emit("morvanta-event", Json{{"seq", i}, {"delta", piece}});
  for (int i = 0; i < kPieces; ++i) {
    ASSERT_TRUE(pump_until([&] { return scripts.size() == static_cast<std::size_t>(i + 1); })) << "script " << i;
    pump_idle();
    ASSERT_EQ(scripts.size(), static_cast<std::size_t>(i + 1)) << "a script left before the page ran the last one";
    const auto events = delivered(scripts.back());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Json::parse(events[0].second)["seq"], i);
    // Run by the page, from WebKit's own thread of answers.
    std::thread([done = std::move(unfinished.back())] { done(); }).join();
  }
  // Small events that arrive while one is on its way leave together once it is done.
  queue.emit("morvanta-event", Json{{"seq", kPieces}});
  ASSERT_TRUE(pump_until([&] { return scripts.size() == kPieces + 1u; }));
  for (int i = 1; i <= 3; ++i) queue.emit("morvanta-event", Json{{"seq", kPieces + i}});
  pump_idle();
  ASSERT_EQ(scripts.size(), kPieces + 1u);
  unfinished.back()();
  ASSERT_TRUE(pump_until([&] { return scripts.size() == kPieces + 2u; }));
  EXPECT_EQ(delivered(scripts.back()).size(), 3u);

  // A script the page never settles (its document went away) holds the queue a second at most.
  queue.emit("morvanta-event", Json{{"seq", kPieces + 4}});
  const auto held = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until([&] { return scripts.size() == kPieces + 3u; }));
  EXPECT_GT(std::chrono::steady_clock::now() - held, std::chrono::milliseconds(500));
  EXPECT_EQ(Json::parse(delivered(scripts.back()).at(0).second)["seq"], kPieces + 4);
}

}  // namespace
}  // namespace velquor::platform::bridge
