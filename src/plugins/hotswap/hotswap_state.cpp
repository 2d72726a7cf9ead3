/*
 * Reads and writes the hot swap's record as a JSON object. load_state checks the type of each
 * member before taking it and fails on the first bad one, so the caller gets a whole record or an
 * error, never a partly filled one. save_state writes null for an empty sequence, which load_state
 * reads back as none.
 */
#include "plugins/hotswap/hotswap_state.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/replace_file.hpp"

namespace velquor::plugins::hotswap {
namespace {

using nlohmann::json;

// Absent and null both mean none. A value of another kind, such as -1 or "12", is an error, so a
// damaged record is not mistaken for an empty one.
Result<std::optional<std::uint64_t>> sequence_member(const json& doc, const char* name) {
  if (!doc.contains(name) || doc.at(name).is_null()) return std::optional<std::uint64_t>{};
  if (!doc.at(name).is_number_unsigned()) return std::unexpected(fmt::format("`{}` must be a sequence number", name));
  return std::optional<std::uint64_t>(doc.at(name).get<std::uint64_t>());
}

}  // namespace

Result<HotswapState> load_state(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return HotswapState{};
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A file that could not be opened has left the stream in its failed state, which shows here.
  if (!in) return std::unexpected(fmt::format("cannot read {}", file.string()));
  const json doc = json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return std::unexpected(fmt::format("{} is not a JSON object", file.string()));
  HotswapState state;
  state.current_sequence = TRY(sequence_member(doc, "current_sequence"));
  state.previous_sequence = TRY(sequence_member(doc, "previous_sequence"));
  state.rolled_back_sequence = TRY(sequence_member(doc, "rolled_back_sequence"));
  if (doc.contains("pending_confirmation")) {
    if (!doc.at("pending_confirmation").is_boolean())
      return std::unexpected(std::string("`pending_confirmation` must be true or false"));
    state.pending_confirmation = doc.at("pending_confirmation").get<bool>();
  }
  if (doc.contains("unconfirmed_launches")) {
    const auto& n = doc.at("unconfirmed_launches");
    // The bound is tested on the 64-bit value, before it is narrowed to 32 bits below. It also
    // leaves init room to add one without overflow.
    if (!n.is_number_unsigned() || n.get<std::uint64_t>() > 1000)
      return std::unexpected(std::string("`unconfirmed_launches` must be a small count"));
    state.unconfirmed_launches = n.get<std::uint32_t>();
  }
  return state;
}

Result<void> save_state(const std::filesystem::path& file, const HotswapState& state) {
  // ordered_json keeps the members in the order they are assigned here, where plain json would
  // sort them by name.
  nlohmann::ordered_json doc;
  // Both branches have to be json for the conditional to compile, hence the explicit
  // json(nullptr).
  doc["current_sequence"] = state.current_sequence ? json(*state.current_sequence) : json(nullptr);
  doc["previous_sequence"] = state.previous_sequence ? json(*state.previous_sequence) : json(nullptr);
  doc["pending_confirmation"] = state.pending_confirmation;
  doc["unconfirmed_launches"] = state.unconfirmed_launches;
  doc["rolled_back_sequence"] = state.rolled_back_sequence ? json(*state.rolled_back_sequence) : json(nullptr);
  auto temp = file;
  // Appended to the full name, giving state.json.tmp in the same folder, so the finished file can
  // take the old one's place without crossing file systems.
  temp += ".tmp";
  auto replaced = utils::replace_file(file, temp, doc.dump(2));
  if (!replaced) return std::unexpected(utils::replace_failure_text(replaced.error(), "hot swap state"));
  return {};
}

}  // namespace velquor::plugins::hotswap
