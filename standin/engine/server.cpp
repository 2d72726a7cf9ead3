// The app-server mode: reads requests and answers on stdin, one JSON value per line,
// answers them and runs turns on threads of their own.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <variant>
#include <algorithm>

#include <fmt/format.h>

#include "engine.hpp"

namespace standin {

// Once true, Wire::raw() drops all output, and serve() leaves its loop at the next line it reads
// and then sleeps in pause() instead of returning.
std::atomic<bool> g_hung{false};

namespace {

const std::string kUserAgent = "morvanta/0.8.12 (stand-in)";

// A failure as a type of its own, so that a handler's return value tells it apart from a JSON
// result; answer_request() turns it into the "error" member of the answer.
struct MethodError {
  std::string message;
};

using Result = std::variant<json, MethodError>;

// The lock covers the lookup only, and the returned shared_ptr keeps the conversation alive even
// if another thread erases it from the map. Callers must not hold store().mutex, which is not
// recursive.
std::shared_ptr<Conversation> find_conversation(const std::string& id) {
  std::lock_guard lock(store().mutex);
  auto it = store().conversations.find(id);
  return it == store().conversations.end() ? nullptr : it->second;
}

// Compares the paths as plain text, so another spelling of the same file finds nothing. The same
// locking rule holds as for find_conversation().
std::shared_ptr<Conversation> find_conversation_at(const std::string& rollout_path) {
  std::lock_guard lock(store().mutex);
  for (const auto& [id, conversation] : store().conversations) {
    if (conversation->rollout_path == rollout_path) return conversation;
  }
  return nullptr;
}

// Forgets a conversation the engine can no longer record: later calls do not find it.
void end_conversation(const std::shared_ptr<Conversation>& conversation) {
  std::lock_guard lock(store().mutex);
  // The subscription id is the key into store().subscriptions, so the map entry has to go before
  // the id is cleared.
  if (!conversation->subscription.empty()) store().subscriptions.erase(conversation->subscription);
  conversation->subscription.clear();
  store().conversations.erase(conversation->id);
}

// Missing, non-string and non-object input all come back as an empty string, so callers cannot
// tell an absent value from an empty one. The contains() test must come before the [] access,
// which on a const object requires that the key exists.
std::string text_param(const json& params, const char* key) {
  if (!params.is_object() || !params.contains(key) || !params[key].is_string()) return {};
  return params[key].get<std::string>();
}

// Files are sorted into one folder per UTC day. For 7 March 2025, 09:05:02 UTC, tm_year is 125 and
// tm_mon is 2, which gives sessions/2025/03/07/rollout-2025-03-07T09-05-02-<id>.jsonl.
fs::path rollout_path_for(const std::string& id) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  const fs::path dir = store().sessions_dir() / fmt::format("{:04}", utc.tm_year + 1900) /
                       fmt::format("{:02}", utc.tm_mon + 1) / fmt::format("{:02}", utc.tm_mday);
  // The folders must exist before the first append, because open() with O_CREAT creates the file
  // but not its parents.
  fs::create_directories(dir);
  return dir / fmt::format("rollout-{:04}-{:02}-{:02}T{:02}-{:02}-{:02}-{}.jsonl", utc.tm_year + 1900, utc.tm_mon + 1,
                           utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, id);
}

// An empty or missing field keeps the present value, so an override can replace a setting but not
// clear it. Unknown keys are ignored.
void apply_overrides(Conversation& conversation, const json& overrides) {
  if (!overrides.is_object()) return;
  if (auto v = text_param(overrides, "cwd"); !v.empty()) conversation.cwd = v;
  if (auto v = text_param(overrides, "model"); !v.empty()) conversation.model = v;
  if (auto v = text_param(overrides, "baseInstructions"); !v.empty()) conversation.base_instructions = v;
  if (auto v = text_param(overrides, "approvalPolicy"); !v.empty()) conversation.approval_policy = v;
}

json conversation_answer(const Conversation& c) {
  return {{"conversationId", c.id}, {"model", c.model}, {"rolloutPath", c.rollout_path}};
}

Result new_conversation(const json& params) {
  auto conversation = std::make_shared<Conversation>();
  // The default goes in first so that a "model" in the params can replace it.
  conversation->model = store().default_model;
  apply_overrides(*conversation, params);
  std::error_code ec;
  // Checked before an id or a file is made, so a refused request leaves nothing behind. The ec
  // overload makes is_directory() answer false on an error instead of throwing.
  if (conversation->cwd.empty() || !fs::path(conversation->cwd).is_absolute() ||
      !fs::is_directory(conversation->cwd, ec)) {
    return MethodError{"cwd does not exist: " + conversation->cwd};
  }
  conversation->id = new_id();
  conversation->rollout_path = rollout_path_for(conversation->id).string();
  // The engine records in the background: a conversation whose first record is lost still
  // answers, held in memory only.
  if (auto failed = append_record(conversation->rollout_path, {{"timestamp", now_rfc3339()},
                                                               {"type", "session_meta"},
                                                               {"payload",
                                                                {{"id", conversation->id},
                                                                 {"timestamp", now_rfc3339()},
                                                                 {"cwd", conversation->cwd},
                                                                 {"originator", "morvanta-standin"},
                                                                 {"cli_version", "0.8.12"}}}});
      !failed.empty()) {
    std::fprintf(stderr, "stand-in: recording conversation %s failed: %s\n", conversation->id.c_str(), failed.c_str());
  }
  // No lock is needed before this point, since no other thread can reach the new object until it
  // is in the map.
  std::lock_guard lock(store().mutex);
  store().conversations[conversation->id] = conversation;
  return conversation_answer(*conversation);
}

// Finds the conversation in up to three places: the file's session_meta, then memory by path, then
// memory by id. If the file is readable but its id is not in memory, the conversation is rebuilt
// from the file.
Result resume_conversation(const json& params) {
  const std::string path = text_param(params, "path");
  auto meta = path.empty() ? std::nullopt : read_session_meta(path);
  // A conversation held in memory resumes even when its file never got its first record.
  std::shared_ptr<Conversation> conversation = meta ? nullptr : find_conversation_at(path);
  if (conversation) meta = json{{"id", conversation->id}, {"cwd", conversation->cwd}};
  if (!meta || !meta->contains("id")) return MethodError{"conversation not found: " + path};
  const std::string id = (*meta)["id"].get<std::string>();
  // When the id is already held, the same object is used again, so its running turn and its
  // subscription survive the resume.
  if (!conversation) conversation = find_conversation(id);
  if (!conversation) {
    conversation = std::make_shared<Conversation>();
    conversation->id = id;
    conversation->rollout_path = path;
    // new_conversation() records no model in session_meta, so a rebuilt conversation starts with
    // the default until the overrides below change it.
    conversation->model = store().default_model;
    conversation->cwd = meta->value("cwd", "");
  }
  // A marker in the base instructions makes the engine answer with another conversation.
  const json overrides = params.value("overrides", json());
  // Returns before the overrides are applied and before the map is written, so a conversation just
  // rebuilt from its file is not registered under either id.
  if (text_param(overrides, "baseInstructions").find("[[resume-other-id]]") != std::string::npos) {
    json answer = conversation_answer(*conversation);
    answer["conversationId"] = "other-" + id;
    return answer;
  }
  apply_overrides(*conversation, overrides);
  std::lock_guard lock(store().mutex);
  // For a conversation already in memory this stores the same pointer again; for a rebuilt one it
  // is what lets later calls find it.
  store().conversations[id] = conversation;
  return conversation_answer(*conversation);
}

Result list_conversations(const json& params) {
  struct Item {
    std::string timestamp;
    json value;
  };
  std::vector<Item> items;
  std::error_code ec;
  // An array in the scenario, even an empty one, takes the place of the files on disk completely.
  if (const json& listed = scenario().value("conversations", json()); listed.is_array()) {
    // The scenario's list, in its order, paged like the store's.
    for (const auto& item : listed) items.push_back({"", item});
  } else if (fs::is_directory(store().sessions_dir(), ec)) {
    for (const auto& entry : fs::recursive_directory_iterator(store().sessions_dir(), ec)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".jsonl") continue;
      const std::string path = entry.path().string();
      auto meta = read_session_meta(path);
      // Files without a usable session_meta as their first readable record are left out of the
      // list, since they have no id to offer.
      if (!meta || !meta->contains("id")) continue;
      const std::string timestamp = meta->value("timestamp", "");
      items.push_back({timestamp,
                       {{"conversationId", (*meta)["id"]},
                        {"path", path},
                        {"preview", read_preview(path)},
                        {"timestamp", timestamp},
                        {"cwd", meta->value("cwd", "")}}});
    }
  }
  // Newest first. now_rfc3339() writes a fixed-width UTC form, so comparing text also compares
  // time. The scenario's items all carry an empty timestamp, and the stable sort therefore keeps
  // their order.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.timestamp > b.timestamp; });
  std::size_t page = 50;
  if (params.contains("pageSize") && params["pageSize"].is_number_unsigned())
    page = params["pageSize"].get<std::size_t>();
  // The scenario's page size wins over the one requested, so a test can force paging with few
  // items.
  if (scenario().contains("page_size")) page = scenario()["page_size"].get<std::size_t>();
  // With a page of 0 the next cursor would equal the present one, and a client following cursors
  // would never reach the end.
  if (page == 0) page = 1;
  std::size_t offset = 0;
  // The cursor is the decimal offset of the next item, as text; text that does not start with a
  // number reads as 0, the first page.
  if (auto cursor = text_param(params, "cursor"); !cursor.empty()) offset = std::strtoull(cursor.c_str(), nullptr, 10);
  json page_items = json::array();
  for (std::size_t i = offset; i < items.size() && i < offset + page; ++i) page_items.push_back(items[i].value);
  // With 120 items and a page of 50 the cursors are "50", then "100", then null, because 100 + 50
  // is not below 120. An offset past the end gives an empty page and null.
  json next = offset + page < items.size() ? json(std::to_string(offset + page)) : json(nullptr);
  return json{{"items", page_items}, {"nextCursor", next}};
}

Result delete_conversation(const json& params) {
  const std::string id = text_param(params, "conversationId");
  const std::string path = text_param(params, "rolloutPath");
  auto meta = path.empty() ? std::nullopt : read_session_meta(path);
  std::error_code ec;
  const auto inside =
      fs::weakly_canonical(path, ec).string().starts_with(fs::weakly_canonical(store().sessions_dir(), ec).string());
  // The id must equal the one in the file's own session_meta, so a request that pairs an id with
  // another conversation's file changes nothing.
  if (!meta || meta->value("id", "") != id || !inside) return MethodError{"conversation not found: " + id};
  // A conversation known only from its file has no turn or subscription to end, so only the file
  // is removed.
  if (auto conversation = find_conversation(id)) {
    std::shared_ptr<Turn> turn;
    {
      std::lock_guard lock(store().mutex);
      // The pointer is copied under the store's lock and used after its release, so store().mutex
      // and turn->mutex are not held together here.
      turn = conversation->turn;
      if (!conversation->subscription.empty()) store().subscriptions.erase(conversation->subscription);
      conversation->subscription.clear();
    }
    if (turn) {
      std::lock_guard lock(turn->mutex);
      // Set under the turn's mutex so that a thread waiting on wake with that mutex cannot miss
      // the notification between testing the flag and falling asleep.
      turn->cancelled = true;
      turn->wake.notify_all();
    }
  }
  {
    std::lock_guard lock(store().mutex);
    store().conversations.erase(id);
  }
  // The ec overload keeps remove() from throwing; the answer is the same whatever its outcome.
  fs::remove(path, ec);
  return json::object();
}

// A conversation has at most one listener: a new subscription replaces the old one.
// Conversation::subscription and store().subscriptions must change together under store().mutex,
// as they do here, or one would name an id the other lacks.
Result add_listener(const json& params) {
  auto conversation = find_conversation(text_param(params, "conversationId"));
  if (!conversation) return MethodError{"conversation not found: " + text_param(params, "conversationId")};
  std::lock_guard lock(store().mutex);
  if (!conversation->subscription.empty()) store().subscriptions.erase(conversation->subscription);
  conversation->subscription = new_id("sub-");
  store().subscriptions[conversation->subscription] = conversation->id;
  return json{{"subscriptionId", conversation->subscription}};
}

Result remove_listener(const json& params) {
  const std::string subscription = text_param(params, "subscriptionId");
  std::lock_guard lock(store().mutex);
  auto it = store().subscriptions.find(subscription);
  if (it == store().subscriptions.end()) return MethodError{"subscription not found"};
  // The conversation may already be gone from the map, in which case only the subscription entry
  // is dropped. It is looked up before the erase below, which invalidates the iterator.
  if (auto c = store().conversations.find(it->second); c != store().conversations.end())
    c->second->subscription.clear();
  store().subscriptions.erase(it);
  return json::object();
}

// Sends its own answer on success and returns an empty value; only a MethodError is left for
// answer_request() to send.
Result send_user_turn(std::uint64_t id, const json& params) {
  auto conversation = find_conversation(text_param(params, "conversationId"));
  if (!conversation) return MethodError{"conversation not found: " + text_param(params, "conversationId")};
  // The engine's sandbox modes; anything else is refused, as the engine does.
  if (auto policy = params.find("sandboxPolicy");
      policy != params.end() && policy->is_object() && policy->contains("mode")) {
    // A mode that is not a string becomes empty text and is refused below, while a policy without
    // a mode passes.
    const std::string mode = (*policy)["mode"].is_string() ? (*policy)["mode"].get<std::string>() : std::string();
    if (mode != "read-only" && mode != "workspace-write" && mode != "danger-full-access") {
      return MethodError{"unknown sandbox mode: " + mode};
    }
  }
  auto turn = std::make_shared<Turn>();
  turn->id = new_id("turn-");
  {
    std::lock_guard lock(store().mutex);
    // The test and the assignment share one lock, so of two requests handled on different threads
    // only one can start a turn. A finished turn may still be stored here; its ended flag is what
    // frees the place.
    if (conversation->turn && !conversation->turn->ended) {
      return MethodError{"a turn is already running in this conversation"};
    }
    conversation->turn = turn;
    // These replace the conversation's own values, so they also hold for later turns that do not
    // name others.
    if (auto cwd = text_param(params, "cwd"); !cwd.empty()) conversation->cwd = cwd;
    if (auto model = text_param(params, "model"); !model.empty()) conversation->model = model;
  }
  // The injected context opens the turn's records; a turn that cannot be recorded is refused,
  // and the conversation ends with it.
  const std::string context = "<environment_context>\n  <cwd>" + conversation->cwd + "</cwd>\n</environment_context>";
  if (auto failed = append_record(
          conversation->rollout_path,
          {{"timestamp", now_rfc3339()},
           {"type", "response_item"},
           {"payload",
            {{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", context}}}}}}});
      !failed.empty()) {
    // No thread will run this turn, so it is marked as ended here for anyone who already holds a
    // pointer to it.
    turn->ended = true;
    end_conversation(conversation);
    return MethodError{failed};
  }
  // Accept first, then start the turn.
  wire().send(json{{"id", id}, {"result", json::object()}});
  // The thread gets its own shared_ptr copies, so the conversation and the turn stay alive even if
  // the conversation is deleted meanwhile.
  std::thread(run_turn, conversation, turn, params.value("items", json::array())).detach();
  return json();  // already answered
}

// An unknown conversation, no turn or a finished turn gives an empty object, not an error;
// abortReason appears only when a turn was flagged. The answer does not wait for the turn to end.
Result interrupt_conversation(const json& params) {
  auto conversation = find_conversation(text_param(params, "conversationId"));
  if (!conversation) return json::object();
  std::shared_ptr<Turn> turn;
  {
    std::lock_guard lock(store().mutex);
    turn = conversation->turn;
  }
  if (!turn || turn->ended) return json::object();
  {
    std::lock_guard lock(turn->mutex);
    turn->cancelled = true;
  }
  turn->wake.notify_all();
  return json{{"abortReason", "interrupted"}};
}

// Answers one request of the program (on the reading thread, or on a thread of its own
// when the scenario delays it).
void answer_request(std::uint64_t id, const std::string& method, const json& params) {
  const json& overrides = scenario().value("methods", json::object());
  // A hook with "times" applies to that many requests of its method; later ones are answered
  // as usual (a send refused once, then accepted).
  static std::mutex hooks_used_mutex;
  // Counts the requests seen for each method across all threads, hence the mutex of its own.
  static std::map<std::string, long> hooks_used;
  bool hooked = overrides.contains(method);
  if (hooked && overrides[method].contains("times")) {
    std::lock_guard lock(hooks_used_mutex);
    // With "times" 2 the counter reads 0 and 1 for the first two requests, which are hooked; the
    // third reads 2 and goes to the normal handler.
    hooked = hooks_used[method]++ < overrides[method]["times"].get<long>();
  }
  if (hooked) {
    const json& hook = overrides[method];
    // The delay applies before whatever the hook does next. A hook with no other action falls
    // through to the normal handler, which makes it a slow but real answer.
    if (hook.contains("delay_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(hook["delay_ms"].get<long>()));
    // From here on the first field that matches decides, so no_reply outranks raw, raw outranks
    // error, and so on down.
    if (hook.value("no_reply", false)) return;
    if (hook.contains("raw")) {
      wire().raw(hook["raw"].get<std::string>() + "\n");
      return;
    }
    if (hook.contains("error")) {
      wire().send(json{{"id", id}, {"error", {{"code", -32000}, {"message", hook["error"]}}}});
      return;
    }
    if (hook.contains("result")) {
      wire().send(json{{"id", id}, {"result", hook["result"]}});
      return;
    }
    if (hook.contains("result_mib")) {
      // The size is given in MiB: 2 yields a string of 2 * 1024 * 1024 = 2097152 characters, to
      // try a very long line.
      const auto bytes = static_cast<std::size_t>(hook["result_mib"].get<long>()) * 1024 * 1024;
      wire().send(json{{"id", id}, {"result", std::string(bytes, 'r')}});
      return;
    }
    if (hook.contains("reply")) {
      json reply = hook["reply"];
      // The scripted reply gets the request's own id, since a fixed one in the scenario could not
      // match.
      reply["id"] = id;
      wire().send(reply);
      return;
    }
  }
  Result result;
  if (method == "initialize" || method == "getUserAgent") {
    result = json{{"userAgent", kUserAgent}};
  } else if (method == "newConversation") {
    result = new_conversation(params);
  } else if (method == "resumeConversation") {
    result = resume_conversation(params);
  } else if (method == "listConversations") {
    result = list_conversations(params);
  } else if (method == "deleteConversation") {
    result = delete_conversation(params);
  } else if (method == "addConversationListener") {
    result = add_listener(params);
  } else if (method == "removeConversationListener") {
    result = remove_listener(params);
  } else if (method == "sendUserTurn") {
    result = send_user_turn(id, params);
    // The acceptance has already gone out, so answering again would send two results for one id.
    if (std::holds_alternative<json>(result)) return;
  } else if (method == "interruptConversation") {
    result = interrupt_conversation(params);
  } else {
    result = MethodError{"method not found: " + method};
  }
  if (auto* error = std::get_if<MethodError>(&result)) {
    // Every failure from a handler carries this one code, not just an unknown method; errors from
    // a hook use -32000.
    wire().send(json{{"id", id}, {"error", {{"code", -32601}, {"message", error->message}}}});
  } else {
    wire().send(json{{"id", id}, {"result", std::get<json>(result)}});
  }
}

void trace_environment() {
  // An unset variable is traced as null and one set to nothing as "", so a test can tell the two
  // apart.
  const auto value = [](const char* name) -> json {
    const char* v = std::getenv(name);
    return v ? json(v) : json(nullptr);
  };
  const char* key = std::getenv("MORVANTA_SDK_ACCESS_KEY");
  trace(json{{"environment",
              {{"WRENFOLD", value("WRENFOLD")},
               {"MORVANTA_HOME", value("MORVANTA_HOME")},
               {"PATH", value("PATH")},
               {"keyFingerprint", key ? json(fingerprint(key)) : json(nullptr)}}}}
            .dump());
}

}  // namespace

int serve() {
  // With the signal ignored, writing to a closed stdout fails with an error that write_all()
  // returns, instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
  const char* key = std::getenv("MORVANTA_SDK_ACCESS_KEY");
  if (!key || !*key) {
    std::fprintf(stderr, "stand-in: MORVANTA_SDK_ACCESS_KEY is not set\n");
    return 1;
  }
  // Must come before any request is handled, because it sets the data directory and the default
  // model that the handlers read without a lock.
  init_store();
  trace_environment();
  std::fprintf(stderr, "stand-in engine ready (data %s)\n", store().data_dir.c_str());
  // These steps run before the first request is read, so their output comes ahead of every answer.
  // Within one step, raw goes out before stderr.
  for (const auto& step : scenario().value("startup", json::array())) {
    if (step.contains("raw")) wire().raw(step["raw"].get<std::string>() + "\n");
    if (step.contains("stderr")) std::fprintf(stderr, "%s\n", step["stderr"].get<std::string>().c_str());
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    // getline() blocks, so a hang set by another thread is noticed only when the next line arrives
    // or the input ends.
    if (g_hung) break;
    trace(line);
    // The false argument turns exceptions off: a broken line gives a discarded value, and the loop
    // carries on with the next one.
    auto message = json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
      std::fprintf(stderr, "stand-in: unreadable line\n");
      continue;
    }
    // Only unsigned integers count as ids; a message with a negative or text id is treated as
    // having none.
    const bool has_id = message.contains("id") && message["id"].is_number_unsigned();
    // An id without a method marks an answer to a request of our own. Wire::request() depends on
    // this loop for its answers, so whatever blocks the loop also holds those back.
    if (has_id && !message.contains("method")) {
      json answer = message.contains("result") ? json{{"result", message["result"]}}
                                               : json{{"error", message.value("error", json())}};
      wire().deliver(message["id"].get<std::uint64_t>(), std::move(answer));
      continue;
    }
    if (!has_id) continue;  // the program sends no notifications
    const auto id = message["id"].get<std::uint64_t>();
    const std::string method = message.value("method", "");
    const json params = message.value("params", json());
    // The defaults make an unhooked method read as an empty object. value() returns a copy, whose
    // life this reference extends to the end of the loop body.
    const json& hook = scenario().value("methods", json::object()).value(method, json::object());
    if (hook.contains("delay_ms")) {
      // A thread of its own lets later requests be answered during the delay, so answers can leave
      // out of order. A hook whose "times" are used up still comes this way, but without the
      // sleep.
      std::thread(answer_request, id, method, params).detach();
    } else {
      answer_request(id, method, params);
    }
  }
  // End of input: the program is gone. A hung engine stays silent until it is killed.
  while (g_hung) pause();
  return 0;
}

}  // namespace standin
