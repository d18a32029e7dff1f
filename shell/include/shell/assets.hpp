#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

// A front-end file as it is served: its media type and its bytes.
struct Asset {
    std::string mime_type;
    std::string bytes;
};

// The embedded front-end files, each stored as a brotli stream under its path ("/index.html").
// The streams are borrowed: they live in the program image. Immutable once built; thread-safe.
class Assets {
 public:
    void add(std::string path, std::string_view brotli_stream);

    // The file served for `path`: "/" serves "/index.html"; nothing for any other unknown path.
    // A stored stream that does not decode is a broken build and is fatal.
    std::optional<Asset> lookup(std::string_view path) const;

    bool empty() const { return m_files.empty(); }

 private:
    std::map<std::string, std::string_view, std::less<>> m_files;
};

// Decodes one complete brotli stream (RFC 7932).
Result<std::string> brotli_decompress(std::string_view stream);

// The media type the shell serves a file with, from its extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace shell
