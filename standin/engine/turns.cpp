// Scripted turns. A turn is chosen by a marker in the prompt ("[[exec]]", "[[ask]]", ...),
// by the scenario file's "turn" list, or it is the default echo reply. Every event that
// the rollout keeps is written to the rollout first and then sent, so a terminal event's
// message is in the file, byte for byte, before the program sees it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "engine.hpp"

namespace standin {

namespace {

using namespace std::chrono_literals;

// Standard base64 with padding, used for the output chunks in exec_steps(). The 10 bytes of
// "README.md" plus a line feed make three full groups and one left-over byte, so the result is 16
// characters long and ends in "==".
std::string base64(const std::string& in) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Testing i + 2 against the size, rather than subtracting from it, keeps the unsigned arithmetic
  // from wrapping on inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The casts to unsigned char stop bytes of 0x80 and above, as in UTF-8 text, from being
    // sign-extended over the other bits of the group.
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  // One or two bytes are left here. The missing ones count as zero bits, and "=" stands for each
  // output character that would hold nothing but such bits.
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Runs one turn for the functions below. It shares ownership of the conversation and the turn, so
// both outlive the run, while the last message and the call counter belong to this run alone.
class TurnRun {
 public:
  TurnRun(std::shared_ptr<Conversation> conversation, std::shared_ptr<Turn> turn)
      : c_(std::move(conversation)), t_(std::move(turn)) {}

  bool cancelled() const { return t_->cancelled.load(); }

  // Writes one rollout line and sends nothing. It checks neither `cancelled` nor `ended`, so the
  // caller decides whether a line still belongs in the file.
  void record(const std::string& type, const json& payload) {
    append_record(c_->rollout_path, {{"timestamp", now_rfc3339()}, {"type", type}, {"payload", payload}});
  }

  // Sends an event to the program when somebody listens to the conversation.
  void notify(const json& msg, const std::string& turn_id) {
    if (listening()) wire().send(notification(msg, turn_id));
  }

  // `count` content deltas "0 ", "1 ", ... as fast as the program takes them. Their lines
  // differ only in the delta, so the line is serialised once around a marker delta and each
  // delta's own JSON takes the marker's place: the bytes notify() sends, without a tree
  // built and freed per line, written in bursts.
  void flood_deltas(long count) {
    const std::string item = "msg_" + t_->id;
    const auto delta = [&](const std::string& text) {
      return json{{"type", "agent_message_content_delta"}, {"item_id", item}, {"delta", text}};
    };
    // The serialised marker includes its JSON quotes, so the quoted delta that replaces it below
    // fits without any further punctuation.
    const std::string marker = Wire::serialise("<flood delta>");
    const std::string line = Wire::serialise(notification(delta("<flood delta>"), t_->id));
    const auto at = line.find(marker);
    // The splice needs the marker exactly once in the line. If it is absent or also turns up
    // elsewhere, such as in an id, each delta goes the slow way through notify().
    if (at == std::string::npos || line.find(marker, at + 1) != std::string::npos) {
      for (long i = 0; i < count && !cancelled(); ++i) notify(delta(std::to_string(i) + " "), t_->id);
      return;
    }
    // head and tail are views into `line`, which must stay unchanged while the loop runs. `burst`
    // is declared after it and so is destroyed before it.
    const std::string_view head(line.data(), at);
    const std::string_view tail = std::string_view(line).substr(at + marker.size());
    WireBurst burst;
    for (long i = 0; i < count && !cancelled(); ++i) {
      // Checked for each delta, so a listener that comes or goes during the flood is noticed. The
      // deltas are not written to the rollout.
      if (listening()) burst.add_line({head, Wire::serialise(std::to_string(i) + " "), tail});
    }
  }

  // An event: kept in the rollout (when `persist`) and then sent.
  void event(const json& msg, bool persist = true) {
    // The order matters: recording first means that a program which reads the rollout on receiving
    // the event finds the line there. finish_late() is the deliberate exception.
    if (persist) record("event_msg", msg);
    notify(msg, t_->id);
  }

  // Waits; false when the turn was interrupted meanwhile.
  bool sleep(std::chrono::milliseconds time) {
    std::unique_lock lock(t_->mutex);
    // wait_for returns the predicate's value, so true means cancelled and the result is negated. A
    // turn cancelled before the call returns false at once, and a spurious wake-up goes back to
    // waiting for the rest of the time.
    return !t_->wake.wait_for(lock, time, [&] { return t_->cancelled.load(); });
  }

  std::optional<json> request(const std::string& method, json params) {
    // The turn's flag, condition variable and mutex go along so that the wait for an answer can be
    // tied to an interrupt. Callers that act on the answer check cancelled() first, because an
    // empty result would otherwise read as a denial.
    return wire().request(method, params, t_->cancelled, t_->wake, t_->mutex);
  }

  // Sends the text as deltas that are not persisted, then as one final message that is. `pieces`
  // must be at least 1, because it is a divisor. An empty text sends no delta and goes straight to
  // the final message.
  void stream_reply(const std::string& text, std::size_t pieces = 4,
                    std::chrono::milliseconds pause = std::chrono::milliseconds(5)) {
    const std::string item = "msg_" + t_->id;
    // Rounds up, so there are never more than `pieces` deltas: 18 bytes in 4 pieces give (18 + 3)
    // / 4 = 5, and so deltas of 5, 5, 5 and 3 bytes.
    const std::size_t size = std::max<std::size_t>(1, (text.size() + pieces - 1) / pieces);
    for (std::size_t i = 0; i < text.size(); i += size) {
      // Keep whole UTF-8 characters in each piece.
      std::size_t end = std::min(text.size(), i + size);
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
      event({{"type", "agent_message_content_delta"}, {"item_id", item}, {"delta", text.substr(i, end - i)}}, false);
      // Makes the loop's `i += size` land on `end`, which may have moved past the planned cut.
      // Five 3-byte characters with size 4 are cut at 6, 12 and 15 instead of 4, 8 and 12. `end`
      // is never below `size` here, so the subtraction cannot wrap.
      i = end - size;
      // An interrupt leaves without the final message, so the rollout keeps nothing of a
      // half-streamed reply. Ending the turn is left to the caller.
      if (!sleep(pause)) return;
    }
    final_message(text);
  }

  // Keeps the text for the terminal event, which repeats it as `last_agent_message`, so this has
  // to run before complete() or finish_late(). The rollout gets the text twice, as an event and as
  // a response item, but only the event is sent.
  void final_message(const std::string& text) {
    last_message_ = text;
    event({{"type", "agent_message"}, {"message", text}});
    record("response_item",
           {{"type", "message"}, {"role", "assistant"}, {"content", {{{"type", "output_text"}, {"text", text}}}}});
  }

  void complete() {
    // A cancelled turn must not be reported as complete. The aborted event comes from
    // abort_if_cancelled(), which the caller has to call itself.
    if (cancelled()) return;
    finish({{"type", "task_complete"}, {"last_agent_message", last_message_.empty() ? json() : json(last_message_)}});
  }

  // The terminal event reaches the program before its rollout line is complete: sent
  // before the line is written at all, or while the line still lacks its line feed.
  void finish_late(std::chrono::milliseconds delay, bool partial) {
    // Claims the turn's end just as finish() does, so the two can never both send a terminal
    // event.
    if (t_->ended.exchange(true)) return;
    const json msg = {{"type", "task_complete"},
                      {"last_agent_message", last_message_.empty() ? json() : json(last_message_)}};
    // Built by hand because record() would write the line in one go. Invalid UTF-8 is replaced
    // rather than thrown on. The timestamp is taken before the delay, so it does not show how late
    // the line reached the file.
    const std::string line = json{{"timestamp", now_rfc3339()}, {"type", "event_msg"}, {"payload", msg}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
    if (partial) append_bytes(c_->rollout_path, line);
    notify(msg, t_->id);
    // A plain sleep instead of sleep(): an interrupt must not cut the delay short, and the rest of
    // the line has to be written in any case.
    std::this_thread::sleep_for(delay);
    // With `partial` only the line feed is still owed. Otherwise the whole line is written now,
    // after the program has already seen the event.
    append_bytes(c_->rollout_path, partial ? std::string("\n") : line + "\n");
  }

  void finish(const json& msg) {
    // The exchange lets only the first caller through. A later finish(), complete() or
    // abort_if_cancelled() finds `ended` set and sends nothing, so a turn does not get two
    // terminal events this way.
    if (t_->ended.exchange(true)) return;
    event(msg);
  }

  void abort_if_cancelled() {
    if (cancelled()) finish({{"type", "turn_aborted"}, {"reason", "interrupted"}});
  }

  // Ids are "call_1", "call_2" and so on. The counter starts afresh with each run, so they are
  // unique within a turn but not across the turns of a conversation.
  std::string call_id() { return fmt::format("call_{}", ++calls_); }

  // A command's successful end: its output as stdout, aggregated and formatted.
  void exec_end(const std::string& id, const std::string& output) {
    event({{"type", "exec_command_end"},
           {"call_id", id},
           {"exit_code", 0},
           {"stdout", output},
           {"stderr", ""},
           {"aggregated_output", output},
           {"formatted_output", output}});
  }

  // Nothing is executed: whatever the command, the events report the same two file names and exit
  // code 0. The begin event, the deltas, the end event and both response items share one call id,
  // which ties them together.
  void exec_steps(const std::vector<std::string>& command) {
    const std::string id = call_id();
    const std::string output = "README.md\nreport.html\n";
    event({{"type", "exec_command_begin"}, {"call_id", id}, {"command", command}, {"cwd", c_->cwd}});
    // `arguments` is JSON dumped into a string, not a nested object, so a reader has to parse it a
    // second time. The same holds for `output` in the last record of this method.
    record("response_item", {{"type", "function_call"},
                             {"name", "shell"},
                             {"call_id", id},
                             {"arguments", json{{"command", command}}.dump()}});
    // Chunks travel as base64 and are not persisted, since the end event carries the complete
    // output as plain text. Joined in order, the two decoded chunks equal `output`.
    event({{"type", "exec_command_output_delta"},
           {"call_id", id},
           {"stream", "stdout"},
           {"chunk", base64("README.md\n")}},
          false);
    event({{"type", "exec_command_output_delta"},
           {"call_id", id},
           {"stream", "stdout"},
           {"chunk", base64("report.html\n")}},
          false);
    exec_end(id, output);
    record("response_item", {{"type", "function_call_output"},
                             {"call_id", id},
                             {"output", json{{"output", output}, {"metadata", {{"exit_code", 0}}}}.dump()}});
  }

  // `cat build.log` of a long log: the end event carries the output three times (stdout,
  // aggregated and formatted), each of about `bytes`; the log's last line says how it ended.
  void big_exec_steps(std::size_t bytes) {
    const std::string id = call_id();
    const std::vector<std::string> command = {"cat", "build.log"};
    std::string output;
    // Each unit line has 25 bytes, so the loop overshoots `bytes` by at most 24, and the closing
    // line adds 25 more. The extra 64 bytes cover both, and the string never has to grow by
    // copying.
    output.reserve(bytes + 64);
    for (std::size_t unit = 0; output.size() < bytes; ++unit) output += fmt::format("[build] unit {:08} ok\n", unit);
    output += "build finished: 0 errors\n";
    event({{"type", "exec_command_begin"}, {"call_id", id}, {"command", command}, {"cwd", c_->cwd}});
    // Unlike exec_steps(), this sends no output deltas and records no response items, so the size
    // lies in the end event alone.
    exec_end(id, output);
  }

  std::string write_file(const std::string& name, const std::string& content) {
    const fs::path path = fs::path(c_->cwd) / name;
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before the path is returned and announced. An existing file of that name is replaced.
    std::ofstream(path) << content;
    return path.string();
  }

  void patch_steps(const std::string& name) {
    const std::string id = call_id();
    const std::string path = (fs::path(c_->cwd) / name).string();
    const std::string content = "<html><body><h1>Report</h1></body></html>\n";
    // The changes are keyed by full path, each with the kind of change and its content: path, then
    // "add", then "content".
    const json changes = {{path, {{"add", {{"content", content}}}}}};
    event({{"type", "patch_apply_begin"}, {"call_id", id}, {"id", id}, {"auto_approved", false}, {"changes", changes}});
    // Written between the two events, so the file does not exist yet because of this patch when
    // the begin event arrives, and is there when the end event reports success.
    write_file(name, content);
    event({{"type", "patch_apply_end"},
           {"call_id", id},
           {"id", id},
           {"success", true},
           {"stdout", "Success. Updated the following files:\nA " + path + "\n"},
           {"stderr", ""}});
  }

  const std::shared_ptr<Conversation>& conversation() const { return c_; }
  const std::shared_ptr<Turn>& turn() const { return t_; }

 private:
  bool listening() const {
    // The subscription is read under the store's mutex. The lock is released on return, so it is
    // not held while notify() or flood_deltas() goes on to send.
    std::lock_guard lock(store().mutex);
    return !c_->subscription.empty();
  }

  json notification(const json& msg, const std::string& turn_id) const {
    // The event's type becomes the end of the method name, such as "morvanta/event/task_complete".
    // The turn id is a parameter rather than taken from the turn, which lets notify() send an
    // event under another turn's id.
    return {{"method", "morvanta/event/" + msg.value("type", std::string())},
            {"params", {{"conversationId", c_->id}, {"id", turn_id}, {"msg", msg}}}};
  }

  std::shared_ptr<Conversation> c_;
  std::shared_ptr<Turn> t_;
  // Empty means that no final message was given, and the terminal event then carries null instead
  // of an empty string.
  std::string last_message_;
  int calls_ = 0;
};

// Everything short of an explicit decision counts as "denied": no answer, an error response, a
// result that is not an object, or one without `decision`. Callers accept any decision that starts
// with "approved".
std::string decision_of(const std::optional<json>& answer) {
  if (!answer || !answer->contains("result")) return "denied";
  const json& result = (*answer)["result"];
  return result.is_object() ? result.value("decision", "denied") : "denied";
}

// Only a string that is a placeholder as a whole is replaced: "$cwd" becomes the working folder,
// while "$cwd/a.txt" stays as written. Objects and arrays are walked recursively, and object keys
// are left alone.
json replace_placeholders(const json& value, const TurnRun& run) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    if (text == "$conversationId") return run.conversation()->id;
    if (text == "$turnId") return run.turn()->id;
    if (text == "$cwd") return run.conversation()->cwd;
    return value;
  }
  json copy = value;
  if (value.is_object()) {
    for (auto& [key, member] : copy.items()) member = replace_placeholders(value[key], run);
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < copy.size(); ++i) copy[i] = replace_placeholders(value[i], run);
  }
  return copy;
}

// The scenario file's explicit turn: every step as written, nothing implied.
void scripted_turn(TurnRun& run, const json& steps) {
  // The first key found in the order of the branches below decides what a step does, and a step
  // with none of them is skipped. Cancellation is checked before each step, so the results of
  // sleep() and request() can be ignored.
  for (const auto& raw_step : steps) {
    if (run.cancelled()) break;
    const json step = replace_placeholders(raw_step, run);
    if (step.contains("event")) {
      const json msg = step["event"];
      if (step.contains("turn")) {  // an event of another turn id
        // event() would stamp the message with this run's turn id, so recording and sending are
        // done separately here. The rollout line itself has no field for the turn id.
        if (step.value("persist", true)) run.record("event_msg", msg);
        run.notify(msg, step["turn"].get<std::string>());
      } else {
        run.event(msg, step.value("persist", true));
      }
      // The script has ended the turn itself, so `ended` is set to keep abort_if_cancelled() below
      // from adding a second terminal event. The remaining steps still run and may send events
      // after the end.
      if (msg.value("type", "") == "task_complete" || msg.value("type", "") == "turn_aborted") run.turn()->ended = true;
    } else if (step.contains("record")) {
      // `payload` has to be present: `step` is const, and indexing a const object does not create
      // a missing member.
      run.record(step["record"].value("type", "event_msg"), step["record"]["payload"]);
    } else if (step.contains("request")) {
      // The step lasts until the request returns, and the answer itself is dropped. This way a
      // script can hold the turn open on the program's reply.
      run.request(step["request"].get<std::string>(), step.value("params", json::object()));
    } else if (step.contains("sleep_ms")) {
      run.sleep(std::chrono::milliseconds(step["sleep_ms"].get<long>()));
    } else if (step.contains("raw")) {
      // Bypasses the JSON building and the rollout, so the line may be anything, including text
      // that does not parse. Only the line feed is added.
      wire().raw(step["raw"].get<std::string>() + "\n");
    } else if (step.contains("stderr")) {
      std::fprintf(stderr, "%s\n", step["stderr"].get<std::string>().c_str());
    } else if (step.contains("exit")) {
      std::fflush(stderr);
      // _exit ends the whole process at once, without destructors or the flushing of stdio
      // buffers, which is why stderr is flushed first. No terminal event follows.
      _exit(step["exit"].get<int>());
    }
  }
  run.abort_if_cancelled();
}

void title_turn(TurnRun& run, const std::string& prompt) {
  // The last numbered prompt line ("1. ...") gives the title, without its markers. Markers
  // in the user's prompts script the title conversation: [[title-hang]] never answers,
  // [[title-fail]] ends with an error, [[title-late <ms>]] answers after that wait.
  static const std::regex title_marker(R"(\[\[title-(hang|fail|late)(?: (\d+))?\]\])");
  std::smatch marker;
  if (std::regex_search(prompt, marker, title_marker)) {
    const std::string kind = marker[1].str();
    if (kind == "hang") {
      // Waits in rounds of one second until an interrupt makes sleep() return false, which it does
      // at once and not only at the end of a round.
      while (run.sleep(std::chrono::seconds(1))) {
      }
      return run.abort_if_cancelled();
    }
    // The error event is itself the terminal event here: it goes through finish(), so no
    // task_complete follows.
    if (kind == "fail") return run.finish({{"type", "error"}, {"message", "title engine failure"}});
    // Without a number the wait is one second. Afterwards the code goes on to the normal title.
    if (!run.sleep(std::chrono::milliseconds(marker[2].matched ? std::stol(marker[2].str()) : 1000))) {
      return run.abort_if_cancelled();
    }
  }
  // Stays the title when no numbered line holds any text besides markers.
  std::string title = "新的任务";
  std::istringstream lines(prompt);
  std::string line;
  static const std::regex numbered(R"(^\d+\. (.+)$)");
  // Takes the blanks around the marker along, and one space is put in their place, so "Sort
  // [[exec]] files" becomes "Sort files" without a double space.
  static const std::regex any_marker(R"(\s*\[\[[^\]]*\]\]\s*)");
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, match, numbered)) {
      std::string bare = std::regex_replace(match[1].str(), any_marker, " ");
      // If only spaces are left, the search gives npos and this erases the whole string. The next
      // line then computes npos + 1 = 0 and erases nothing more. So "2. [[exec]]" ends up empty
      // and an earlier title is kept.
      bare.erase(0, bare.find_first_not_of(' '));
      bare.erase(bare.find_last_not_of(' ') + 1);
      if (!bare.empty()) title = bare.substr(0, 60);
    }
  }
  run.stream_reply(title, 2);
  run.complete();
}

// The text of an XML attribute value as the base instructions describe it: "&amp;", "&quot;",
// "&lt;", "&gt;" and "&#xN;" stand for their characters; anything else is itself.
std::string attribute_text(const std::string& value) {
  std::string out;
  // One pass from left to right, and decoded characters are not looked at again: "&amp;lt;"
  // becomes "&lt;" and not "<".
  for (std::size_t i = 0; i < value.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : {std::pair{"&amp;", '&'}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}}) {
      if (value.compare(i, std::strlen(entity), entity) == 0) {
        out += c;
        i += std::strlen(entity);
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    if (value.compare(i, 3, "&#x") == 0) {
      const auto semi = value.find(';', i);
      // Requires at least one digit and at most six: "&#x" takes three places, so the semicolon
      // may be no more than nine after the ampersand.
      if (semi != std::string::npos && semi > i + 3 && semi - i <= 9) {
        const long code = std::strtol(value.substr(i + 3, semi - i - 3).c_str(), nullptr, 16);
        // Only 1 to 0x7F fit in a single byte of UTF-8 and are decoded, so "&#x41;" gives "A".
        // Zero and larger codes such as "&#x20AC;" are copied through as written.
        if (code > 0 && code < 0x80) {
          out += static_cast<char>(code);
          i = semi + 1;
          continue;
        }
      }
    }
    out += value[i++];
  }
  return out;
}

// Plays the reply chosen by the first marker in the prompt; later markers have no effect. Branches
// that fall through share the ending at the bottom, while those that return have dealt with the
// turn's end themselves.
void marker_turn(TurnRun& run, const std::string& prompt) {
  static const std::regex marker(R"(\[\[([a-z0-9-]+)(?: ([^\]]*))?\]\])");
  std::smatch match;
  const bool has_marker = std::regex_search(prompt, match, marker);
  const std::string name = has_marker ? match[1].str() : "";
  const std::string arg = has_marker ? match[2].str() : "";
  const auto& c = run.conversation();

  if (name == "reasoning") {
    const std::string thought = "Thinking about the request step by step.";
    for (const char* piece : {"Thinking about ", "the request ", "step by step."}) {
      run.event({{"type", "agent_reasoning_delta"}, {"delta", piece}}, false);
    }
    // Recorded but not sent: the program gets the reasoning only as deltas, and the rollout only
    // as one whole text. The next branch does both with the whole text.
    run.record("event_msg", {{"type", "agent_reasoning"}, {"text", thought}});
    run.stream_reply("Here is my answer.");
  } else if (name == "reasoning-full") {
    run.event({{"type", "agent_reasoning"}, {"text", "Thinking about the request as a whole."}});
    run.stream_reply("Here is my answer.");
  } else if (name == "exec") {
    run.exec_steps({"bash", "-lc", "ls"});
    run.stream_reply("The folder holds two files.");
  } else if (name == "patch") {
    run.patch_steps(arg.empty() ? "report.html" : arg);
    run.stream_reply("The patch is applied.");
  } else if (name == "mcp") {
    // Begin and end carry the same id and the same invocation, so that the program can match the
    // result to its call.
    const std::string id = run.call_id();
    const json invocation = {{"server", "docs"}, {"tool", "search"}, {"arguments", {{"query", "velquor"}}}};
    run.event({{"type", "mcp_tool_call_begin"},
               {"id", id},
               {"call_id", id},
               {"server", "docs"},
               {"tool", "search"},
               {"invocation", invocation}});
    run.event({{"type", "mcp_tool_call_end"},
               {"id", id},
               {"call_id", id},
               {"server", "docs"},
               {"tool", "search"},
               {"invocation", invocation},
               {"result", {{"Ok", {{"content", {{{"type", "text"}, {"text", "3 results"}}}}}}}}});
    run.stream_reply("The search found three results.");
  } else if (name == "plan") {
    const auto plan = [](const char* a, const char* b, const char* c3) {
      return json{{"type", "plan_update"},
                  {"plan",
                   {{{"step", "Read the files"}, {"status", a}},
                    {{"step", "Write the report"}, {"status", b}},
                    {{"step", "Check the result"}, {"status", c3}}}}};
    };
    run.event(plan("in_progress", "pending", "pending"));
    run.event(plan("completed", "in_progress", "pending"));
    // The same plan as the update before it, sent again on purpose as a separate event: the
    // program has to cope with an update that changes nothing.
    run.event(plan("completed", "in_progress", "pending"));
    run.event(plan("completed", "completed", "completed"));
    run.stream_reply("All steps are done.");
  } else if (name == "approve-exec" || name == "approve-exec-norisk") {
    json params = {{"conversationId", c->id},
                   {"callId", run.call_id()},
                   {"command", {"bash", "-lc", "rm -rf build"}},
                   {"cwd", c->cwd},
                   {"reason", "Clean the build folder"},
                   {"parsedCmd", {{{"type", "unknown"}, {"cmd", "rm -rf build"}}}}};
    // The "norisk" variant leaves the member out entirely instead of sending null.
    if (name == "approve-exec")
      params["risk"] = {{"description", "Deletes files"}, {"risk_level", arg.empty() ? "high" : arg}};
    const auto decision = decision_of(run.request("execCommandApproval", params));
    // Has to come before the decision is used: a request without an answer reads as "denied", and
    // an interrupted turn would then send the denial reply instead of ending as aborted.
    if (run.cancelled()) return run.abort_if_cancelled();
    if (decision.starts_with("approved")) {
      // exec_steps() takes a fresh id, so in this turn the approval is "call_1" and the execution
      // "call_2".
      run.exec_steps({"bash", "-lc", "rm -rf build"});
      run.stream_reply("The build folder is clean.");
    } else {
      run.stream_reply("Command was denied");
    }
  } else if (name == "approve-exec-long") {
    // An approval request whose command is that many MiB long: a line too long for the program.
    const long mib = arg.empty() ? 40 : std::atol(arg.c_str());
    // The script goes into the request twice, in `command` and in `parsedCmd`, so the default of
    // 40 MiB makes a line of more than 80 MiB.
    const std::string script = "echo " + std::string(static_cast<std::size_t>(mib) * 1024 * 1024, 'z');
    json params = {{"conversationId", c->id},
                   {"callId", run.call_id()},
                   {"command", {"bash", "-lc", script}},
                   {"cwd", c->cwd},
                   {"reason", "Print a long line"},
                   {"parsedCmd", {{{"type", "unknown"}, {"cmd", script}}}}};
    const auto decision = decision_of(run.request("execCommandApproval", params));
    if (run.cancelled()) return run.abort_if_cancelled();
    run.stream_reply(decision.starts_with("approved") ? "The long command ran." : "Command was denied");
  } else if (name == "approve-patch") {
    const std::string file = arg.empty() ? "notes.md" : arg;
    const std::string path = (fs::path(c->cwd) / file).string();
    json params = {{"conversationId", c->id},
                   {"callId", run.call_id()},
                   {"fileChanges", {{path, {{"add", {{"content", "# Notes\n"}}}}}}},
                   {"reason", "Write the notes"},
                   {"grantRoot", nullptr}};
    const auto decision = decision_of(run.request("applyPatchApproval", params));
    if (run.cancelled()) return run.abort_if_cancelled();
    if (decision.starts_with("approved")) {
      // Reached only after approval, so a denied patch leaves the working folder untouched.
      run.patch_steps(file);
      run.stream_reply("The notes are written.");
    } else {
      run.stream_reply("Patch was denied");
    }
  } else if (name == "ask") {
    // The same id is used for the recorded call, the request and the recorded output, which is
    // what pairs a question with its answers in the rollout.
    const std::string call = run.call_id();
    json params = {
        {"conversationId", c->id},
        {"callId", call},
        {"questions",
         {{{"header", "格式"},
           {"question", "选哪种格式？"},
           {"multi_select", false},
           {"options",
            {{{"label", "PDF"}, {"description", "Portable"}}, {{"label", "HTML"}, {"description", "Web page"}}}}},
          {{"header", "内容"},
           {"question", "还要什么？"},
           {"multi_select", true},
           {"options", {{{"label", "A"}, {"description", "Charts"}}, {{"label", "B"}, {"description", "Tables"}}}}}}}};
    // The engine keeps the question as a call of its question tool and the answers as its output.
    run.record("response_item", {{"type", "function_call"},
                                 {"name", "ask_user_question"},
                                 {"call_id", call},
                                 {"arguments", json{{"questions", params["questions"]}}.dump()}});
    auto answer = run.request("requestUserInput", params);
    if (run.cancelled()) return run.abort_if_cancelled();
    // No answer or an error response gives null, and a result without `answers` gives an empty
    // object. Both leave the text empty and lead to the reply about defaults.
    json answers = answer && answer->contains("result") ? (*answer)["result"].value("answers", json::object()) : json();
    std::string text;
    if (answers.is_object()) {
      for (auto& [question, value] : answers.items()) {
        // Pairs are joined by a comma and a space. A string answer is used as it is, and any other
        // value, such as the list from a multi-select question, is put in as its JSON text.
        text += fmt::format("{}\"{}\"=\"{}\"", text.empty() ? "" : ", ", question,
                            value.is_string() ? value.get<std::string>() : value.dump());
      }
    }
    // Recorded even when the text is empty, so the call above does not stay without an output.
    // Only an interrupted question returns before this.
    run.record("response_item", {{"type", "function_call_output"}, {"call_id", call}, {"output", text}});
    if (text.empty()) {
      run.stream_reply("No answers given; assumed defaults.");
    } else {
      run.stream_reply("Answers: " + text);
    }
  } else if (name == "artifact") {
    const std::string path = run.write_file(arg.empty() ? "report.html" : arg, "<html><body>Report</body></html>\n");
    run.stream_reply("报告已生成。\n\n```velquor-output-artifact\n" + path + "\n```\n");
  } else if (name == "artifacts") {
    // Copies every file of a folder into the working folder and announces each copy.
    std::vector<fs::path> sources;
    std::error_code error;
    // With the error code, a folder that cannot be opened, or an empty argument, gives an empty
    // loop instead of an exception, and the reply then names no file.
    for (const auto& entry : fs::directory_iterator(arg, error))
      if (entry.is_regular_file()) sources.push_back(entry.path());
    // A directory is listed in no particular order, so sorting makes the copies and the reply come
    // out the same each time.
    std::sort(sources.begin(), sources.end());
    std::string reply = "文件已生成。\n";
    for (const auto& source : sources) {
      const fs::path target = fs::path(run.conversation()->cwd) / source.filename();
      fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
      reply += "\n```velquor-output-artifact\n" + target.string() + "\n```\n";
    }
    run.stream_reply(reply);
  } else if (name == "fifo-artifact") {
    // A named pipe announced as an output file: nothing may ever read from it.
    const fs::path path = fs::path(run.conversation()->cwd) / (arg.empty() ? std::string("pipe.csv") : arg);
    ::mkfifo(path.c_str(), 0600);
    // Opening a pipe for reading blocks until somebody opens it for writing, and nothing here
    // does, so a program that tried to read this file would hang.
    run.stream_reply("管道已创建。\n\n```velquor-output-artifact\n" + path.string() + "\n```\n");
  } else if (name == "expert-offer" &&
             c->base_instructions.find("Do not recommend or switch experts again") != std::string::npos) {
    // Once the expert decision is final, the engine does as it is told and just answers.
    run.stream_reply("好的，这就开始。");
  } else if (name == "expert-offer") {
    // Sent as one final message without deltas, so the program gets the whole tag at once and
    // never a part of it.
    run.final_message("<expert_call name=\"" + (arg.empty() ? std::string("writer") : arg) +
                      "\"><reason>这个任务适合由专家完成</reason></expert_call>");
  } else if (name == "expert-offer-exec") {
    run.exec_steps({"bash", "-lc", "ls"});
    run.final_message("<expert_call name=\"" + (arg.empty() ? std::string("writer") : arg) +
                      "\"><reason>这个任务适合由专家完成</reason></expert_call>");
  } else if (name == "expert-offer-late") {
    // The offer comes after a pause of three seconds, in which the user may scroll away.
    if (!run.sleep(3s)) return run.abort_if_cancelled();
    run.final_message("<expert_call name=\"" + (arg.empty() ? std::string("writer") : arg) +
                      "\"><reason>这个任务适合由专家完成</reason></expert_call>");
  } else if (name == "hold") {
    while (run.sleep(1s)) {
    }
    return run.abort_if_cancelled();
  } else if (name == "late-end" || name == "partial-end") {
    run.final_message("Finished.");
    // Returns straight away because finish_late() has already ended the turn. The final message
    // has to come first, as its text goes into the terminal event.
    return run.finish_late(std::chrono::milliseconds(arg.empty() ? 200 : std::atol(arg.c_str())),
                           name == "partial-end");
  } else if (name == "error") {
    const std::string code = "ERR_" + (arg.empty() ? std::string("20801") : arg);
    // This error does not end the turn: it is sent but not recorded, and the shared ending below
    // follows with a task_complete whose last message is null.
    run.event({{"type", "error"}, {"message", "[" + code + "] The request failed"}, {"error_code", code}}, false);
  } else if (name == "retry") {
    run.event({{"type", "stream_error"}, {"message", "Reconnecting... 1/5"}}, false);
    run.sleep(20ms);
    run.stream_reply("Recovered after a retry.");
  } else if (name == "stream-error") {
    run.event({{"type", "stream_error"}, {"message", "upstream closed"}}, false);
  } else if (name == "markdown") {
    // A formatted reply with a fenced code block, streamed over about two seconds.
    run.stream_reply(
        "## 整理结果\n\n已按 **日期** 排好，共 `3` 个文件：\n\n- 一月.xlsx\n- 二月.xlsx\n\n"
        "```python\ndef total(rows):\n    return sum(row[\"amount\"] for row in rows)\n```\n",
        12, std::chrono::milliseconds(180));
  } else if (name == "long-code") {
    // A code block whose one line is far wider than any window, ending in "END".
    std::string line = "total = ";
    for (int i = 0; i < 60; ++i) line += fmt::format("row{} + ", i);
    run.stream_reply("看这段代码：\n\n```python\n" + line + "END\n```\n");
  } else if (name == "slow") {
    // The steady clock keeps the duration right even if the system time is changed meanwhile. With
    // the default of 10 seconds about 50 dots are sent, one every 200 ms.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(arg.empty() ? 10 : std::atol(arg.c_str()));
    const std::string item = "msg_" + run.turn()->id;
    while (std::chrono::steady_clock::now() < until) {
      if (!run.sleep(200ms)) return run.abort_if_cancelled();
      run.event({{"type", "agent_message_content_delta"}, {"item_id", item}, {"delta", "."}}, false);
    }
    run.final_message("Done slowly.");
  } else if (name == "hang") {
    g_hung = true;
    // pause() returns after a handled signal, hence the loop. The thread never looks at
    // `cancelled` again, so an interrupt has no effect and the turn is never marked as ended.
    for (;;) pause();
  } else if (name == "crash") {
    run.event({{"type", "agent_message_content_delta"}, {"item_id", "msg_crash"}, {"delta", "Starting"}}, false);
    std::fflush(stderr);
    // The process dies in mid-reply: the program has seen one delta, and neither the final message
    // nor a terminal event was sent or recorded.
    _exit(3);
  } else if (name == "flood") {
    const long count = arg.empty() ? 5000 : std::atol(arg.c_str());
    run.flood_deltas(count);
    run.final_message("Flooded " + std::to_string(count) + " deltas.");
  } else if (name == "bigline") {
    const long mib = arg.empty() ? 40 : std::atol(arg.c_str());
    const std::string big(static_cast<std::size_t>(mib) * 1024 * 1024, 'x');
    // Goes straight to the wire, so it is sent whether or not anybody listens, and the rollout
    // keeps no trace of it.
    wire().send(json{{"method", "morvanta/event/agent_message_content_delta"},
                     {"params",
                      {{"conversationId", c->id},
                       {"id", run.turn()->id},
                       {"msg", {{"type", "agent_message_content_delta"}, {"item_id", "big"}, {"delta", big}}}}}});
    run.stream_reply("After the big line.");
  } else if (name == "big-exec") {
    const long mib = arg.empty() ? 36 : std::atol(arg.c_str());
    // Divided by three because the end event holds the output three times: the default of 36 MiB
    // gives 12 MiB per copy.
    run.big_exec_steps(static_cast<std::size_t>(mib) * 1024 * 1024 / 3);
    run.stream_reply("日志看完了，构建没有错误。");
  } else if (name == "big-final") {
    // A final reply too long for one line of the program's reader: the reply's event and the
    // turn's end both carry it whole.
    const long mib = arg.empty() ? 40 : std::atol(arg.c_str());
    // The rollout gets the text three times: in the agent_message event, in the response item and
    // in task_complete.
    run.final_message(std::string(static_cast<std::size_t>(mib) * 1024 * 1024, 'y'));
  } else if (name == "open-attachments") {
    // Reads each attached file by the path its tag holds, as the base instructions tell the
    // agent to read it, and answers with the path and the file's first line.
    static const std::regex tag(R"tag(<attachment path="([^"]*)" />)tag");
    std::string reply;
    for (std::sregex_iterator it(prompt.begin(), prompt.end(), tag), end; it != end; ++it) {
      // The path stands escaped in the tag, so it has to be decoded before the file can be opened:
      // "a&amp;b.txt" is the file "a&b.txt".
      const std::string path = attribute_text((*it)[1].str());
      std::ifstream file(path);
      std::string first;
      if (file && std::getline(file, first)) {
        reply += fmt::format("opened {}: {}\n", path, first);
      } else {
        reply += fmt::format("cannot open {}\n", path);
      }
    }
    run.stream_reply(reply.empty() ? std::string("no attachment") : reply);
  } else if (name == "garbage") {
    wire().raw("this is not json {\n");
    run.stream_reply("After the garbage.");
  } else if (name == "bad-utf8") {
    // The bytes 0xFF and 0xFE never occur in UTF-8. The line is written out by hand because a JSON
    // serialiser would reject or replace them.
    wire().raw(std::string(
        "{\"method\":\"morvanta/event/agent_message_content_delta\",\"params\":{\"msg\":{\"delta\":\"\xff\xfe\"}}}\n"));
    run.stream_reply("After the bad bytes.");
  } else if (name == "unknown-request") {
    auto answer = run.request("fooBarApproval", {{"conversationId", c->id}});
    if (run.cancelled()) return run.abort_if_cancelled();
    const std::string how = answer && answer->contains("error") && (*answer)["error"].is_object()
                                ? "error: " + (*answer)["error"].value("message", "")
                                : "result";
    run.stream_reply("The unknown request was answered with " + how);
  } else if (name == "stderr") {
    std::fprintf(stderr, "stand-in: first diagnostic line\nstand-in: second diagnostic line\n");
    std::fflush(stderr);
    run.stream_reply("Wrote to the error stream.");
  } else if (name == "conflict") {
    const json msg = {{"type", "task_started"}, {"model_context_window", 128000}};
    run.record("event_msg", msg);
    // run_turn() has already started this turn, so the program now sees a second start under a
    // different id. event() could not do this, as it uses the turn's own id.
    run.notify(msg, run.turn()->id + "-other");
    run.stream_reply("Two turns started.");
  } else if (name == "env") {
    // A std::string must not be built from a null pointer, so an unset variable gets a text of its
    // own. The key's value is passed through fingerprint() instead of being put in the reply
    // directly.
    const auto value = [](const char* n) { return std::string(std::getenv(n) ? std::getenv(n) : "<unset>"); };
    run.stream_reply(fmt::format("WRENFOLD={} MORVANTA_HOME={} key={}", value("WRENFOLD"), value("MORVANTA_HOME"),
                                 fingerprint(value("MORVANTA_SDK_ACCESS_KEY"))));
  } else {
    // Also reached by a marker with an unknown name, and the reply then repeats the prompt with
    // the marker in it.
    run.stream_reply("Echo: " + prompt);
  }
  // A reply broken off by an interrupt arrives here as well. The check has to come first, because
  // complete() does nothing on a cancelled turn.
  if (run.cancelled()) return run.abort_if_cancelled();
  run.complete();
}

}  // namespace

// Plays a whole turn on the calling thread: it gathers the input, records the user's message, and
// then hands over to the script, the title, the image list or the markers, in that order of
// precedence.
void run_turn(std::shared_ptr<Conversation> conversation, std::shared_ptr<Turn> turn, json items) {
  TurnRun run(conversation, turn);
  std::string prompt;
  json content = json::array();
  std::vector<std::string> images;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    const json data = item.value("data", json::object());
    if (item.value("type", "") == "text" && data.contains("text") && data["text"].is_string()) {
      // Several text items make one prompt joined by line feeds, while `content` keeps each as a
      // part of its own. Items of other types than text and localImage are ignored.
      if (!prompt.empty()) prompt += "\n";
      prompt += data["text"].get<std::string>();
      content.push_back({{"type", "input_text"}, {"text", data["text"]}});
    } else if (item.value("type", "") == "localImage") {
      content.push_back({{"type", "input_image"}, {"image_url", data.value("path", "")}});
      images.push_back(data.value("path", ""));
    }
  }
  // The user's message, as the engine keeps it after the injected context.
  run.record("response_item", {{"type", "message"}, {"role", "user"}, {"content", content}});

  // value() returns a temporary, and binding it to a const reference keeps it alive to the end of
  // the function.
  const json& script = scenario().value("turn", json());
  if (script.is_array()) {
    // Only recorded, not sent, and without a task_started: a scripted turn has to spell out every
    // event that the program is to see.
    run.record("event_msg", {{"type", "user_message"}, {"message", prompt}, {"images", json::array()}});
    scripted_turn(run, script);
  } else {
    run.event({{"type", "task_started"}, {"model_context_window", 128000}});
    run.event({{"type", "user_message"}, {"message", prompt}, {"images", json::array()}});
    // Title conversations are recognised by this phrase in their instructions and checked first,
    // so a marker such as [[exec]] in the quoted prompts does not start its own turn.
    if (conversation->base_instructions.find("session title generator") != std::string::npos) {
      title_turn(run, prompt);
    } else if (prompt.find("[[images]]") != std::string::npos) {
      // Names each image the turn carries and whether its file is there.
      std::string reply = "Images:";
      for (const auto& path : images) {
        struct stat info {};
        // For a path without a slash, npos + 1 wraps to 0 and the whole path is used as the name.
        reply += fmt::format(" {} {};", path.substr(path.find_last_of('/') + 1),
                             ::stat(path.c_str(), &info) == 0 ? "present" : "missing");
      }
      run.stream_reply(reply);
      run.complete();
    } else {
      marker_turn(run, prompt);
    }
  }
  // Set on every normal return, so the turn counts as ended even if a script never sent a terminal
  // event. For turns that went through finish() it is already true.
  turn->ended = true;
}

}  // namespace standin
