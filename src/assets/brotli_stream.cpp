/*
 * Feeds a compressed span piece by piece to the brotli library and gathers the output in a vector,
 * which is handed out only once the decoder reports success and no input is left over.
 */
#include "assets/brotli_stream.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace velquor::assets {

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  constexpr std::size_t kBuffer = 4096;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::array<std::uint8_t, kBuffer> in_buffer;
  std::array<std::uint8_t, kBuffer> out_buffer;
  std::size_t consumed = 0;  // bytes of `stream` copied into the input buffer so far
  std::size_t available_in = 0;
  const std::uint8_t* next_in = in_buffer.data();

  for (;;) {
    // Refilled only when the decoder has used up the buffer: it advances next_in and lowers
    // available_in itself, so a refill any earlier would overwrite unread bytes.
    if (available_in == 0 && consumed < stream.size()) {
      const std::size_t take = std::min(kBuffer, stream.size() - consumed);
      std::copy_n(stream.data() + consumed, take, in_buffer.data());
      consumed += take;
      available_in = take;
      next_in = in_buffer.data();
    }
    std::size_t available_out = out_buffer.size();
    std::uint8_t* next_out = out_buffer.data();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // next_out now points past the last byte written. The bytes are appended before the result is
    // looked at, because the call that reports success can also deliver output.
    out.insert(out.end(), out_buffer.data(), next_out);

    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // A complete stream must be the whole entry.
        if (available_in != 0 || consumed != stream.size()) return std::nullopt;
        return out;
      // The next round offers an empty output buffer again, while unread input stays where it is.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == stream.size()) return std::nullopt;  // cut short
        continue;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

}  // namespace velquor::assets
