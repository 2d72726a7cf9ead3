// velquor_assetgen: turns a built page folder into an embedded asset table.
//
//   velquor_assetgen --dist <folder> --out <folder> --prefix <name>
//                    [--seed <n>] [--jobs <n>] [--depfile <file>]
//
// Every file below --dist becomes an entry keyed "/<path below the folder>", stored as one
// brotli stream; the entries are arranged in a perfect-hash table (the same hash and slot
// code the program uses to look them up). The same folder and seed give the same output.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "assets/perfect_hash.hpp"
#include "compress.hpp"
#include "emit.hpp"
#include "scan.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velquor;

struct Options {
  fs::path dist;
  fs::path out;
  std::string prefix;
  std::uint64_t seed = 1;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  fs::path depfile;
};

int usage(const std::string& message) {
  std::fprintf(stderr, "velquor_assetgen: %s\n", message.c_str());
  std::fprintf(stderr,
               "usage: velquor_assetgen --dist <folder> --out <folder> --prefix <name> [--seed <n>] "
               "[--jobs <n>] [--depfile <file>]\n");
  return 2;
}

bool is_identifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s)
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

template <typename T>
bool parse_number(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

int fail(const std::string& message) {
  std::fprintf(stderr, "velquor_assetgen: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage("missing value after " + std::string(arg));
    const std::string_view value = argv[++i];
    if (arg == "--dist") {
      o.dist = value;
    } else if (arg == "--out") {
      o.out = value;
    } else if (arg == "--prefix") {
      o.prefix = value;
    } else if (arg == "--depfile") {
      o.depfile = value;
    } else if (arg == "--seed") {
      if (!parse_number(value, o.seed)) return usage("--seed takes an unsigned number");
    } else if (arg == "--jobs") {
      if (!parse_number(value, o.jobs) || o.jobs == 0) return usage("--jobs takes a positive number");
    } else {
      return usage("unknown option " + std::string(arg));
    }
  }
  if (o.dist.empty() || o.out.empty()) return usage("--dist and --out are required");
  if (!is_identifier(o.prefix)) return usage("--prefix must be a C identifier");

  // A run that fails leaves no dependency file, so the build runs it again next time.
  std::error_code ec;
  if (!o.depfile.empty()) fs::remove(o.depfile, ec);
  fs::create_directories(o.out, ec);
  if (ec) return fail("cannot create " + o.out.string() + ": " + ec.message());

  auto scan = assetgen::scan_folder(o.dist);
  if (!scan) return fail(scan.error());
  auto prepared = assetgen::prepare_files(scan->files, o.out / (o.prefix + "-cache"), o.jobs);
  if (!prepared) return fail(prepared.error());

  std::vector<std::string> keys;
  for (const auto& f : scan->files) keys.push_back(f.key);
  auto layout = assets::build_perfect_hash(keys, o.seed);
  if (!layout) return fail(layout.error());
  // The run-time lookup must find every path in its own slot.
  for (std::size_t slot = 0; slot < layout->slot_to_key.size(); ++slot) {
    const auto found =
        assets::slot_of(layout->key, layout->displacements, keys.size(), keys[layout->slot_to_key[slot]]);
    if (found != slot)
      return fail("internal error: lookup disagrees with the table for " + keys[layout->slot_to_key[slot]]);
  }

  const assetgen::TableOutput output{o.out, o.prefix};
  const auto hashes = assetgen::script_hash_values(scan->files, *prepared);
  if (auto r = assetgen::write_table(output, scan->files, *prepared, *layout, hashes); !r) return fail(r.error());
  if (!o.depfile.empty())
    if (auto r = assetgen::write_depfile(o.depfile, assetgen::table_source(output), *scan); !r) return fail(r.error());

  std::uintmax_t raw = 0, stored = 0;
  for (const auto& p : *prepared) raw += p.content.size(), stored += p.stream.size();
  std::printf("velquor_assetgen: %s: %zu files, %ju bytes, %ju stored, %zu script hashes\n", o.prefix.c_str(),
              scan->files.size(), raw, stored, hashes.size());
  return 0;
}
