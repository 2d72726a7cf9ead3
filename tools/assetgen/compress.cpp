/*
 * Turns each source file into its content, SHA-256 hash and a brotli stream, taking the stream
 * from a cache folder when a matching one is there. Worker threads draw positions from a shared
 * counter over a list sorted by size, and each writes to the slots of the file it drew, so the
 * results need no lock. Cached and fresh streams alike are decoded and compared with the file
 * before they are accepted. The first failure is reported after the threads have joined, and the
 * cache is tidied after a run without failures.
 */
#include "compress.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <unistd.h>

#include "assets/brotli_stream.hpp"

namespace velquor::assetgen {
namespace {

namespace fs = std::filesystem;

// A dot counts only after the last slash: "x/Logo.SVG" gives "svg", "a.b/c" gives an empty string.
std::string lower_extension(std::string_view key) {
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(key.substr(dot + 1));
  // The cast to unsigned char is needed because std::tolower is undefined for negative values.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::expected<std::vector<std::uint8_t>, std::string> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + p.string());
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected("cannot read " + p.string());
  return bytes;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (auto b : bytes) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

// Quality, window, mode and encoder version are in the name beside the hash, so changing one of
// them misses the old entry. Text at quality 11 and window 22 gives the hash followed by
// "-q11w22t-v", the version and ".br".
std::string cache_name(const PreparedFile& f, const CompressionSettings& s) {
  return hex(f.sha256) + "-q" + std::to_string(s.quality) + "w" + std::to_string(s.window) + (s.text ? "t" : "") +
         "-v" + std::to_string(BrotliEncoderVersion()) + ".br";
}

std::expected<std::vector<std::uint8_t>, std::string> compress(const std::vector<std::uint8_t>& content,
                                                               const CompressionSettings& s) {
  const BrotliEncoderMode mode = s.text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC;
  // Goes into the encoder as the buffer's capacity and comes back as the stream's length. The
  // floor of 64 keeps the buffer from being empty if the bound comes back as 0.
  std::size_t size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(content.size()), 64);
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(s.quality, s.window, mode, content.size(), content.data(), &size, out.data()))
    return std::unexpected(std::string("brotli compression failed"));
  out.resize(size);
  return out;
}

// Writes through a temporary name, so a run that stops half-way leaves no torn entry.
void store_in_cache(const fs::path& target, const std::vector<std::uint8_t>& bytes) {
  // Two workers can hold files with equal content and so aim at the same target; process and
  // thread id keep their temporary files apart.
  const fs::path tmp = target.string() + ".tmp" + std::to_string(::getpid()) + "-" +
                       std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return;  // the cache is only an optimisation
  }
  std::error_code ec;
  // A failed rename costs no more than the cache entry, as the caller already holds the stream.
  fs::rename(tmp, target, ec);
  if (ec) fs::remove(tmp, ec);
}

}  // namespace

CompressionSettings settings_for(std::string_view key) {
  static const std::set<std::string, std::less<>> kCompressed = {"woff2", "woff", "png", "jpg", "jpeg", "gif",
                                                                 "webp",  "avif", "zip", "gz",  "br",   "xz",
                                                                 "bz2",   "zst",  "mp3", "mp4", "webm", "ogg"};
  static const std::set<std::string, std::less<>> kText = {"js",   "mjs", "cjs", "css", "html", "htm", "svg",
                                                           "json", "map", "txt", "xml", "md",   "csv"};
  const std::string ext = lower_extension(key);
  if (kCompressed.contains(ext)) return {4, 22, false};
  // An extension in neither set, or none at all, gets full effort in generic mode: "a.svg" gives
  // {11, 22, true}, "a.wasm" {11, 22, false}.
  return {11, 22, kText.contains(ext)};
}

std::expected<std::vector<PreparedFile>, std::string> prepare_files(const std::vector<SourceFile>& files,
                                                                    const fs::path& cache_dir, unsigned jobs) {
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium failed to initialise"));
  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  if (ec) return std::unexpected("cannot create " + cache_dir.string() + ": " + ec.message());

  // Both vectors get their full size before the threads start, so references to elements stay
  // valid while workers fill different ones.
  std::vector<PreparedFile> results(files.size());
  std::vector<std::string> used(files.size());
  // Largest files first, so that no worker is left with a big one at the end.
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<std::uintmax_t> sizes(files.size());
  // On an error file_size returns the largest value, so a missing file sorts to the front and its
  // worker soon fails to open it.
  for (std::size_t i = 0; i < files.size(); ++i) sizes[i] = fs::file_size(files[i].location, ec);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });

  std::atomic<std::size_t> next{0};
  std::mutex error_mutex;
  std::string first_error;
  // A worker that fails leaves its loop while the others go on through the queue, so more messages
  // may follow; they are dropped.
  auto fail = [&](std::string message) {
    std::lock_guard lock(error_mutex);
    if (first_error.empty()) first_error = std::move(message);
  };

  auto work = [&] {
    for (;;) {
      // Hands each position to one worker; a position past the end tells the worker to stop.
      const std::size_t n = next.fetch_add(1);
      if (n >= order.size()) return;
      const std::size_t i = order[n];
      const SourceFile& file = files[i];
      PreparedFile& result = results[i];
      auto content = read_all(file.location);
      if (!content) return fail(content.error());
      result.content = std::move(*content);
      crypto_hash_sha256(result.sha256.data(), result.content.data(), result.content.size());

      const CompressionSettings settings = settings_for(file.key);
      used[i] = cache_name(result, settings);
      const fs::path cached = cache_dir / used[i];
      // A missing or damaged entry is no error: the worker goes on to compress the file again.
      if (auto bytes = read_all(cached); bytes && assets::brotli_decode(*bytes) == result.content) {
        result.stream = std::move(*bytes);
        continue;
      }
      auto stream = compress(result.content, settings);
      if (!stream) return fail(file.location.string() + ": " + stream.error());
      if (assets::brotli_decode(*stream) != result.content)
        return fail(file.location.string() + ": the compressed stream does not decode to the file");
      result.stream = std::move(*stream);
      store_in_cache(cached, result.stream);
    }
  };

  // With 8 jobs and 3 files this gives 3. Zero jobs still gives one worker, and with no files that
  // worker returns at once.
  const unsigned workers = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(files.size())));
  {
    // A jthread joins when destroyed, so the end of this block waits for the workers and
    // first_error can then be read without the lock.
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < workers; ++t) threads.emplace_back(work);
  }
  // Has to come before the clean-up: after a failure `used` can lack the names of files that were
  // not reached, and their entries would be deleted.
  if (!first_error.empty()) return std::unexpected(first_error);

  // Forget what this run did not use (older versions of changed files).
  const std::set<std::string> keep(used.begin(), used.end());
  // Temporary files left by interrupted runs are not in `keep` either, so they go as well.
  for (const auto& entry : fs::directory_iterator(cache_dir, ec))
    if (!keep.contains(entry.path().filename().string())) fs::remove(entry.path(), ec);
  return results;
}

}  // namespace velquor::assetgen
