/*
 * Builds signed update packages on disk and serves them from memory, so update code can be tested
 * without a network. An archive is written and closed first, then sign_file reads the finished
 * file back and signs its hash, so any later change to the file invalidates the signature. The
 * HTTP double looks up whole URLs in its maps and records each request before the lookup, which
 * leaves failed requests in the record too.
 */
#include "support/update_packages.hpp"

#include <sodium.h>
#include <zip.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "utils/base64.hpp"
#include "support/build_paths.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
const fs::path kKeys = fs::path(VELQUOR_SOURCE_DIR) / "tests/fixtures/minisign";

}  // namespace

std::string read_file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string second_line(const std::string& text) {
  // For "a\nb\nc" start is 2 and the result is "b". With no newline at all, npos + 1 wraps to 0
  // and the whole text comes back.
  const auto start = text.find('\n') + 1;
  return text.substr(start, text.find('\n', start) - start);
}

void write_zip(const fs::path& file, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("cannot create " + file.string());
  for (const ZipEntry& e : entries) {
    // The last argument 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
    // the entries must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
    const bool directory = e.name.ends_with('/');
    const zip_int64_t index = directory ? zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8)
                                        : zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("cannot add " + e.name);
    // zip_file_add takes over the source when it succeeds, but a directory entry has no use for
    // one, so it is freed here.
    if (directory) zip_source_free(source);
    // ZIP keeps a Unix mode in the upper 16 bits of the external attributes: 0100644 is 0x81A4 and
    // is stored as 0x81A40000.
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(directory ? 040755u : e.mode) << 16);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write " + file.string());
}

std::string test_public_key(const std::string& key_name) {
  return second_line(read_file_text(kKeys / (key_name + ".pub")));
}

std::string sign_file(const std::string& key_name, const fs::path& file, const std::string& trusted_comment) {
  if (sodium_init() < 0) throw std::runtime_error("sodium");
  const auto secret = utils::decode_base64_strict(second_line(read_file_text(kKeys / (key_name + ".key"))));
  // The key id is read from bytes 54 to 61 and the 64-byte signing key from 62 to 125, so the
  // exact length check keeps both inside the buffer. Nothing is decrypted here: the key file must
  // hold its secret key in the clear.
  if (!secret || secret->size() != 158) throw std::runtime_error("bad test key");
  const auto* bytes = reinterpret_cast<const unsigned char*>(secret->data());
  const unsigned char* key_id = bytes + 54;
  const unsigned char* sk = bytes + 62;
  const std::string content = read_file_text(file);
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(content.data()), content.size(), nullptr,
                     0);
  std::string sig_block = "ED";
  sig_block.append(reinterpret_cast<const char*>(key_id), 8);
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
  sig_block.append(reinterpret_cast<const char*>(sig), sizeof sig);
  // The second signature covers the 64 bytes of the first one followed by the trusted comment,
  // which ties the comment to this very file.
  std::string global_message(reinterpret_cast<const char*>(sig), sizeof sig);
  global_message += trusted_comment;
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), sk);
  return "untrusted comment: test signature\n" + utils::encode_base64(sig_block) +
         "\ntrusted comment: " + trusted_comment + "\n" +
         utils::encode_base64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
}

Result<plugins::updater::HttpAnswer> FakeUpdateHttp::get(const std::string& url, std::chrono::milliseconds) {
  requested.push_back(url);
  const auto it = answers.find(url);
  // An unknown URL fails like a broken connection; to test an HTTP error status, register an
  // answer that carries it.
  if (it == answers.end()) return std::unexpected("request to " + url + " failed");
  return it->second;
}

Result<void> FakeUpdateHttp::download(const std::string& url, const fs::path& file,
                                      const plugins::updater::DownloadProgress& progress) {
  requested.push_back(url);
  const auto it = files.find(url);
  if (it == files.end()) return std::unexpected(std::string("download answered HTTP 404"));
  // Both callbacks are optional. The whole body counts as one chunk, so the size announced and the
  // size reported are equal.
  if (progress.started) progress.started(it->second.size());
  std::ofstream(file, std::ios::binary) << it->second;
  if (progress.chunk) progress.chunk(it->second.size());
  return {};
}

}  // namespace velquor::testing
