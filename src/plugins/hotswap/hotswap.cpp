/*
 * Runs the life of a page bundle: check() asks the endpoint, apply() downloads, verifies, unpacks
 * and installs, and later launches either confirm the bundle or roll it back. HotswapState records
 * which bundle is meant to be in use, while source_ holds what is really served; the two differ
 * when a recorded bundle is not servable. Each change of state goes through commit(), which writes
 * the file before memory. Folders are deleted only after the record has stopped naming them, and
 * mutex_ keeps apply, rollback and confirmation from overlapping.
 */
#include "plugins/hotswap/hotswap.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "context/semantic_version.hpp"
#include "plugins/updater/package_archive.hpp"
#include "utils/base64.hpp"
#include "utils/fd_io.hpp"
#include "utils/log.hpp"
#include "utils/remove_tree.hpp"

namespace velquor::plugins::hotswap {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kTarget = "velquor::plugins::hotswap";
constexpr std::chrono::milliseconds kCheckTimeout{15'000};

// A file that cannot be opened gives an empty text, which the JSON parser rejects, so
// read_bundle_info needs no separate test for a missing bundle.json.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Equal versions pass. By semantic version precedence 2.1.0-beta.1 ranks below 2.1.0, so a beta
// program does not meet a minimum of 2.1.0.
bool meets_minimum(std::string_view app_version, std::string_view minimum) {
  const auto app = context::parse_semantic_version(app_version);
  const auto min = context::parse_semantic_version(minimum);
  return app && min && context::compare_precedence(*app, *min) >= 0;
}

// Used on the freshly unpacked folder before it is installed and again by servable() at launch, so
// damage that came later to bundle.json or index.html is noticed too.
Result<json> read_bundle_info(const fs::path& dir, std::uint64_t sequence) {
  const json info = json::parse(read_text(dir / "bundle.json"), nullptr, false);
  if (info.is_discarded() || !info.is_object() || !info.contains("sequence") ||
      !info.at("sequence").is_number_unsigned() || info.at("sequence").get<std::uint64_t>() != sequence ||
      !info.contains("min_app_version") || !info.at("min_app_version").is_string())
    return std::unexpected(fmt::format("bundle {} has no valid bundle.json", sequence));
  std::error_code ec;
  if (!fs::is_regular_file(dir / "index.html", ec))
    return std::unexpected(fmt::format("bundle {} has no index.html", sequence));
  return info;
}

Hotswap::Hotswap(HotswapOptions options, utils::minisign::PublicKey key, const assets::AssetSource& embedded)
    : options_(std::move(options)), key_(key), source_(embedded) {}

fs::path Hotswap::bundle_dir(std::uint64_t sequence) const { return bundles_dir() / std::to_string(sequence); }

void Hotswap::step(std::string_view name) const {
  if (options_.observe) options_.observe(name);
}

bool Hotswap::servable(std::uint64_t sequence) const {
  // A bundle with the embedded page's own sequence is refused as well, since it would bring
  // nothing newer.
  if (sequence <= options_.embedded_sequence) return false;
  const auto info = read_bundle_info(bundle_dir(sequence), sequence);
  return info && meets_minimum(options_.app_version, info->at("min_app_version").get<std::string>());
}

// Points source_ at the current bundle or at the embedded page without touching state_. A bundle
// passed over here stays recorded and is judged again at the next launch. Call it with mutex_
// held, or before the object is shared, as init does.
void Hotswap::choose_served() {
  const auto current = state_.current_sequence;
  if (current && servable(*current)) {
    source_.serve(bundle_dir(*current));
    return;
  }
  if (current)
    log::info(kTarget,
              "[hotswap] bundle {} is not served (older than the embedded page, needs a newer program, or damaged)",
              *current);
  source_.serve(std::nullopt);
}

// Keeps the folders named exactly after the current and previous sequence, if newer than the
// embedded page; other entries go to remove_tree. With embedded 10, current 12 and previous 11,
// "12" and "11" stay while "9" and "13.tmp" go. It reads state_, so the new state must be
// committed first.
void Hotswap::remove_stale_bundles() {
  std::error_code ec;
  for (fs::directory_iterator it(bundles_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    bool keep = false;
    for (const auto& seq : {state_.current_sequence, state_.previous_sequence})
      keep = keep || (seq && name == std::to_string(*seq) && *seq > options_.embedded_sequence);
    if (!keep) (void)utils::remove_tree(it->path());
  }
}

// The file comes first: when saving fails, TRY returns early and state_ still matches what is on
// disk. Callers hold mutex_, except init, whose object nobody else has yet.
Result<void> Hotswap::commit(const HotswapState& next) {
  TRY(save_state(state_file(), next));
  state_ = next;
  return {};
}

Result<std::unique_ptr<Hotswap>> Hotswap::init(HotswapOptions options, const assets::AssetSource& embedded) {
  const auto key = utils::minisign::parse_public_key(options.public_key);
  if (!key) return std::unexpected(key.error());
  // check() replaces the placeholder without testing that it was found, and relies on this
  // condition.
  if (!options.endpoint.starts_with("https://") || options.endpoint.find("{{current_sequence}}") == std::string::npos)
    return std::unexpected(std::string("the hot-swap endpoint must be an https address with {{current_sequence}}"));
  if (!options.http) return std::unexpected(std::string("no HTTP client"));
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<Hotswap> self(new Hotswap(std::move(options), *key, embedded));

  auto loaded = load_state(self->state_file());
  if (!loaded) {
    // Returning here leaves source_ without a folder and the bundles untouched on disk.
    log::warn(kTarget, "[hotswap] state unreadable, serving the embedded page: {}", loaded.error());
    return self;
  }
  HotswapState next = *loaded;
  // A bundle the embedded page has overtaken is dropped for good.
  const auto embedded_seq = self->options_.embedded_sequence;
  if (next.previous_sequence && *next.previous_sequence <= embedded_seq) next.previous_sequence.reset();
  // Clears the whole record, with the confirmation count and the rolled-back sequence, so the
  // counting below is skipped for an overtaken bundle.
  if (next.current_sequence && *next.current_sequence <= embedded_seq) next = HotswapState{};
  if (next.pending_confirmation) {
    // This launch is counted before the page has loaded, so a page that never gets as far as
    // notify_ready still uses up its tries. An apply stores 0; the next two launches make it 1 and
    // 2 and serve the bundle, and the third makes it 3, over the limit of 2, and rolls back.
    next.unconfirmed_launches += 1;
    if (next.unconfirmed_launches > kMaxUnconfirmedLaunches) {
      log::warn(kTarget, "[hotswap] bundle {} was not confirmed in {} launches; rolled back to {}",
                next.current_sequence.value_or(0), kMaxUnconfirmedLaunches,
                next.previous_sequence ? std::to_string(*next.previous_sequence) : std::string("the embedded page"));
      // In member order: the previous bundle becomes current, nothing is left to return to, no
      // confirmation is awaited, and the failed sequence is remembered so that check() does not
      // offer it again.
      next = HotswapState{next.previous_sequence, std::nullopt, false, 0, next.current_sequence};
    }
  }
  // Memory starts from the record as loaded, so if the commit below fails, state() still reports
  // what the file says.
  self->state_ = *loaded;
  if (next != *loaded) {
    if (auto saved = self->commit(next); !saved) {
      // Without a record of this launch a broken bundle could be served for ever.
      log::warn(kTarget, "[hotswap] {}; serving the embedded page", saved.error());
      return self;
    }
  }
  self->remove_stale_bundles();
  self->choose_served();
  return self;
}

std::optional<std::uint64_t> Hotswap::serving_sequence() const {
  const auto dir = source_.serving();
  if (!dir) return std::nullopt;
  // Folders reach serve() through bundle_dir(), whose last component is std::to_string of the
  // sequence, so stoull finds a plain number here.
  return std::stoull(dir->filename().string());
}

HotswapState Hotswap::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

Result<void> Hotswap::notify_ready() {
  std::lock_guard lock(mutex_);
  if (!state_.pending_confirmation) return {};
  // Changes a copy, so a failed save leaves the bundle unconfirmed in memory too and the page can
  // call again.
  HotswapState next = state_;
  next.pending_confirmation = false;
  next.unconfirmed_launches = 0;
  TRY(commit(next));
  log::info(kTarget, "[hotswap] bundle {} confirmed", next.current_sequence.value_or(0));
  return {};
}

Result<json> Hotswap::check() {
  // Asks with what is really served: a recorded bundle that was not servable counts as the
  // embedded page, and may be offered again.
  const std::uint64_t in_use = serving_sequence().value_or(options_.embedded_sequence);
  std::string url = options_.endpoint;
  // 20 is the length of the placeholder, braces included. With sequence 14 in use,
  // ".../{{current_sequence}}" becomes ".../14".
  url.replace(url.find("{{current_sequence}}"), 20, std::to_string(in_use));
  url += (url.find('?') == std::string::npos ? "?channel=" : "&channel=") + options_.channel;
  // The request runs without mutex_, so a slow endpoint does not hold up state() or
  // notify_ready().
  const auto answer = TRY(options_.http->get(url, kCheckTimeout));
  std::lock_guard lock(mutex_);
  // Once an answer has arrived the earlier find is void, so a 204 or a bad manifest cannot leave
  // an old bundle for apply() to pick up.
  checked_.reset();
  if (answer.status == 204) return json{{"available", false}};
  if (answer.status != 200) return std::unexpected(fmt::format("hot swap check answered HTTP {}", answer.status));
  const auto manifest = TRY(parse_bundle_manifest(answer.body));
  // With 14 in use and 12 embedded, 15 is the lowest sequence that counts as newer. An empty
  // rolled_back_sequence compares unequal to any number.
  if (manifest.sequence <= std::max(in_use, options_.embedded_sequence) ||
      manifest.sequence == state_.rolled_back_sequence ||
      !meets_minimum(options_.app_version, manifest.min_app_version))
    return json{{"available", false}};
  checked_ = manifest;
  return json{{"available", true}, {"sequence", manifest.sequence}, {"version", manifest.version}};
}

Result<void> Hotswap::apply() {
  // apply_checked has released mutex_ by the time it returns, so it can be locked again below.
  auto applied = apply_checked();
  if (!applied) {
    // The next apply asks the endpoint again rather than retrying a refused bundle.
    std::lock_guard lock(mutex_);
    checked_.reset();
  }
  return applied;
}

Result<void> Hotswap::apply_checked() {
  bool checked = false;
  {
    std::lock_guard lock(mutex_);
    checked = checked_.has_value();
  }
  // check() locks mutex_ itself and a std::mutex cannot be locked twice by one thread, hence the
  // short lock above and the fresh one below. Another call may change checked_ in between, so it
  // is tested again.
  if (!checked) (void)TRY(check());
  std::lock_guard lock(mutex_);
  if (!checked_) return std::unexpected(std::string("no newer interface bundle is published"));
  const BundleManifest manifest = *checked_;
  std::error_code ec;
  fs::create_directories(bundles_dir(), ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", bundles_dir().string(), ec.message()));
  const fs::path download = bundles_dir() / fmt::format("{}.download", manifest.sequence);
  const fs::path unpacked = bundles_dir() / fmt::format("{}.tmp", manifest.sequence);
  const fs::path final_dir = bundle_dir(manifest.sequence);
  (void)utils::remove_tree(unpacked);
  auto cleanup = [&] {
    fs::remove(download, ec);
    (void)utils::remove_tree(unpacked);
  };

  if (auto got = options_.http->download(manifest.url, download, {}); !got) {
    cleanup();
    return std::unexpected(got.error());
  }
  step("downloaded");
  // The signature is checked before a single byte is unpacked.
  if (auto verified =
          utils::minisign::verify_file(key_, TRY(utils::minisign::parse_signature(manifest.signature)), download);
      !verified) {
    cleanup();
    log::warn(kTarget, "[hotswap] bundle {} refused: {}", manifest.sequence, verified.error());
    return std::unexpected(verified.error());
  }
  step("verified");
  if (auto extracted = updater::extract_package(download, unpacked); !extracted) {
    cleanup();
    log::warn(kTarget, "[hotswap] bundle {} refused: {}", manifest.sequence, extracted.error());
    return std::unexpected(extracted.error());
  }
  fs::remove(download, ec);
  if (auto info = read_bundle_info(unpacked, manifest.sequence); !info) {
    cleanup();
    return std::unexpected(info.error());
  }
  step("extracted");
  const auto previous = serving_sequence();
  // When the folder about to be replaced is the one being served, requests go to the embedded page
  // first, so none reads a half-removed bundle.
  if (previous == manifest.sequence) source_.serve(std::nullopt);
  (void)utils::remove_tree(final_dir);
  // Both names lie in bundles_dir(), so the numbered folder appears complete in one step. The old
  // folder has to go first, because a directory cannot be renamed onto one that is not empty.
  fs::rename(unpacked, final_dir, ec);
  if (ec) {
    cleanup();
    return std::unexpected(fmt::format("cannot install bundle {}: {}", manifest.sequence, ec.message()));
  }
  // Comes before the commit, so the record does not name a folder whose rename has yet to reach
  // the disk.
  utils::sync_directory(bundles_dir());
  step("installed");
  HotswapState next;
  next.current_sequence = manifest.sequence;
  // Taken from what was really served, not from the old record. Moving from 14 to 15 stores 14;
  // moving from the embedded page stores none, so a rollback leads back to the embedded page.
  next.previous_sequence = previous == manifest.sequence ? std::nullopt : previous;
  next.pending_confirmation = true;
  next.rolled_back_sequence = state_.rolled_back_sequence;
  TRY(commit(next));
  step("committed");
  checked_.reset();
  source_.serve(final_dir);
  remove_stale_bundles();
  log::info(kTarget, "[hotswap] bundle {} ({}) applied", manifest.sequence, manifest.version);
  return {};
}

Result<void> Hotswap::rollback() {
  std::lock_guard lock(mutex_);
  // Current 15 with previous 14 becomes current 14 with no previous and 15 marked as rolled back;
  // a second call then leads to the embedded page.
  HotswapState next{state_.previous_sequence, std::nullopt, false, 0, state_.current_sequence};
  TRY(commit(next));
  // The source moves off the old bundle before its folder is deleted.
  choose_served();
  remove_stale_bundles();
  return {};
}

}  // namespace velquor::plugins::hotswap
