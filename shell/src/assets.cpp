/*
 * Serves the front-end files that the build embeds as Brotli streams, keyed by request path.
 * `lookup` maps "/" to "/index.html", finds the stream and decompresses it whole with
 * `brotli_decompress`. It then pairs the bytes with a MIME type that `mime_type_for` picks from
 * the path's extension. A stream that fails to decode ends the process rather than producing an
 * error reply.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <memory>

#include "shell/check.hpp"

namespace shell {

void Assets::add(std::string path, std::string_view brotli_stream) {
    // A second `add` under the same path replaces the earlier stream.
    m_files.insert_or_assign(std::move(path), brotli_stream);
}

std::optional<Asset> Assets::lookup(std::string_view path) const {
    if (path == "/") path = "/index.html";
    const auto found = m_files.find(path);
    if (found == m_files.end()) return std::nullopt;
    auto bytes = brotli_decompress(found->second);
    // The streams were made by the build; one that does not decode is a broken program.
    if (!bytes.has_value()) fatal("embedded front-end file does not decode", bytes.error().message);
    // The type comes from the rewritten path, so "/" is served as text/html.
    return Asset{std::string(mime_type_for(path)), std::move(bytes).value()};
}

// Decodes the whole stream into one string, 16 KiB of output per pass. For a 40000-byte result the
// passes append 16384, 16384 and 7232 bytes. An empty stream ends as a truncation error.
Result<std::string> brotli_decompress(std::string_view stream) {
    // The deleter frees the decoder on every return path.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return make_error("brotli: cannot create a decoder");
    std::string out;
    std::array<std::uint8_t, 16384> buffer{};
    auto available_in = stream.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
    for (;;) {
        std::size_t available_out = buffer.size();
        std::uint8_t* next_out = buffer.data();
        const auto status = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
        // Whatever the decoder wrote this pass is `buffer.size() - available_out` bytes, appended
        // before the status is looked at.
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
        if (status == BROTLI_DECODER_RESULT_SUCCESS) {
            if (available_in != 0) return make_error("brotli: data after the end of the stream");
            return out;
        }
        if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // All input was handed over at once, so a request for more means the stream stopped before
        // its end.
        if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            return make_error("brotli: the stream is truncated");
        }
        return make_error(std::string("brotli: ") +
                          BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
}

// The first suffix match wins and the match is case-sensitive, so "INDEX.HTML" falls through to
// octet-stream.
std::string_view mime_type_for(std::string_view path) {
    struct Type {
        std::string_view extension;
        std::string_view mime;
    };
    constexpr Type kTypes[] = {
        {".html", "text/html"},      {".htm", "text/html"},  {".js", "text/javascript"},
        {".mjs", "text/javascript"}, {".css", "text/css"},   {".json", "application/json"},
        {".svg", "image/svg+xml"},   {".png", "image/png"},  {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},    {".txt", "text/plain"}, {".wasm", "application/wasm"},
    };
    for (const auto& type : kTypes) {
        if (path.ends_with(type.extension)) return type.mime;
    }
    return "application/octet-stream";
}

}  // namespace shell
