#pragma once
// The page's attachment commands. They run one after another on the router's file worker,
// never on the window's thread.
#include "router.hpp"

namespace velquor::commands::upload {

router::CommandResult get_tmp_upload_dir(router::CommandCall& call);
router::CommandResult upload_save_paste_file(router::CommandCall& call);
router::CommandResult upload_copy_file_to_directory(router::CommandCall& call);
router::CommandResult upload_delete_file(router::CommandCall& call);
router::CommandResult check_attachment_paths(router::CommandCall& call);
router::CommandResult attachment_image_data_url(router::CommandCall& call);
// The local files the clipboard lists (files copied in a file manager), all of them: the page's
// own clipboard shows only the first.
router::CommandResult clipboard_file_paths(router::CommandCall& call);

}  // namespace velquor::commands::upload
