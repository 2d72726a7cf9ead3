/*
 * Supplies inputs and checks for tests that deal with Skill packages, with no network involved. A
 * test can build an expert whose package addresses come from url_of, put archive bytes on a shelf
 * under those same addresses, and pass on the shelf's factory wherever a fetcher is wanted.
 * Snapshots of a directory tree taken before and after a step then compare as plain maps.
 */
#pragma once
// Shared fixtures of the expert Skills tests: experts, packages served from memory, and
// snapshots of directory trees for before/after comparisons.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "experts/download.hpp"
#include "experts/install.hpp"
#include "experts/records.hpp"
#include "utils/sha256.hpp"
#include "zip_fixture.hpp"

namespace velquor::expert_skills::testing {

namespace fs = std::filesystem;

inline experts::Expert make_expert(const std::string& id, const std::string& version, std::vector<std::string> urls) {
  experts::Expert e;
  e.skill_package_urls = std::move(urls);
  e.id = id;
  e.version = version;
  e.name = "Expert " + id;
  e.description = "Sample expert";
  e.role_instructions = "You are " + id + ".";
  e.tags = {"sample"};
  e.example_prompts = {{"prompt-0", "Start"}};
  return e;
}

inline std::string url_of(const std::string& package) { return "https://packages.test/skills/" + package + ".zip"; }

// Packages from memory by URL; counts what was fetched.
struct PackageShelf {
  std::map<std::string, std::string> packages;
  std::vector<std::string> fetched;

  void put(const std::string& package, std::string bytes) { packages[url_of(package)] = std::move(bytes); }

  experts::FetcherFactory factory() {
    // The factory and its fetchers hold a bare pointer to this shelf, so the shelf must outlive
    // them and stay at its address. Packages put later are still found, because the lookup happens
    // at fetch time.
    return [this]() -> std::expected<std::unique_ptr<experts::PackageFetcher>, std::string> {
      struct Fetcher : experts::PackageFetcher {
        PackageShelf* shelf;
        Result<std::string> fetch(const std::string& url, experts::DownloadTotals&) override {
          // Recorded before the lookup, so a request that ends in 404 counts too.
          shelf->fetched.push_back(url);
          auto it = shelf->packages.find(url);
          if (it == shelf->packages.end()) return std::unexpected(std::string("Skill download returned HTTP 404"));
          return it->second;
        }
      };
      auto f = std::make_unique<Fetcher>();
      f->shelf = this;
      return f;
    };
  }
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // a caller reads the file back.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every entry below `root`: "d" for a directory, "l:<target>" for a link, "f:<sha256>" for
// a file, "o" for anything else.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(fs::symlink_status(root))) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = it->path().lexically_relative(root).generic_string();
    // The status of the link itself, not of its target: a dangling link is still listed, and the
    // iterator does not descend into linked directories.
    const auto status = fs::symlink_status(it->path());
    if (fs::is_symlink(status)) {
      out[rel] = "l:" + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      out[rel] = "d";
    } else if (fs::is_regular_file(status)) {
      out[rel] = "f:" + sha256_hex(read_file(it->path()));
    } else {
      out[rel] = "o";
    }
  }
  return out;
}

inline std::string describe(const std::map<std::string, std::string>& tree) {
  std::string s;
  // Ten characters keep "f:" and eight hash digits. Compare the maps, not this text, since long
  // values are cut.
  for (const auto& [k, v] : tree) s += k + " " + v.substr(0, 10) + "\n";
  return s;
}

}  // namespace velquor::expert_skills::testing
