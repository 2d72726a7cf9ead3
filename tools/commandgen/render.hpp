#pragma once
// Renders the command table as the page's TypeScript command contract.
#include <expected>
#include <span>
#include <string>

#include "router.hpp"

namespace velquor::commandgen {

// The module text, or the first row that cannot be rendered (a structured argument or an
// answer without a page type).
std::expected<std::string, std::string> render_contract(std::span<const router::CommandSpec> table);

}  // namespace velquor::commandgen
