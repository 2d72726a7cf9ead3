/*
 * Adapts the attachment functions to router commands: each command takes its arguments from the
 * call, runs the matching function and turns the result into a JSON answer or an error text. Most
 * of the work happens directly on the calling worker; the clipboard command instead posts to the
 * main thread and waits for a one-shot reply.
 */
#include "commands/upload/upload_commands.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "utils/result.hpp"
#include "commands/morvanta/common.hpp"
#include "commands/upload/attachment_files.hpp"
#include "commands/upload/attachment_image.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "runtime/main_thread.hpp"
#include "runtime/oneshot.hpp"
#include "velquor_config/paths.hpp"

namespace velquor::commands::upload {
namespace {

router::CommandResult text_answer(Result<std::string> result) {
  if (!result) return std::unexpected(result.error());
  return Answer(Json(std::move(*result)));
}

}  // namespace

router::CommandResult get_tmp_upload_dir(router::CommandCall&) {
  return text_answer(prepare_staging_root(velquor_config::app_data_dir()));
}

router::CommandResult upload_save_paste_file(router::CommandCall& call) {
  return text_answer(save_paste_file(call.text("directoryPath"), call.text("fileName"), call.text("fileData"),
                                     call.text("uploadOwnerId"), morvanta::now_millis()));
}

router::CommandResult upload_copy_file_to_directory(router::CommandCall& call) {
  return text_answer(
      copy_file_to_directory(call.text("directoryPath"), call.text("filePath"), call.text("uploadOwnerId")));
}

router::CommandResult upload_delete_file(router::CommandCall& call) {
  // The deletion has no value to hand back, so success is answered with JSON null.
  TRY(delete_upload_file(call.text("directoryPath"), call.text("filePath"), call.optional_text("uploadOwnerId")));
  return Answer(Json(nullptr));
}

router::CommandResult check_attachment_paths(router::CommandCall& call) {
  // One entry per requested path in request order, duplicates included; an empty list is answered
  // with an empty array.
  OrderedJson out = OrderedJson::array();
  for (const auto& path : call.text_list("paths")) {
    OrderedJson entry = OrderedJson::object();
    entry["path"] = path;
    entry["status"] = status_text(check_attachment_path(path));
    out.push_back(std::move(entry));
  }
  return Answer(std::move(out));
}

router::CommandResult attachment_image_data_url(router::CommandCall& call) {
  // The argument is text, so overload resolution picks the string_view function, not this command
  // again.
  return text_answer(upload::attachment_image_data_url(call.text("filePath")));
}

router::CommandResult clipboard_file_paths(router::CommandCall&) {
  // The clipboard's owner is another program: this worker waits for its answer, the window does not.
  auto [sender, receiver] = runtime::make_oneshot<std::vector<std::string>>();
  // Both nested callbacks share the sender, which therefore outlives this call if the clipboard
  // answers after the time-out.
  auto shared_sender = std::make_shared<runtime::OneShotSender<std::vector<std::string>>>(std::move(sender));
  runtime::post_to_main([shared_sender = std::move(shared_sender)] {
    platform::clipboard::request_file_paths(
        [shared_sender](std::vector<std::string> paths) { shared_sender->send(std::move(paths)); });
  });
  auto paths = receiver.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  if (paths.status == runtime::SlotStatus::TimedOut)
    return std::unexpected(std::string("The clipboard did not answer"));
  // No time-out, yet no value either. An empty list is a value and passes on to the answer below.
  if (!paths.value) return std::unexpected(std::string("The clipboard could not be read"));
  return Answer{Json(std::move(*paths.value))};
}

}  // namespace velquor::commands::upload
