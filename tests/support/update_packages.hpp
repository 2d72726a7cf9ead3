#pragma once
// Test helpers for signed packages: ZIP archives with chosen entries, minisign signatures
// made with the test keys of tests/fixtures/minisign, and an HTTP double for the updater
// and the hot swap.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "plugins/updater/update_http.hpp"

namespace velquor::testing {

struct ZipEntry {
  std::string name;
  std::string content;
  unsigned mode = 0100644;  // a Unix mode with its file type (0120777: a link)
};

void write_zip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries);

// The signature file's text for `file`, hashed ("ED"), made with a test secret key
// ("hotswap" or "updater").
std::string sign_file(const std::string& key_name, const std::filesystem::path& file,
                      const std::string& trusted_comment = "timestamp:0");

// A whole file's bytes, and the second line of a text (a key or signature line).
std::string read_file_text(const std::filesystem::path& file);
std::string second_line(const std::string& text);

// The public key of a test key pair in its one-line form.
std::string test_public_key(const std::string& key_name);

// Answers from memory: `answers` by URL for get(), `files` by URL for download().
class FakeUpdateHttp final : public plugins::updater::UpdateHttp {
 public:
  std::map<std::string, plugins::updater::HttpAnswer> answers;
  std::map<std::string, std::string> files;
  std::vector<std::string> requested;

  Result<plugins::updater::HttpAnswer> get(const std::string& url, std::chrono::milliseconds) override;
  Result<void> download(const std::string& url, const std::filesystem::path& file,
                        const plugins::updater::DownloadProgress& progress) override;
};

}  // namespace velquor::testing
