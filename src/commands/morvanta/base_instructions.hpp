#pragma once
// The base instructions of every session conversation the program creates or resumes.
#include <optional>
#include <string>
#include <string_view>

namespace velquor::commands::morvanta {

// The fixed template (markers explained in base_instructions_template.cpp).
std::string_view base_instructions_template();

// The template filled with the configured model, the accessible path (the bound workspace
// when given, else the working directory, trimmed; the profile folder when that is blank)
// and, with a bound workspace, its section naming the workspace as given.
std::string build_base_instructions(std::string_view working_directory,
                                    const std::optional<std::string>& bound_workspace);

}  // namespace velquor::commands::morvanta
