#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zelk {

// One file of the page as the executable carries it: Brotli-compressed,
// keyed by its request path ("/index.html", "/assets/index-1a2b3c.js").
// The bytes are static data of the program (or of a test) and outlive every
// use.
struct PageFile {
  std::string_view path;
  const unsigned char* brotli = nullptr;
  std::size_t brotli_size = 0;

  std::string_view compressed() const { return {reinterpret_cast<const char*>(brotli), brotli_size}; }
};

using PageFiles = std::span<const PageFile>;

// The file that serves a request path (without its query): one trailing "/"
// removed and the rest percent-decoded; the empty path is "/index.html";
// a path not in the table is tried with ".html", then with "/index.html"
// appended, and at last "/index.html" itself serves it, so the page's own
// routes load the page. Null when even "/index.html" is missing, or the
// path's percent-encoding is broken.
const PageFile* find_page_file(PageFiles files, std::string_view request_path);

// The content type that a file's extension gives ("text/html; charset=utf-8"
// for ".html"); "application/octet-stream" for an unknown one.
std::string_view content_type_of(std::string_view path);

// The file's bytes, decompressed. Fails on a corrupt stream, or one that
// would grow beyond `max_size`.
[[nodiscard]] Result<std::string> decompress_page_file(const PageFile& file,
                                                       std::size_t max_size = std::size_t{64} << 20);

// `text` with every "%XY" replaced by its byte; none when a "%" is not
// followed by two hex digits. A "+" stays a "+".
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace zelk
