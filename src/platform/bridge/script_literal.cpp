/*
 * Builds JavaScript string literals through nlohmann's JSON writer, whose quoting and escaping
 * rules JavaScript source also accepts.
 */
#include "platform/bridge/script_literal.hpp"

#include <nlohmann/json.hpp>

namespace velquor::platform::bridge {

std::string js_string_literal(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

}  // namespace velquor::platform::bridge
