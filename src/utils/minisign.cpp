/*
 * Parses minisign keys and signatures and checks data against them with libsodium. The parsers
 * split the text into lines, decode the base64 and copy fixed byte ranges into PublicKey and
 * Signature. Both the in-memory and the file check start the library, compare key ids, then hand
 * the message or its hash to check_signed, which verifies the data first and the trusted comment
 * second. The first failing step ends the work, and its text is what the caller receives.
 */
#include "utils/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "utils/base64.hpp"

namespace velquor::utils::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The closing space belongs to the prefix: a line without it is refused, and the space is not part
// of the comment text that gets verified.
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kMaxCommentBytes = 1024;

// sodium_init returns 1 when the library is already running, so just a negative value is a failure
// and each check may call this again.
Result<void> init_sodium() {
  if (sodium_init() < 0) return std::unexpected(std::string("the signature library failed to start"));
  return {};
}

std::string_view trim_line_end(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Splits at LF; a final LF ends the last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // "a\r\nb\n" gives "a" and "b", while "a\n\nb" gives three lines with an empty one in the
  // middle. The views point into the caller's text, which must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(trim_line_end(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Result<PublicKey> parse_key_line(std::string_view line) {
  auto bytes = decode_base64_strict(line);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The size has to be settled before the
  // copies below, which read at fixed offsets up to byte 42.
  if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0)
    return std::unexpected(std::string("malformed public key"));
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<PublicKey> parse_key_file(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected(std::string("malformed public key"));
  return parse_key_line(lines[1]);
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  text = trim_line_end(text);
  // The prefix is tested first, so a key file is recognised whatever its length. A bare key is 56
  // characters because 42 bytes make 14 groups of three, each encoded as four characters, without
  // padding. Other input has to decode to a key file.
  if (text.starts_with(kUntrusted)) return parse_key_file(text);
  if (text.size() == 56) return parse_key_line(text);
  auto file = decode_base64_strict(text);
  if (!file || !std::string_view(*file).starts_with(kUntrusted))
    return std::unexpected(std::string("malformed public key"));
  return parse_key_file(*file);
}

Result<Signature> parse_signature(std::string_view text) {
  const auto lines = split_lines(text);
  // Exactly four lines are accepted, so text added after the last signature makes the whole file
  // malformed.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string("malformed signature"));
  auto sig = decode_base64_strict(lines[1]);
  auto global = decode_base64_strict(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the second signature is 64 bare
  // bytes. The copies below depend on both sizes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return std::unexpected(std::string("malformed signature"));
  Signature out;
  if (sig->compare(0, 2, "ED") == 0)
    out.prehashed = true;
  else if (sig->compare(0, 2, "Ed") != 0)
    return std::unexpected(std::string("unsupported signature algorithm"));
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  // The limit counts the comment's bytes after the prefix, so 1024 pass and 1025 do not.
  if (out.trusted_comment.size() > kMaxCommentBytes) return std::unexpected(std::string("malformed signature"));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

namespace {

// Both checks call this before hashing or opening anything, so a signature made with another key
// is reported as such and not as a failed verification.
Result<void> check_key_id(const PublicKey& key, const Signature& signature) {
  if (key.key_id != signature.key_id) return std::unexpected(std::string("key id mismatch"));
  return {};
}

// Expects the bytes the signature was made over: the message itself for a plain signature, its
// 64-byte hash for a prehashed one. The caller makes that choice.
Result<void> check_signed(const PublicKey& key, const Signature& signature,
                          std::span<const std::uint8_t> signed_bytes) {
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                  key.key.data()) != 0)
    return std::unexpected(std::string("signature verification failed"));
  // The second signature covers the first one followed by the comment, which ties the comment to
  // this signature. A 10-byte comment gives 74 bytes to verify.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return std::unexpected(std::string("trusted comment verification failed"));
  return {};
}

}  // namespace

Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> message) {
  TRY(init_sodium());
  TRY(check_key_id(key, signature));
  if (!signature.prehashed) return check_signed(key, signature, message);
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  // The output length is a BLAKE2b parameter, so a different length would give an unrelated hash
  // and not a shorter form of this one. The null key selects unkeyed hashing.
  crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
  return check_signed(key, signature, hash);
}

Result<void> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file) {
  TRY(init_sodium());
  TRY(check_key_id(key, signature));
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}", file.string()));
  if (!signature.prehashed) {
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(fmt::format("cannot read {}", file.string()));
    return check_signed(key, signature, bytes);
  }
  crypto_generichash_state state;
  // The length given here must equal the one passed to the final call.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> block(1 << 16);
  while (in) {
    // The last read usually comes up short and sets the fail state, yet its bytes count. A file of
    // 70000 bytes is hashed as 65536 and then 4464, after which the loop ends.
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = in.gcount();
    if (got > 0)
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                                static_cast<unsigned long long>(got));
  }
  // The loop ends on a read error as well as at the end of the file; without this test the hash of
  // a partial file would be checked.
  if (in.bad()) return std::unexpected(fmt::format("cannot read {}", file.string()));
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return check_signed(key, signature, hash);
}

// Text that is neither a signature file nor valid base64 comes back unchanged, leaving
// parse_signature to report it.
std::string signature_file_text(const std::string& given) {
  if (given.starts_with(kUntrusted)) return given;
  auto decoded = decode_base64_strict(given);
  return decoded ? *decoded : given;
}

Result<void> verify_file(std::string_view public_key, std::string_view signature_text,
                         const std::filesystem::path& file) {
  const auto key = TRY(parse_public_key(public_key));
  const auto signature = TRY(parse_signature(signature_text));
  return verify_file(key, signature, file);
}

}  // namespace velquor::utils::minisign
