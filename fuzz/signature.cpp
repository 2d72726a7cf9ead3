// Signatures and public keys. Whatever the text, parsing ends in a value or an error. A
// signature made here over the input (plain and hashed, the input's first line as the
// trusted comment) reads back and verifies it, and fails for a changed message, a changed
// comment and another key. A key file reads the same from its text and from its base64.
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "utils/base64.hpp"
#include "utils/minisign.hpp"

using namespace velquor;
namespace minisign = utils::minisign;

namespace {

struct KeyPair {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pub{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
};

KeyPair make_key(std::uint8_t id_byte) {
  KeyPair pair;
  pair.id.fill(id_byte);
  // A fixed seed keeps every run, and the replay of a found input, the same.
  std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
  seed.fill(id_byte);
  crypto_sign_seed_keypair(pair.pub.data(), pair.secret.data(), seed.data());
  return pair;
}

std::string bytes_text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::array<std::uint8_t, 64> sign(const KeyPair& key, std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 64> out{};
  crypto_sign_detached(out.data(), nullptr, bytes.data(), bytes.size(), key.secret.data());
  return out;
}

std::string signature_file(const KeyPair& key, std::span<const std::uint8_t> message, bool prehashed,
                           const std::string& comment) {
  std::vector<std::uint8_t> signed_bytes(message.begin(), message.end());
  if (prehashed) {
    signed_bytes.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(signed_bytes.data(), signed_bytes.size(), message.data(), message.size(), nullptr, 0);
  }
  const auto signature = sign(key, signed_bytes);
  std::vector<std::uint8_t> global(signature.begin(), signature.end());
  global.insert(global.end(), comment.begin(), comment.end());
  const auto global_signature = sign(key, global);
  const std::string line = std::string(prehashed ? "ED" : "Ed") + bytes_text(key.id.data(), key.id.size()) +
                           bytes_text(signature.data(), signature.size());
  return "untrusted comment: fuzz\n" + utils::encode_base64(line) + "\ntrusted comment: " + comment + "\n" +
         utils::encode_base64(bytes_text(global_signature.data(), global_signature.size())) + "\n";
}

minisign::PublicKey public_key(const KeyPair& key) {
  minisign::PublicKey out;
  out.key_id = key.id;
  out.key = key.pub;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = sodium_init() >= 0;
  VELQUOR_FUZZ_REQUIRE(ready);
  static const KeyPair key = make_key(0x11);
  static const KeyPair other = make_key(0x22);
  const auto input = fuzz::text(data, size);
  const std::span<const std::uint8_t> message(data, size);

  // Arbitrary texts as keys and signatures.
  if (auto parsed = minisign::parse_public_key(input); parsed && input.starts_with("untrusted comment:")) {
    const auto again = minisign::parse_public_key(utils::encode_base64(input));
    VELQUOR_FUZZ_REQUIRE(again && again->key_id == parsed->key_id && again->key == parsed->key);
  }
  if (auto parsed = minisign::parse_signature(input)) {
    VELQUOR_FUZZ_REQUIRE(!minisign::verify(public_key(key), *parsed, message));
  }

  // A signature of ours over the input, with its first line (up to 64 bytes, no line end)
  // as the trusted comment.
  std::string comment(input.substr(0, std::min<std::size_t>(input.find_first_of("\r\n"), 64)));
  for (const bool prehashed : {false, true}) {
    const auto text = signature_file(key, message, prehashed, comment);
    const auto parsed = minisign::parse_signature(text);
    VELQUOR_FUZZ_REQUIRE(parsed && parsed->prehashed == prehashed && parsed->trusted_comment == comment);
    VELQUOR_FUZZ_REQUIRE(minisign::verify(public_key(key), *parsed, message));
    VELQUOR_FUZZ_REQUIRE(minisign::parse_signature(minisign::signature_file_text(utils::encode_base64(text))));
    VELQUOR_FUZZ_REQUIRE(!minisign::verify(public_key(other), *parsed, message));
    std::vector<std::uint8_t> changed(message.begin(), message.end());
    changed.push_back(0);
    VELQUOR_FUZZ_REQUIRE(!minisign::verify(public_key(key), *parsed, changed));
    auto recommented = *parsed;
    recommented.trusted_comment += "!";
    VELQUOR_FUZZ_REQUIRE(!minisign::verify(public_key(key), recommented, message));
  }
  return 0;
}
