#pragma once
// The built-in skill the shell installs beside the engine's configuration: a guide to
// converting documents to Markdown, kept as skills/markitdown/SKILL.md.
#include <string_view>

namespace velquor::velquor_config {

std::string_view builtin_markitdown_skill();

}  // namespace velquor::velquor_config
