#pragma once
// Session addresses: "velquor://session/<id>" with the id percent-encoded. Notifications
// carry them; a click or a start with one brings the user to that session.
#include <optional>
#include <string>
#include <string_view>

namespace velquor::notification {

inline constexpr std::string_view kSessionLinkPrefix = "velquor://session/";

// 1 to 1024 bytes of UTF-8 without control characters (below U+0020, U+007F to U+009F).
bool is_valid_session_id(std::string_view id);

// Every byte other than an ASCII letter or digit, "-", "." , "_" or "~" becomes "%XX"
// (upper-case hex); `keep` lists further bytes to leave as they are.
std::string percent_encode(std::string_view bytes, std::string_view keep = {});

// The address of a session: the prefix and the percent-encoded id.
std::string session_launch_address(std::string_view session_id);

// The session id of an accepted address, none for anything else: exactly the prefix, then
// a non-empty remainder of ASCII letters, digits, "-", ".", "_", "~" and "%XX" escapes whose
// decoded bytes are a valid session id.
std::optional<std::string> parse_session_link(std::string_view url);

// The five XML entities: & < > " ' (in this order).
std::string escape_xml(std::string_view text);

}  // namespace velquor::notification
