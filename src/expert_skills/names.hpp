#pragma once
// The two naming rules of the expert Skills.
//
//   is_valid_slug(text, loose)   strict: [a-z0-9][a-z0-9-]{0,63} (expert ids, Skill names);
//                                loose:  [A-Za-z0-9][A-Za-z0-9._-]{0,63} (expert versions)
//   validate_archive_path(path)  a relative path that is safe and portable everywhere the
//                                Skill may be copied; gives the path in its normal form
//                                (repeated "/" and inner "." components dropped), which is
//                                the form every manifest records.
#include "utils/result.hpp"
#include <string>
#include <string_view>

namespace velquor::expert_skills {

inline constexpr std::string_view kUnsafeArchivePath = "Unsafe skill archive path";
inline constexpr std::string_view kNonportableArchivePath = "Nonportable skill archive path";

bool is_valid_slug(std::string_view text, bool loose);

Result<std::string> validate_archive_path(std::string_view path);

// The ASCII lower-case form (other bytes unchanged).
std::string ascii_lower(std::string_view text);

}  // namespace velquor::expert_skills
