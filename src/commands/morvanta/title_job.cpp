// One title job: a hidden side conversation on the engine in a directory of its own, a
// reply within the deadline, the title cut from it and stored when the session still wants
// exactly this generation; then the conversation, its directory and the running slot go.
#include <sys/stat.h>

#include <cerrno>
#include <fmt/format.h>
#include <mutex>

#include "utils/result.hpp"
#include "commands/morvanta/common.hpp"
#include "commands/morvanta/engine_control.hpp"
#include "commands/morvanta/title_jobs.hpp"
#include "commands/session_title/store.hpp"
#include "commands/session_title/title_text.hpp"
#include "morvanta/client.hpp"
#include "morvanta/methods.hpp"
#include "utils/log.hpp"
#include "utils/remove_tree.hpp"

namespace velquor::commands::morvanta {

namespace engine = velquor::morvanta;

namespace {

constexpr int kDirectoryAttempts = 100;
// Counted in UTF-8 bytes: 60 bytes hold 20 Chinese characters of three bytes each, so the 18 that
// the prompt names as the upper end (54 bytes) still fit.
constexpr std::size_t kMaxTitleBytes = 60;

// What the clean-up must undo; each part is set once its step succeeded.
struct TitleJobTraces {
  std::optional<std::string> conversation_id;
  std::optional<std::string> rollout_path;
  std::optional<fs::path> directory;
};

// Runs `call` with the engine in the slot, holding the slot's lock for the call.
template <typename Call>
auto with_client(const ClientSlot& slot, Call&& call) -> decltype(call(std::declval<MorvantaClient&>())) {
  // The lock lasts for one call, so other commands can use the engine between the steps of a job.
  // The slot may have been emptied since the previous step, which is why it is checked on each
  // call.
  auto client = slot->lock();
  if (!*client) return std::unexpected(std::string(kNotStarted));
  return call(**client);
}

// Puts an underscore before each capital except a leading one, so "AgentMessage" becomes
// "agent_message". Runs of capitals are split letter by letter: "HTTPError" gives "h_t_t_p_error".
std::string snake_case(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      if (i > 0) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// Gives none for a part that is not text, such as an image, so that content_text can skip it and
// still join the parts around it.
std::optional<std::string> part_text(const Json& part) {
  if (!part.is_object()) return std::nullopt;
  const std::string type = msg_type(part);
  if (type != "text" && type != "input_text" && type != "output_text") return std::nullopt;
  return string_member(part, "text");
}

// The reply so far: the last assistant text wins over the streamed pieces.
struct Reply {
  std::optional<std::string> last_text;
  std::string deltas;

  // Blank text is ignored, so an empty final message does not wipe out an earlier full one.
  void take_text(const std::optional<std::string>& text) {
    if (text && !trimmed(*text).empty()) last_text = *text;
  }
  // The streamed pieces count only when no complete message arrived. The two are not joined, since
  // the pieces normally repeat what the complete message says.
  std::string text() const { return last_text && !trimmed(*last_text).empty() ? *last_text : deltas; }
};

// What an event of the side conversation means for the job.
enum class Step { Continue, Complete };

// An error result ends the job. Events of an unknown type, or without a type, change nothing and
// let the wait go on.
Result<Step> handle_event(const Json& msg, Reply& reply) {
  if (!msg.is_object()) return Step::Continue;
  auto type = string_member(msg, "type");
  if (!type) return Step::Continue;
  if (*type == "error" || *type == "stream_error") {
    if (auto message = string_member(msg, "message")) return std::unexpected(*message);
    return std::unexpected(std::string("Title generation failed"));
  }
  if (*type == "turn_aborted") return std::unexpected(std::string("Title generation turn aborted"));
  if (*type == "agent_message_content_delta") {
    if (auto delta = string_member(msg, "delta")) reply.deltas += *delta;
  } else if (*type == "agent_message") {
    std::optional<std::string> text = string_member(msg, "message");
    if (!text) text = string_member(msg, "text");
    if (!text) text = content_text(msg.contains("content") ? msg["content"] : Json());
    reply.take_text(text);
  } else if (*type == "response_item" || *type == "raw_response_item") {
    // The item may sit under "item" or "payload"; "item" wins when both are present.
    const Json* item = msg.contains("item") ? &msg["item"] : (msg.contains("payload") ? &msg["payload"] : nullptr);
    if (item) {
      // No blank check is needed here: message_item_text gives none for blank text and for the
      // user's own messages, so the prompt echoed back as an item cannot become the title.
      if (auto text = message_item_text(*item)) reply.last_text = *text;
    }
  } else if (*type == "item_completed") {
    if (msg.contains("item")) {
      if (auto text = message_item_text(msg["item"])) reply.last_text = *text;
    }
  } else if (*type == "task_complete") {
    return Step::Complete;
  }
  return Step::Continue;
}

Result<std::string> wait_for_reply(runtime::BroadcastReceiver<engine::MorvantaEvent>& events,
                                   const std::string& conversation_id, std::chrono::milliseconds limit) {
  // Fixed once before the loop, so a steady flow of events from other conversations cannot extend
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Reply reply;
  for (;;) {
    auto received = events.recv_until(deadline);
    switch (received.status) {
      case runtime::BroadcastStatus::TimedOut:
        return std::unexpected(std::string("Title generation timed out"));
      case runtime::BroadcastStatus::Closed:
        return std::unexpected(std::string("Title generation event stream closed: channel closed"));
      // Missed events may include the final message or the completion itself, so the job fails at
      // once instead of waiting for something that may already have gone by.
      case runtime::BroadcastStatus::Lagged:
        return std::unexpected(
            fmt::format("Title generation event stream closed: channel lagged by {}", received.missed));
      case runtime::BroadcastStatus::Value:
        break;
    }
    // The subscription carries the events of the engine's other conversations too.
    if (received.value->conversation_id != conversation_id) continue;
    auto step = TRY(handle_event(received.value->msg, reply));
    // The text may still be empty here, when the turn completed without any message;
    // clean_generated_title turns that into an error.
    if (step == Step::Complete) return reply.text();
  }
}

// Stores the title when the entry still exists, is not manual, carries the job's
// generation and counts no fewer prompts. The event payload when stored, none when outdated.
Result<std::optional<Json>> store_title(const session_title::SessionTitleState& titles, const TitleJob& job,
                                        const std::string& generated) {
  const std::string title = session_title::normalize_title_text(generated);
  // Held across the read, the checks and the write, so that a change made under the same lock,
  // such as a manual title, cannot slip in between and be overwritten.
  std::lock_guard lock(*titles.lock);
  auto file = TRY(session_title::read_session_title_file(titles.path));
  auto it = file.sessions.find(job.session_id);
  if (it == file.sessions.end()) return std::nullopt;
  auto& entry = it->second;
  // A job with generation 4 and 3 prompts is outdated once the entry says generation 5, or when
  // the entry counts only 2 prompts. An entry that has grown to 5 prompts under generation 4 still
  // takes the title, and last_title_prompt_count then becomes 3, the number the title was made
  // from.
  if (entry.source == "manual" || entry.generation_seq != job.generation_seq ||
      entry.prompt_text_count < job.prompt_text_count) {
    return std::nullopt;
  }
  entry.title = title;
  entry.source = "auto";
  entry.last_title_prompt_count = job.prompt_text_count;
  entry.updated_at = now_millis();
  if (auto written = session_title::write_session_title_file(titles.path, file); !written) {
    return std::unexpected(written.error());
  }
  // The prompt count sent is the entry's current one, which may be higher than the job's.
  return Json{{"sessionId", job.session_id},
              {"title", title},
              {"promptTextCount", entry.prompt_text_count},
              {"generationSeq", job.generation_seq}};
}

// Fills `traces` as it goes, so that after an early return clean_up knows exactly which steps took
// effect.
Result<std::optional<Json>> generate(const TitleJobContext& context, const TitleJob& job, TitleJobTraces& traces) {
  std::optional<runtime::BroadcastReceiver<engine::MorvantaEvent>> events;
  {
    auto client = context.client->lock();
    if (!*client) return std::unexpected(std::string(kNotStarted));
    // Subscribed before the conversation exists, so that none of its events can be sent before the
    // job listens. They wait in the receiver until wait_for_reply reads them.
    events.emplace((*client)->subscribe_events());
  }
  const fs::path root = session_title_jobs_root(context.titles.path);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec)
    return std::unexpected(fmt::format("Failed to create title job root {}: {}", path_text(root), io_error_text(ec)));
  auto directory = TRY(allocate_title_job_directory(root, now_millis(), job.generation_seq));
  // Recorded right after its creation, so the directory is removed even when the conversation
  // cannot be started.
  traces.directory = directory;
  const std::string cwd = path_text(directory);

  engine::ConversationOverrides overrides;
  overrides.model = std::string(kTitleModel);
  overrides.cwd = cwd;
  overrides.approval_policy = "on-request";
  overrides.base_instructions = title_base_instructions();
  overrides.include_apply_patch_tool = false;
  auto created = TRY(
      with_client(context.client, [&](MorvantaClient& client) { return engine::new_conversation(client, overrides); }));
  traces.conversation_id = created.conversation_id;
  // Without a rollout path clean_up still removes the listener but cannot ask the engine to delete
  // the conversation.
  traces.rollout_path = trimmed_or_none(created.rollout_path);
  // Done before the listener is added and the turn is sent, so the conversation is already marked
  // as background when the events of that turn start to come.
  context.background_conversations->lock()->insert(created.conversation_id);

  auto listening = with_client(context.client, [&](MorvantaClient& client) {
    return engine::add_conversation_listener(client, created.conversation_id);
  });
  if (!listening) return std::unexpected(listening.error());

  engine::SendUserTurnParams params{created.conversation_id,
                                    {engine::InputItem{"text", Json{{"text", build_title_prompt(job.prompt_texts)}}}},
                                    cwd,
                                    "on-request",
                                    Json{{"mode", context.sandbox_mode}},
                                    std::string(kTitleModel),
                                    std::nullopt,
                                    "auto"};
  auto accepted = with_client(context.client, [&](MorvantaClient& client) {
    return client.call_method("sendUserTurn", engine::send_user_turn_params_to_value(params));
  });
  if (!accepted) return std::unexpected(accepted.error());

  // The client slot is not locked during this wait, the longest step of the job; otherwise every
  // session command that needs the engine would be blocked until the title is ready.
  auto reply = TRY(wait_for_reply(*events, created.conversation_id, context.reply_deadline));
  auto title = TRY(clean_generated_title(reply));
  return store_title(context.titles, job, title);
}

// Runs after success and failure alike. Its own failures are logged and do not stop the steps
// after them, because the job must leave the running set in any case.
void clean_up(const TitleJobContext& context, const TitleJob& job, const TitleJobTraces& traces) {
  if (traces.conversation_id) {
    // The id stays a background conversation until the engine stops: the event relay may
    // still hold events of the conversation, and those must not reach the window either.
    const std::string& id = *traces.conversation_id;
    {
      auto client = context.client->lock();
      if (!*client) {
        if (traces.rollout_path) {
          log::warn(kTarget, "[session-title] delete temp conversation skipped without client session={} rollout={}",
                    id, *traces.rollout_path);
        }
      } else {
        // A failure here does not prevent the deletion below, which is tried on its own.
        if (auto removed = engine::remove_conversation_listener(**client, id); !removed) {
          log::warn(kTarget, "[session-title] remove listener failed session={} error={}", id, removed.error());
        }
        if (traces.rollout_path) {
          auto gone = engine::delete_conversation(**client, id, *traces.rollout_path);
          if (!gone) {
            log::warn(kTarget, "[session-title] delete temp conversation failed session={} rollout={} error={}", id,
                      *traces.rollout_path, gone.error());
          }
        }
      }
    }
  }
  if (traces.directory) {
    // Comes after the engine was asked to delete the conversation, whose working directory this
    // is, and after the client lock was released, so a slow removal does not hold up other
    // commands.
    if (const auto ec = utils::remove_tree(*traces.directory)) {
      log::warn(kTarget, "[session-title] remove temp directory failed path={} error={}", path_text(*traces.directory),
                io_error_text(ec));
    }
  }
  // Erased before the worker is started, so that the worker finds this job's key already gone. The
  // queue's lock is a temporary that ends with this statement and is not held while
  // spawn_title_worker runs.
  context.title_jobs->lock()->running.erase(key_of(job));
  spawn_title_worker(context);
}

}  // namespace

// Relies on mkdir both testing and creating in one step: of two callers with the same name, one
// gets EEXIST and goes on to the next suffix. With millis 1000 and generation 4 the names tried
// are title-job-1000-4-0, then title-job-1000-4-1, up to suffix 99. Any other error ends the
// search at once, and `root` must already exist.
Result<fs::path> allocate_title_job_directory(const fs::path& root, std::uint64_t millis,
                                              std::uint64_t generation_seq) {
  for (int attempt = 0; attempt < kDirectoryAttempts; ++attempt) {
    const fs::path candidate = root / fmt::format("title-job-{}-{}-{}", millis, generation_seq, attempt);
    // Mode 0700 keeps the directory closed to other users.
    if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
    if (errno == EEXIST) continue;
    return std::unexpected(
        fmt::format("Failed to create title job directory {}: {}", path_text(candidate), errno_text(errno)));
  }
  return std::unexpected(std::string("Failed to allocate a unique title job directory"));
}

// There are three outcomes: a failure emits the failed event, a stored title emits the updated
// event, and an outdated title emits nothing. `traces` lives here and not in generate, so that it
// survives an error return.
void run_title_job(const TitleJobContext& context, const TitleJob& job) {
  TitleJobTraces traces;
  auto outcome = generate(context, job, traces);
  if (!outcome) {
    log::warn(kTarget, "[session-title] generation failed session={} seq={} error={}", job.session_id,
              job.generation_seq, outcome.error());
    context.app->emit(kTitleFailedEvent, title_job_payload(job));
  } else if (*outcome) {
    context.app->emit(kTitleUpdatedEvent, **outcome);
  }
  clean_up(context, job, traces);
}

// ---- texts ----------------------------------------------------------------------------

std::string title_base_instructions() {
  return "===CRITICAL===\n"
         "You are only a Velquor session title generator.\n"
         "\n"
         "===IMPORTANT===\n"
         "DO NOT USE Tools or Subagents.\n"
         "Do not browse, read files, run commands, ask questions, or explain.\n"
         "Output only the final title text.";
}

std::string build_title_prompt(const std::vector<std::string>& prompt_texts) {
  std::string text =
      "===CRITICAL===\n"
      "你是 Velquor 的会话标题生成器。你的唯一任务是根据用户最近的请求，为这个任务生成一个简洁标题。\n"
      "\n"
      "===IMPORTANT===\n"
      "DO NOT USE Tools or Subagents.\n"
      "不要调用任何工具，不要创建子代理，不要读取文件，不要执行命令，不要联网，不要提问。\n"
      "只根据下方“用户请求”生成标题。\n"
      "\n"
      "输出要求：\n"
      "- 只输出标题文本\n"
      "- 不要引号、句号、冒号、Markdown 或解释\n"
      "- 6 到 18 个中文字符优先\n"
      "- 标题应概括任务目标，而不是复述完整句子\n"
      "- 如果用户主要使用英文，可以输出英文短标题\n"
      "\n"
      "用户请求：\n";
  // Takes at most the first five texts in the order given and numbers them from 1, so two texts
  // give "1. ..." and "2. ..." on lines of their own. A text that contains line breaks keeps them.
  for (std::size_t i = 0; i < prompt_texts.size() && i < 5; ++i) {
    if (i > 0) text += '\n';
    text += fmt::format("{}. {}", i + 1, trimmed(prompt_texts[i]));
  }
  return text;
}

// Reduces a model's reply to a bare title. For example, "## Title: \"Fix login\"" followed by more
// lines is cut to its first line, loses "## ", then "Title:", then the quotes, and ends as "Fix
// login". The order matters: the prefix is recognised only at the very start, so the Markdown
// marks must go first.
Result<std::string> clean_generated_title(std::string_view reply) {
  std::string text = trimmed(reply);
  // Without a line break find gives npos, and the minimum with the size then keeps the whole text.
  text = trimmed(std::string_view(text).substr(0, std::min(text.find('\n'), text.size())));
  const std::size_t marks = text.find_first_not_of("#-* ");
  // A line made up of marks alone becomes empty and is refused at the end.
  text = trimmed(marks == std::string::npos ? std::string_view() : std::string_view(text).substr(marks));
  for (std::string_view prefix : {"标题：", "标题:", "Title:", "title:"}) {
    if (text.starts_with(prefix)) {
      text = trimmed(std::string_view(text).substr(prefix.size()));
      // At most one prefix is removed.
      break;
    }
  }
  static const std::vector<std::string_view> kStrip = {
      "\"", "'", "*", ":", "_", "`", "\u2018", "\u2019", "\u201C", "\u201D", "\u3002", "\u300A", "\u300B", "\uFF1A"};
  std::string_view view = text;
  // Repeats until a full pass removes nothing, because marks can be nested in any order: in
  // *"Title"* the quotes come to the edge only after the asterisks are gone. Marks inside the
  // title stay. `view` points into `text`, so `text` must not change during the loop.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::string_view mark : kStrip) {
      if (view.starts_with(mark)) view.remove_prefix(mark.size()), changed = true;
      if (view.ends_with(mark)) view.remove_suffix(mark.size()), changed = true;
    }
  }
  text = session_title::normalize_title_text(trimmed(view));
  if (text.size() > kMaxTitleBytes) {
    // Moves back to the start of a character so that none is cut in half. If a three-byte
    // character fills bytes 59 to 61, byte 60 is a continuation byte, so the cut moves to 59 and
    // the character is dropped whole. Reading text[60] is valid because the text is longer than 60
    // bytes.
    std::size_t cut = kMaxTitleBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  // The cut may have left a space at the end.
  text = trimmed(text);
  if (text.empty()) return std::unexpected(std::string("Title generation returned an empty title"));
  return text;
}

// Joins the text parts of an array without a separator. For an object "text" is preferred to
// "content", and that "content" must itself be a string. Anything else, null included, gives an
// empty string.
std::string content_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    std::string out;
    for (const auto& part : value) {
      if (auto text = part_text(part)) out += *text;
    }
    return out;
  }
  if (value.is_object()) {
    if (auto text = string_member(value, "text")) return *text;
    if (auto content = string_member(value, "content")) return *content;
  }
  return {};
}

// Accepts two shapes: an object with its own "type", or an object with a single key that names the
// type, so {"AgentMessage": {"text": "Hi"}} is read as type "agent_message" with the text "Hi".
std::optional<std::string> message_item_text(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  // A copy, because the second shape gets a "type" written into it.
  Json message = item;
  if (!string_member(item, "type")) {
    if (item.size() != 1 || !item.begin().value().is_object()) return std::nullopt;
    message = item.begin().value();
    message["type"] = snake_case(item.begin().key());
  }
  const std::string type = msg_type(message);
  if (type != "agent_message" && type != "message") return std::nullopt;
  // A message without a role passes; one marked as the user's does not.
  if (string_member(message, "role") == std::optional<std::string>("user")) return std::nullopt;
  std::optional<std::string> text = string_member(message, "message");
  if (!text) text = string_member(message, "text");
  // The fallback applies when neither "message" nor "text" is a string; a blank string there
  // counts as found and ends as none.
  if (!text) text = content_text(message.contains("content") ? message["content"] : Json());
  std::string result = trimmed(*text);
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace velquor::commands::morvanta
