// The page's window, custom scheme and bridge in a real web view (virtual desktop).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/bridge/bridge.hpp"
#include "platform/bridge/bridge_script.hpp"
#include "platform/webview/asset_scope.hpp"
#include "platform/webview/main_window.hpp"
#include "platform/webview/page_context.hpp"
#include "platform/webview/page_origin.hpp"
#include "router.hpp"
#include "runtime/task_pool.hpp"
#include "support/build_paths.hpp"
#include "support/e2e_page.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/temp_dir.hpp"

#include "managed_states.hpp"

namespace velquor {
namespace {

using namespace std::chrono_literals;
using platform::webview::WindowGeometry;
namespace e2e = testing::e2e;
namespace webview = platform::webview;
namespace bridge = platform::bridge;

// Keys carry the leading slash that the assets callback in open() looks up. The inline script
// records whether the bridge existed before other page code ran. Its text is repeated in
// SchemeServesAssetsWithPolicyAndRefusesBadPaths to compute its hash, so the two must change
// together. app.js sets appRan, which open() waits for, and creates frameReports, where the
// embedded frames post what they managed to do.
const std::map<std::string, std::string> kPage = {
    {"/index.html",
     "<!doctype html><html><head><meta charset=\"utf-8\"><title>fixture</title>\n"
     "<script>window.bridgeAtFirstScript = typeof window.__VELQUOR_BRIDGE__; window.inlineRan = true;</script>\n"
     "<script src=\"/app.js\"></script>\n"
     "</head><body><div id=\"root\">fixture page</div></body></html>"},
    {"/app.js",
     "window.appRan = true;\n"
     "window.frameReports = [];\n"
     "window.addEventListener('message', (e) => window.frameReports.push(e.data));\n"},
    {"/child.html", "<!doctype html><html><body>same-origin child</body></html>"},
};

// The script of a sandboxed frame (opaque origin); the page policy allows it by its hash.
const char* kSandboxScript =
    "let t;"
    "try { t = typeof window.top.__VELQUOR_BRIDGE__; } catch (e) { t = 'blocked'; }"
    "fetch('app://localhost/.ipc/secret', {method: 'POST', body: '{}', headers: {'X-Velquor-Bridge-Token': "
    "'0'.repeat(64)}})"
    ".then((r) => r.status, () => 'failed')"
    ".then((f) => parent.postMessage({sandboxTop: t, fetch: f}, '*'));";

// A page of another origin: what a third-party frame (payment, CAPTCHA) could try.
const char* kForeignFrame = R"(<!doctype html><html><body><script>
(async () => {
  const out = {};
  try { out.topBridge = typeof window.top.__VELQUOR_BRIDGE__; } catch (e) { out.topBridge = 'blocked'; }
  out.ownBridge = typeof window.__VELQUOR_BRIDGE__;
  try {
    const r = await fetch('app://localhost/.ipc/secret', {method: 'POST', body: '{}',
      headers: {'Content-Type': 'application/json', 'X-Velquor-Bridge-Token': '0'.repeat(64)}});
    out.fetch = r.status;
  } catch (e) { out.fetch = 'failed'; }
  parent.postMessage(out, '*');
})();
</script></body></html>)";

// Ties the two directions together: the bridge gets this object as its app handle, and emit()
// sends events back through that same bridge.
class TestApp final : public AppHandle {
 public:
  ManagedStates& states() override { return states_; }
  void emit(std::string_view event, const Json& payload) override { bridge->emit(event, payload); }
  void show_main_window() override { webview::show_main_window(); }
  void request_exit(int) override {}
  // Null until open() has created the bridge; emit() dereferences it unchecked, so events can be
  // emitted only after that.
  std::shared_ptr<bridge::Bridge> bridge;

 private:
  ManagedStates states_;
};

// A copy of what dispatch() was given, kept because the invocation itself may be moved to a worker
// thread.
struct Call {
  std::string name;
  Payload payload;
  std::string window_label;
  // Not owned; it is compared with the fixture's app_ to show that the handle passed to
  // Bridge::create arrives with the call.
  AppHandle* app;
};

// Answers each "other" address with the same document, whatever its path, so frame.html,
// popup.html and top.html need no table of their own.
void serve_foreign(WebKitURISchemeRequest* request, gpointer) {
  const std::string body = kForeignFrame;
  // The stream owns the g_strdup copy and releases it with g_free, so the data outlives the local
  // string when WebKit reads it after this function has returned.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(g_strdup(body.c_str()), static_cast<gssize>(body.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), "text/html");
  // The finished request holds its own reference to the stream; this drops the one from creation.
  g_object_unref(stream);
}

// Each test calls open() itself instead of relying on SetUp, so it can choose the window geometry
// or prepare the asset scope before the page loads.
class BridgeE2E : public ::testing::Test {
 protected:
  // The default geometry is 1200x720 with a minimum of 760x540, resizable. The steps build on one
  // another: context and schemes, then the bridge, then its request handler, then the window that
  // loads the page. When it finishes normally, app.js has run and the page can be scripted.
  void open(WindowGeometry geometry = {1200, 720, 760, 540, true}) {
    GtkApplication* application = e2e::test_application();
    webview::PageContextOptions options;
    options.assets = [](const std::string& key) -> std::optional<Bytes> {
      auto it = kPage.find(key);
      // No value means there is no such asset, which the page sees as status 404 for /missing.js.
      if (it == kPage.end()) return std::nullopt;
      return Bytes(it->second.begin(), it->second.end());
    };
    // These become the frame-src list of the page policy. The page's own origin has to be in it
    // too, because one test embeds /child.html as a frame.
    options.policy.payment_origins = {"other://evil", "app://localhost"};
    options.policy.service_origins = {"https://127.0.0.1:3000"};
    // The hash covers the exact script text, so the sandbox test must build its frame from this
    // same constant.
    options.policy.script_hashes = {webview::script_hash(kSandboxScript)};
    // Passed by address: a test may call allow_path() on the scope after the page is open and
    // expects the change to count at once.
    options.asset_scope = &asset_scope_;
    options.data_dir = dir_ / "data";
    options.cache_dir = dir_ / "cache";
    auto context = webview::PageContext::create(std::move(options));
    ASSERT_TRUE(context.has_value()) << context.error();
    context_ = std::move(*context);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_->context());
    // A secure scheme escapes mixed-content blocking and a CORS-enabled one may be the target of
    // cross-origin requests, so frames from "other" are judged by the page policy and the bridge
    // instead of by these general rules.
    webkit_security_manager_register_uri_scheme_as_secure(security, "other");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "other");
    webkit_web_context_register_uri_scheme(context_->context(), "other", serve_foreign, nullptr, nullptr);

    auto created = bridge::Bridge::create({[this](Invocation inv) { return dispatch(std::move(inv)); }, &app_,
                                           R"({"serviceBase":"https://127.0.0.1:3000","note":"\u2028"})"});
    ASSERT_TRUE(created.has_value()) << created.error();
    app_.bridge = *created;
    // Set before the window exists, so the page's very first call finds a handler. The lambda
    // holds its own shared reference to the bridge.
    context_->set_ipc_handler([b = app_.bridge](WebKitURISchemeRequest* r) { b->handle_request(r); });

    // The previous test's window must be out of the registry by now; TearDown destroys it and runs
    // the main loop for that purpose.
    ASSERT_EQ(webview::find_window("main"), nullptr);
    webview::MainWindowOptions window_options;
    window_options.application = application;
    window_options.context = context_.get();
    window_options.geometry = geometry;
    // 16 by 16 pixels at 4 bytes each make 1024 bytes; the small-window test reads the width of 16
    // back from the GTK icon.
    window_options.icon = webview::WindowIcon{Bytes(16 * 16 * 4, 0x80), 16, 16};
    // Attaching belongs in this hook and not after create_main_window(), since the page's first
    // inline script must already find the bridge.
    window_options.prepare_view = [b = app_.bridge](WebKitWebView* v) { b->attach(v); };
    auto window = webview::create_main_window(window_options);
    ASSERT_TRUE(window.has_value()) << window.error();
    window_ = *window;
    view_ = webview::main_web_view();
    // The view is captured by value as a bare pointer, which is why TearDown clears this source
    // before destroying the window.
    e2e::set_screenshot_source([view = view_](const std::filesystem::path& p) { return e2e::snapshot_png(view, p); });
    webview::show_and_focus(window_);
    ASSERT_TRUE(e2e::wait_for_load(view_));
    // A finished load is not taken as proof that app.js ran. A script error counts as "not yet"
    // through value_or(false), so polling goes on until the pump gives up.
    ASSERT_TRUE(e2e::pump_until([&] { return js("return window.appRan === true").value_or(false) == true; }));
  }

  // The screenshot source goes first because it points at the view. The main loop then runs for
  // 100 ms so that pending destruction is handled while the context and bridge, which are fixture
  // members, still exist. window_ is null when open() stopped early.
  void TearDown() override {
    e2e::clear_screenshot_source();
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    e2e::pump_for(100ms);
  }

  // Hands a script error back as a value, which lets open() poll; page() is the variant that turns
  // an error into a test failure.
  std::expected<Json, std::string> js(const std::string& body) { return e2e::run_js(view_, body); }

  // Runs tests/e2e/scripts/<name> in the page with `args` bound to the given JSON.
  Json script(const std::string& name, const Json& args) {
    std::ifstream in(std::string(VELQUOR_SOURCE_DIR) + "/tests/e2e/scripts/" + name);
    std::stringstream text;
    text << in.rdbuf();
    // A file that could not be opened also yields empty text, so this reports a wrong script name
    // directly.
    EXPECT_FALSE(text.str().empty()) << name;
    // JSON is a valid JavaScript expression, so the dumped text can stand as the initial value:
    // {"target":"x"} becomes const args = {"target":"x"};
    return page(fmt::format("const args = {};\n{}", args.dump(), text.str()));
  }

  // Runs a script that must not throw.
  Json page(const std::string& body) {
    // The failure is not fatal: the caller gets a null Json, so its later comparisons fail too
    // without ending the test run. error() is evaluated only when the check fails, because gtest
    // streams the message only then.
    auto result = js(body);
    EXPECT_TRUE(result.has_value()) << result.error() << "\nin: " << body;
    return result.value_or(Json());
  }

  // Stands in for the application's command dispatcher. Returning true means the command was taken
  // and its reply will be settled, now or later from a worker; false makes the page's promise
  // reject with "Command <name> not found".
  bool dispatch(Invocation inv) {
    {
      // Recorded before any answer goes out, so a test whose page has seen the answer also finds
      // the call here. The block releases the lock before the reply runs, and the fields are
      // copied because some branches below move inv away.
      std::lock_guard lock(mutex_);
      calls_.push_back({inv.name, inv.payload, inv.window_label, inv.app});
    }
    const std::string name = inv.name;
    if (name == "echo" || name == "plugin:fs|read_file") {
      // Returns JSON as JSON and bytes as bytes. Both arms are wrapped in Answer because a
      // conditional expression needs one common type.
      inv.reply.ok(std::holds_alternative<Json>(inv.payload) ? Answer(std::get<Json>(inv.payload))
                                                             : Answer(std::get<Bytes>(inv.payload)));
    } else if (name == "fail") {
      // Non-ASCII letters, quotes and a line break show that the error text reaches the page
      // unaltered.
      inv.reply.err("会话不存在: \"s-1\"\nline two");
    } else if (name == "bytes") {
      Bytes data(300'000);
      // The cast keeps the low eight bits: i = 37 gives 259, stored as 3. The page checks the same
      // formula with & 255, so lost, shifted or re-encoded bytes show up.
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
      inv.reply.ok(std::move(data));
    } else if (name == "later") {
      // A task command: answered from a worker thread after the dispatcher returned.
      runtime::spawn_task([inv = std::make_shared<Invocation>(std::move(inv))] {
        // A delay of 0 to 19 ms makes concurrent answers finish out of order, so a reply matched
        // to the wrong promise would be noticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::rand() % 20));
        inv->reply.ok(std::get<Json>(inv->payload));
      });
    } else if (name == "dropped") {
      // The task does nothing, so the invocation dies with it, its reply unused. The page must
      // then get a rejection instead of a promise that never settles.
      runtime::spawn_task([inv = std::make_shared<Invocation>(std::move(inv))] {});
    } else if (name == "secret") {
      // The target of the calls that must be refused; if one got through, it would be recorded
      // above and its answer would be easy to spot.
      inv.reply.ok(Json("the secret"));
    } else if (name == "throwing_task") {
      // Through the real router, so its command boundary meets the real bridge.
      static const std::vector<router::CommandSpec> table = {
          {"throwing_task", router::Mode::Task, {}, {}, "null", [](router::CommandCall&) -> router::CommandResult {
             throw std::runtime_error("boom");
           }}};
      // The table is static because a Task command may still be running after this function has
      // returned.
      return router::invoke_with_table(table, inv);
    } else {
      return false;
    }
    return true;
  }

  // Returns a copy made under the lock, so callers can inspect it without holding mutex_.
  std::vector<std::string> call_names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& c : calls_) out.push_back(c.name);
    return out;
  }

  // Members are destroyed in reverse order: the context goes before the app handle, the asset
  // scope it points to and the directory holding its data and cache. Keep that order when adding
  // members.
  testing::TempDir dir_{"velquor-e2e"};
  webview::AssetScope asset_scope_;
  TestApp app_;
  std::unique_ptr<webview::PageContext> context_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Guards calls_, which dispatch() appends to and the tests read.
  std::mutex mutex_;
  std::vector<Call> calls_;
};

TEST_F(BridgeE2E, CallsFromThePageResolveWithTheAnswer) {
  open();
  Json r = page(R"(
    const B = window.__VELQUOR_BRIDGE__;
    const out = {};
    out.echo = await B.invoke('echo', {sessionId: 's-1', text: '字 \u2028 "q"', n: 12.5, list: [1, null]});
    out.noArgs = await B.invoke('echo');
    const bin = await B.invoke('bytes');
    out.binIsBuffer = bin instanceof ArrayBuffer;
    const view = new Uint8Array(bin);
    out.binLength = view.length;
    out.binOk = view.every((v, i) => v === ((i * 7) & 255));
    const sent = await B.invoke('echo', new Uint8Array([0, 1, 2, 255]));
    out.bytesBack = Array.from(new Uint8Array(sent));
    out.plugin = await B.invoke('plugin:fs|read_file', {path: '/a b/c?d#e'});
    return out;
  )");
  EXPECT_EQ(r["echo"], (Json{{"sessionId", "s-1"}, {"text", "字 \u2028 \"q\""}, {"n", 12.5}, {"list", {1, nullptr}}}));
  // A call without arguments reaches the dispatcher as an empty object, not as null.
  EXPECT_EQ(r["noArgs"], Json::object());
  EXPECT_EQ(r["binIsBuffer"], true);
  EXPECT_EQ(r["binLength"], 300000);
  EXPECT_EQ(r["binOk"], true);
  EXPECT_EQ(r["bytesBack"], (Json{0, 1, 2, 255}));
  // The colon and bar in the command name and the space, ? and # in the path would be damaged if
  // either were put into an address unescaped.
  EXPECT_EQ(r["plugin"], (Json{{"path", "/a b/c?d#e"}}));

  std::lock_guard lock(mutex_);
  // In order: echo with arguments, echo without, bytes, echo with a byte array, and the plugin
  // command. Index 3 is therefore the binary call checked below.
  ASSERT_EQ(calls_.size(), 5u);
  EXPECT_EQ(calls_[0].name, "echo");
  EXPECT_EQ(calls_[0].window_label, "main");
  EXPECT_EQ(calls_[0].app, &app_);
  ASSERT_TRUE(std::holds_alternative<Bytes>(calls_[3].payload));
  EXPECT_EQ(std::get<Bytes>(calls_[3].payload), (Bytes{0, 1, 2, 255}));
  EXPECT_EQ(calls_[4].name, "plugin:fs|read_file");
}

// reason() turns both outcomes into plain values, so an unexpected success appears in the
// comparison as "resolved" instead of being lost.
TEST_F(BridgeE2E, ErrorsRejectWithTheirExactText) {
  open();
  Json r = page(R"(
    const B = window.__VELQUOR_BRIDGE__;
    const reason = (p) => p.then((v) => ({resolved: v}), (e) => ({type: typeof e, text: e}));
    return {
      fail: await reason(B.invoke('fail', {})),
      unknown: await reason(B.invoke('Echo', {})),
      trailing: await reason(B.invoke('echo ', {})),
      dropped: await reason(B.invoke('dropped', {})),
      cyclic: await reason(B.invoke('echo', (() => { const o = {}; o.o = o; return o; })())),
    };
  )");
  EXPECT_EQ(r["fail"], (Json{{"type", "string"}, {"text", "会话不存在: \"s-1\"\nline two"}}));
  // Names match exactly: neither the capital in "Echo" nor the trailing space in "echo " is
  // normalised, hence the two spaces in the next expected text.
  EXPECT_EQ(r["unknown"], (Json{{"type", "string"}, {"text", "Command Echo not found"}}));
  EXPECT_EQ(r["trailing"], (Json{{"type", "string"}, {"text", "Command echo  not found"}}));
  EXPECT_EQ(r["dropped"], (Json{{"type", "string"}, {"text", "command `dropped` ended without an answer"}}));
  // Only the type is compared, since the wording for a cyclic object comes from the script engine.
  // The call must reject and not throw at once, because reason() catches only rejections.
  EXPECT_EQ(r["cyclic"]["type"], "string");
}

// A hundred failing calls run together before one ordinary call, so an exception that killed a
// worker or left a reply open would stall or fail the script.
TEST_F(BridgeE2E, ATaskCommandThatThrowsRejectsAndThePageKeepsCalling) {
  open();
  Json r = page(R"(
    const B = window.__VELQUOR_BRIDGE__;
    const reason = (p) => p.then((v) => ({resolved: v}), (e) => ({rejected: e}));
    const failures = await Promise.all(Array.from({length: 100}, () => reason(B.invoke('throwing_task', {}))));
    return {
      allRejected: failures.every((f) => f.rejected === 'command `throwing_task` failed: boom'),
      after: await B.invoke('later', {n: 1}),
    };
  )");
  EXPECT_EQ(r["allRejected"], true);
  EXPECT_EQ(r["after"], (Json{{"n", 1}}));
}

TEST_F(BridgeE2E, ConcurrentTaskCallsEachResolveOnceWithTheirOwnAnswer) {
  open();
  Json r = page(R"(
    const B = window.__VELQUOR_BRIDGE__;
    const answers = await Promise.all(Array.from({length: 200}, (_, i) => B.invoke('later', {i})));
    return answers.every((a, i) => a.i === i);
  )");
  EXPECT_EQ(r, true);
  // Exactly one dispatch per call: a repeated request would go unnoticed in the page, where a
  // promise settles only once.
  EXPECT_EQ(call_names().size(), 200u);
}

TEST_F(BridgeE2E, BridgeAndDeploymentAreFixedBeforeThePageRuns) {
  open();
  // Strict mode matters: there a refused assignment or delete throws a TypeError, while in sloppy
  // mode it would be ignored silently and reported as "allowed".
  Json r = page(R"(
    'use strict';
    const out = {first: window.bridgeAtFirstScript, deployment: window.__VELQUOR_DEPLOYMENT__};
    try { window.__VELQUOR_BRIDGE__ = {}; out.assign = 'allowed'; } catch (e) { out.assign = e.name; }
    try { delete window.__VELQUOR_BRIDGE__; out.del = 'allowed'; } catch (e) { out.del = e.name; }
    try { window.__VELQUOR_BRIDGE__.invoke = null; out.member = 'allowed'; } catch (e) { out.member = e.name; }
    out.keys = Object.keys(window.__VELQUOR_BRIDGE__).sort();
    return out;
  )");
  EXPECT_EQ(r["first"], "object");
  EXPECT_EQ(r["deployment"], (Json{{"serviceBase", "https://127.0.0.1:3000"}, {"note", "\u2028"}}));
  EXPECT_EQ(r["assign"], "TypeError");
  EXPECT_EQ(r["del"], "TypeError");
  // Checked in a separate script, after the attempts to replace the bridge, delete it and clear
  // its member.
  EXPECT_EQ(page("return typeof window.__VELQUOR_BRIDGE__.invoke"), "function");
  EXPECT_EQ(r["member"], "TypeError");
  // The underscore sorts before lower-case letters, so __deliver comes first. A new enumerable
  // bridge member must be added here.
  EXPECT_EQ(r["keys"], (Json{"__deliver", "invoke", "listen"}));
}

TEST_F(BridgeE2E, CallsWithoutTheTokenOrFromOtherDocumentsAreRefused) {
  open();
  const std::string token = app_.bridge->token_for_testing();
  // fmt needs doubled braces for literal ones. {0:?} prints the token as a quoted string, and {1}
  // is the sandbox script as a JSON string; both are JavaScript literals. The wait for the frames
  // lasts at most 200 rounds of 25 ms, about 5 seconds.
  Json r = page(fmt::format(R"(
    const call = (win, headers, method = 'POST') =>
      win.fetch('app://localhost/.ipc/secret', {{method, headers, body: method === 'POST' ? '{{}}' : undefined}})
        .then(async (r) => ({{status: r.status, body: await r.text()}}), () => 'failed');
    const out = {{}};
    out.noToken = await call(window, {{'Content-Type': 'application/json'}});
    out.wrongToken = await call(window, {{'X-Velquor-Bridge-Token': 'f'.repeat(64)}});
    out.get = await call(window, {{'X-Velquor-Bridge-Token': {0:?}}}, 'GET');

    // A same-origin child frame: its own requests carry no token and are refused. Reaching
    // the top frame's bridge is possible (same origin = our own code), and such a call is
    // the top frame's own call.
    const child = document.createElement('iframe');
    child.src = '/child.html';
    await new Promise((done) => {{ child.onload = done; document.body.append(child); }});
    out.childOwnBridge = typeof child.contentWindow.__VELQUOR_BRIDGE__;
    out.childGuess = await call(child.contentWindow, {{'X-Velquor-Bridge-Token': '0'.repeat(64)}});

    // A sandboxed frame has an opaque origin: no access to the top frame at all.
    const sandboxed = document.createElement('iframe');
    sandboxed.setAttribute('sandbox', 'allow-scripts');
    sandboxed.srcdoc = '<script>' + {1} + '</scr' + 'ipt>';
    document.body.append(sandboxed);

    // A frame of another origin (a third-party payment or CAPTCHA page).
    const foreign = document.createElement('iframe');
    foreign.src = 'other://evil/frame.html';
    document.body.append(foreign);
    for (let i = 0; i < 200 && window.frameReports.length < 2; i++) await new Promise((d) => setTimeout(d, 25));
    out.reports = window.frameReports;
    return out;
  )",
                            token, Json(kSandboxScript).dump()));
  // The refusal body is itself JSON, so the text includes its quotation marks.
  EXPECT_EQ(r["noToken"], (Json{{"status", 403}, {"body", "\"bridge call refused\""}}));
  EXPECT_EQ(r["wrongToken"]["status"], 403);
  // This request carries the real token, so the refusal rests on the method alone.
  EXPECT_EQ(r["get"]["status"], 405);
  EXPECT_EQ(r["childOwnBridge"], "undefined");
  EXPECT_EQ(r["childGuess"]["status"], 403);
  ASSERT_EQ(r["reports"].size(), 2u) << r.dump();
  for (const Json& report : r["reports"]) {
    // The two frames may report in either order; only the sandboxed one sends a sandboxTop field,
    // which tells them apart.
    if (report.contains("sandboxTop")) {
      EXPECT_EQ(report["sandboxTop"], "blocked");
      // Either outcome will do: the web view may stop the cross-origin request itself, or the
      // request arrives and the bridge answers 403.
      EXPECT_TRUE(report["fetch"] == "failed" || report["fetch"] == 403) << report.dump();
    } else {
      EXPECT_EQ(report["topBridge"], "blocked") << report.dump();
      EXPECT_EQ(report["ownBridge"], "undefined");
      EXPECT_TRUE(report["fetch"] == "failed" || report["fetch"] == 403) << report.dump();
    }
  }
  // No refused call reached the dispatcher.
  EXPECT_TRUE(call_names().empty());
}

TEST_F(BridgeE2E, ANavigatedAwayDocumentCannotCallEvenWithTheToken) {
  open();
  // Top-level navigation away is refused: the page stays and its bridge keeps working.
  page("window.location.href = 'other://evil/top.html';");
  // A refused navigation gives no event to wait for, so the loop simply runs long enough for a
  // wrongly permitted one to show.
  e2e::pump_for(1500ms);
  EXPECT_TRUE(webview::is_page_uri(webkit_web_view_get_uri(view_))) << webkit_web_view_get_uri(view_);
  EXPECT_EQ(page("return await window.__VELQUOR_BRIDGE__.invoke('echo', {still: 'here'})"), (Json{{"still", "here"}}));
  // Covers two further ways out: a script opening a window and a click on a link aimed at a new
  // one.
  page(
      "window.open('other://evil/popup.html'); document.body.insertAdjacentHTML('beforeend', "
      "'<a id=out href=\"other://evil/link.html\" target=_blank>x</a>'); document.getElementById('out').click();");
  e2e::pump_for(500ms);
  EXPECT_EQ(page("return location.href"), "app://localhost/");

  // With the refusal switched off, a foreign top-level document gets no bridge, and a
  // request carrying the real token is still refused.
  const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  // (GLib matches only with a closure, function or data in the mask: the window's handler has no data.)
  ASSERT_GT(
      g_signal_handlers_block_matched(view_, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                      signal, 0, nullptr, nullptr, nullptr),
      0u);
  webkit_web_view_load_uri(view_, "other://evil/top.html");
  // The address can change before the load is complete, so both conditions are needed before a
  // script is run in the new document.
  ASSERT_TRUE(e2e::pump_until([&] {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri && std::string_view(uri) == "other://evil/top.html" && !webkit_web_view_is_loading(view_);
  }));
  // The echo calls made earlier in this test are already recorded, so the check at the end
  // compares with this count and not with zero.
  const std::size_t before = call_names().size();
  Json r = page(fmt::format(R"(
    const out = {{bridge: typeof window.__VELQUOR_BRIDGE__}};
    try {{
      const r = await fetch('app://localhost/.ipc/secret', {{method: 'POST', body: '{{}}',
        headers: {{'Content-Type': 'application/json', 'X-Velquor-Bridge-Token': {0:?}}}}});
      out.fetch = r.status;
    }} catch (e) {{ out.fetch = 'failed'; }}
    return out;
  )",
                            app_.bridge->token_for_testing()));
  EXPECT_EQ(r["bridge"], "undefined");
  EXPECT_TRUE(r["fetch"] == "failed" || r["fetch"] == 403) << r.dump();
  EXPECT_EQ(call_names().size(), before);
}

TEST_F(BridgeE2E, LinksFormsAndNewWindowsNeverLeaveThePage) {
  open();
  std::vector<std::string> started;
  // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
  // can cast. The handler gets the address of the local vector, so it must be disconnected before
  // the test returns.
  const gulong watcher =
      g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer d) {
                         if (e == WEBKIT_LOAD_STARTED)
                           static_cast<std::vector<std::string>*>(d)->push_back(webkit_web_view_get_uri(v));
                       }),
                       &started);
  auto toplevels = [] {
    GList* list = gtk_window_list_toplevels();
    const guint n = g_list_length(list);
    // Frees the list cells only; the windows in the list are not owned by the caller.
    g_list_free(list);
    return n;
  };
  // Compared again at the end, so a new top-level window is caught even if nothing was loaded in
  // the watched view.
  const guint windows_before = toplevels();

  Json r = script("leave_page.js", {{"target", "https://example.invalid"}});
  e2e::pump_for(1500ms);
  g_signal_handler_disconnect(view_, watcher);

  EXPECT_EQ(r["opened"], "null");
  EXPECT_TRUE(started.empty()) << "a load started: " << started.front();
  EXPECT_STREQ(webkit_web_view_get_uri(view_), "app://localhost/");
  EXPECT_EQ(page("return document.getElementById('root').textContent"), "fixture page");
  EXPECT_EQ(toplevels(), windows_before);
  EXPECT_EQ(page("return await window.__VELQUOR_BRIDGE__.invoke('echo', {still: 'here'})"), (Json{{"still", "here"}}));
}

TEST_F(BridgeE2E, PageShowsAttachmentImagesAndIsRefusedOtherFiles) {
  // A 1x1 PNG in a workspace's attachment folder, the same picture outside it, a link from
  // the attachment folder to it, and a FIFO among the attachments.
  gsize png_size = 0;
  // GLib allocates the decoded buffer; it is freed once both copies are written.
  guchar* png = g_base64_decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", &png_size);
  const auto attachments = dir_ / "w" / ".velquor" / "attachments";
  const auto outside = dir_ / "outside";
  for (const auto& folder : {attachments, outside}) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "pic.png", std::ios::binary).write(reinterpret_cast<const char*>(png), png_size);
  }
  g_free(png);
  std::filesystem::create_symlink(outside / "pic.png", attachments / "link.png");
  // Opening a FIFO for reading normally blocks until a writer appears, so serving it like a
  // regular file could hang; the page must get an error instead.
  ASSERT_EQ(mkfifo((attachments / "pipe.png").c_str(), 0600), 0);
  // Done before open() so that the rule already holds when the page asks for its first image.
  asset_scope_.configure({"**/.velquor/attachments/**"}, {}, {});
  open();

  auto address = [&](const std::filesystem::path& p) {
    // The page does the encoding, so the addresses look as real page code would build them, with
    // each slash in the path as %2F.
    return page(fmt::format("return 'asset://localhost/' + encodeURIComponent({})", Json(p.string()).dump()))
        .get<std::string>();
  };
  const std::string inside = address(attachments / "pic.png");
  const std::string out = address(outside / "pic.png");
  const std::string link = address(attachments / "link.png");
  const std::string pipe = address(attachments / "pipe.png");
  // Three ".." steps lead from w/.velquor/attachments back to the temporary directory, so this
  // names outside/pic.png although its text runs through the permitted folder. The path operator
  // does not normalise, so the dots reach the scheme handler.
  const std::string dotted = address(attachments / ".." / ".." / ".." / "outside" / "pic.png");
  Json r = script("load_images.js", {{"urls", {inside, out, link, pipe, dotted}}});
  EXPECT_EQ(r[inside], 1) << r.dump();
  EXPECT_EQ(r[out], "error");
  // The link lies in the permitted folder, but its target does not, and the target decides.
  EXPECT_EQ(r[link], "error");
  EXPECT_EQ(r[pipe], "error");
  EXPECT_EQ(r[dotted], "error");

  // Once the user picked the folder, its picture shows too.
  ASSERT_TRUE(asset_scope_.allow_path(outside).has_value());
  // The same address was refused above; the page is not reloaded, so the new permission must take
  // effect on a live context.
  r = script("load_images.js", {{"urls", {out}}});
  EXPECT_EQ(r[out], 1) << r.dump();
}

TEST_F(BridgeE2E, EventsFromManyThreadsArriveInEmissionOrder) {
  open();
  // Both ping listeners are registered, then the second is removed twice: the repeated call must
  // do no harm and must leave the first listener in place.
  page(R"(
    const B = window.__VELQUOR_BRIDGE__;
    window.got = [];
    window.pings = [];
    await B.listen('morvanta-event', (e) => window.got.push(e.payload.seq));
    await B.listen('ping', (e) => window.pings.push(['a', e.event, e.payload]));
    const off = await B.listen('ping', (e) => window.pings.push(['b', e.event, e.payload]));
    off();
    off();
  )");
  std::mutex order;
  long seq = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        // The lock covers both taking the number and emitting, so number order equals emission
        // order across the four threads. Without it, a thread could take 5 and emit after another
        // had emitted 6.
        std::lock_guard lock(order);
        // The text mixes a line separator, a closing script tag, both quote characters and a
        // backslash, which would break delivery if the payload were pasted into script source
        // unescaped.
        app_.emit("morvanta-event", Json{{"seq", seq++}, {"text", "\xE2\x80\xA8</script>\"'\\"}});
      }
    });
  }
  // The main loop does not run during the joins, so emit() must return without waiting for it or
  // the test would hang here.
  for (auto& th : threads) th.join();
  app_.emit("ping", Json{{"text", "\xE2\x80\xA9 done"}});
  ASSERT_TRUE(e2e::pump_until([&] { return page("return window.got.length") == 1000; }));
  Json got = page("return window.got");
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[i], i);
  ASSERT_TRUE(e2e::pump_until([&] { return page("return window.pings.length") == 1; }));
  // Extra time for a second delivery, from the removed listener or a duplicate, to arrive before
  // the list is compared.
  e2e::pump_for(200ms);
  EXPECT_EQ(page("return window.pings"), (Json{{"a", "ping", {{"text", "\xE2\x80\xA9 done"}}}}));
  // Page code without the token cannot fake an event.
  page("window.__VELQUOR_BRIDGE__.__deliver('guess', 'ping', '{}')");
  EXPECT_EQ(page("return window.pings.length"), 1);
}

TEST_F(BridgeE2E, SchemeServesAssetsWithPolicyAndRefusesBadPaths) {
  open();
  // After %-decoding, the bad paths hold "../", a backslash and a NUL byte, and %zz is not a valid
  // escape at all. The later part tries an inline event handler, an inserted inline script and
  // eval; the 200 ms pause gives the image's error handler time to fire.
  Json r = page(R"(
    const get = (p) => fetch(p).then(async (r) => ({status: r.status, type: r.headers.get('Content-Type'),
      csp: r.headers.get('Content-Security-Policy')}));
    const out = {};
    for (const p of ['/', '/app.js', '/missing.js', '/%2e%2e%2findex.html', '/a%5cb.js', '/a%00b.js', '/a%zz'])
      out[p] = await get(p);
    out.inlineRan = window.inlineRan === true;
    window.injected = false;
    const div = document.createElement('div');
    div.innerHTML = '<img src="data:," onerror="window.injected = true">';
    document.body.append(div);
    const s = document.createElement('script');
    s.textContent = 'window.injected = true';
    document.body.append(s);
    await new Promise((d) => setTimeout(d, 200));
    out.injected = window.injected;
    try { eval('1'); out.eval = 'allowed'; } catch (e) { out.eval = e.name; }
    return out;
  )");
  EXPECT_EQ(r["/"]["status"], 200);
  EXPECT_EQ(r["/"]["type"], "text/html");
  const std::string csp = r["/"]["csp"];
  // The document's inline script is allowed by its hash.
  const std::string inline_script =
      "window.bridgeAtFirstScript = typeof window.__VELQUOR_BRIDGE__; window.inlineRan = true;";
  // The hash is computed from the text as it stands in kPage, so a single changed character there
  // makes this fail.
  EXPECT_NE(csp.find(webview::script_hash(inline_script)), std::string::npos) << csp;
  // Both origins appear in the order in which open() lists them in payment_origins.
  EXPECT_NE(csp.find("frame-src other://evil app://localhost"), std::string::npos) << csp;
  EXPECT_EQ(r["/app.js"]["status"], 200);
  EXPECT_EQ(r["/app.js"]["type"], "text/javascript");
  // A well-formed path without an asset gives 404; the malformed paths below give 400, so they are
  // turned down as addresses and not merely missing.
  EXPECT_EQ(r["/missing.js"]["status"], 404);
  for (const char* bad : {"/%2e%2e%2findex.html", "/a%5cb.js", "/a%00b.js", "/a%zz"}) {
    EXPECT_EQ(r[bad]["status"], 400) << bad;
  }
  EXPECT_EQ(r["inlineRan"], true);
  EXPECT_EQ(r["injected"], false);
  // The error that a content policy without permission for eval makes the engine throw.
  EXPECT_EQ(r["eval"], "EvalError");
}

TEST_F(BridgeE2E, SmallWindowKeepsItsSizeAndCloseOnlyHides) {
  // Size and minimum are both 640x680 and the last field makes the window fixed.
  open({640, 680, 640, 680, false});
  EXPECT_EQ(webview::find_window("main"), window_);
  EXPECT_STREQ(gtk_window_get_title(window_), "Velquor");
  EXPECT_FALSE(gtk_window_get_resizable(window_));
  ASSERT_NE(gtk_window_get_icon(window_), nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(gtk_window_get_icon(window_)), 16);
  // The window manager applies sizes asynchronously, hence the polling. innerWidth and innerHeight
  // measure the page area, so the requested size must be that of the content without window
  // decorations.
  ASSERT_TRUE(e2e::pump_until(
      [&] {
        return page("return [innerWidth, innerHeight]") == Json{640, 680};
      },
      5s))
      << page("return [innerWidth, innerHeight]");

  // With a tray host showing the tray icon, a close request hides the window; it stays
  // registered and comes back shown and focused.
  webview::set_close_hides(true);
  // Asks for a close as the title bar button would, and GTK handles it from the main loop; the
  // result can be seen only after pumping.
  gtk_window_close(window_);
  ASSERT_TRUE(e2e::pump_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(window_)); }, 5s));
  EXPECT_EQ(webview::find_window("main"), window_);
  webview::show_main_window();
  // Being visible is not enough: the window must also have been given focus, which the window
  // manager grants a little later.
  ASSERT_TRUE(e2e::pump_until([&] { return gtk_window_is_active(window_) == TRUE; }, 5s));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window_)));
}

TEST_F(BridgeE2E, LargeWindowHonoursItsMinimumAndLeavesTheMinimisedState) {
  open({1200, 720, 760, 540, true});
  ASSERT_TRUE(e2e::pump_until(
      [&] {
        return page("return [innerWidth, innerHeight]") == Json{1200, 720};
      },
      5s))
      << page("return [innerWidth, innerHeight]");
  // Far below the minimum on both axes, so the result must settle at 760x540 and not at 100x100.
  gtk_window_resize(window_, 100, 100);
  EXPECT_TRUE(e2e::pump_until(
      [&] {
        return page("return [innerWidth, innerHeight]") == Json{760, 540};
      },
      5s))
      << page("return [innerWidth, innerHeight]");

  auto iconified = [&] {
    // The GdkWindow is null until the widget is realised, which counts as not minimised.
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
    return w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED);
  };
  gtk_window_iconify(window_);
  ASSERT_TRUE(e2e::pump_until(iconified, 5s));
  webview::show_main_window();
  // Both conditions are needed: the window must have left the minimised state and also hold the
  // focus.
  ASSERT_TRUE(e2e::pump_until([&] { return !iconified() && gtk_window_is_active(window_); }, 5s));
}

// Uses no fixture, so no window is created here. It holds even after other tests in the same
// process, as long as their TearDown removed the window from the registry.
TEST(MainWindowRegistry, NoWindowBeforeCreation) {
  EXPECT_EQ(webview::find_window("main"), nullptr);
  EXPECT_EQ(webview::main_web_view(), nullptr);
  webview::show_main_window();  // nothing to show: no effect, no failure
}

}  // namespace
}  // namespace velquor
