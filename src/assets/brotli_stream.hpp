#pragma once
// Decoding of one complete brotli stream (RFC 7932).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velquor::assets {

// The decoded bytes of `stream`, streamed through 4,096-byte input and output buffers.
// Nothing (never a partial result) when the stream is corrupt, ends before the decoder is
// done (an empty stream included) or is followed by further bytes.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace velquor::assets
