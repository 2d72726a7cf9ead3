#pragma once
// Signatures in the minisign format (Ed25519; plain or over the BLAKE2b-512 hash of the
// file), checked against a public key built into the program.
//
//   Public key: base64 of "Ed" + 8-byte key id + 32-byte Ed25519 key (one line, 56
//   characters), or the key file ("untrusted comment: ...", then that line), as text or as
//   the base64 of that text.
//   Signature file: "untrusted comment: ..." / base64 of algorithm ("Ed" plain, "ED" hashed)
//   + key id + 64-byte signature / "trusted comment: <text>" / base64 of the 64-byte
//   signature of (signature + text).
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace velquor::utils::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

Result<PublicKey> parse_public_key(std::string_view text);
Result<Signature> parse_signature(std::string_view text);

// Checks the key id, the signature of `message` and the signature of the trusted comment.
// Errors: "key id mismatch", "signature verification failed", "trusted comment verification
// failed".
Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> message);

// The same for a file, read once in blocks (hashed signatures) or whole (plain ones).
Result<void> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file);

// A signature file as a manifest gives it: its text, or the base64 of its text.
std::string signature_file_text(const std::string& given);

// Parses both texts and verifies `file`: what the updater and the hot swap call.
Result<void> verify_file(std::string_view public_key, std::string_view signature_text,
                         const std::filesystem::path& file);

}  // namespace velquor::utils::minisign
