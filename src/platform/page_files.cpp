/*
 * Serves the page files that the executable embeds in Brotli form. find_page_file() trims and
 * percent-decodes a request path and tries it against the table with several fallbacks, each by a
 * linear exact-match search. content_type_of() picks a type from the path's suffix.
 * decompress_page_file() streams a file through a fixed-size buffer and stops at a size cap.
 */
#include "platform/page_files.h"

#include <brotli/decode.h>

#include <array>
#include <memory>
#include <utility>

namespace zelk {

namespace {

constexpr std::string_view kIndex = "/index.html";

// A linear scan; when paths repeat, the first match wins.
const PageFile* exact(PageFiles files, std::string_view path) {
  for (const auto& f : files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Lets unique_ptr destroy the decoder on every return, including the early error returns.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two characters must follow the '%': "%4" at the end of the text gives none, while "a%2F"
    // (size 4, i = 1, 3 < 4) decodes.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, which is '/'.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

const PageFile* find_page_file(PageFiles files, std::string_view request_path) {
  // The slash is removed before decoding, so an encoded trailing "%2F" stays. For "/docs/" the
  // tries are "/docs", "/docs.html", "/docs/index.html" and finally "/index.html"; "/" becomes
  // empty and serves the index directly.
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  auto decoded = percent_decode(request_path);
  if (!decoded) return nullptr;
  const std::string path = decoded->empty() ? std::string(kIndex) : std::move(*decoded);
  if (const auto* f = exact(files, path)) return f;
  if (const auto* f = exact(files, path + ".html")) return f;
  if (const auto* f = exact(files, path + std::string(kIndex))) return f;
  return exact(files, kIndex);
}

std::string_view content_type_of(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // The first suffix in table order wins, and the match is case-sensitive, so ".PNG" falls through
  // to octet-stream.
  for (const auto& [ext, type] : kTypes) {
    if (ends_with(path, ext)) return type;
  }
  return "application/octet-stream";
}

Result<std::string> decompress_page_file(const PageFile& file, std::size_t max_size) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return Error("brotli: out of memory");
  std::string out;
  const std::uint8_t* next_in = file.brotli;
  std::size_t avail_in = file.brotli_size;
  std::array<std::uint8_t, 16384> chunk{};
  for (;;) {
    std::uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Each round appends only what the decoder produced into the chunk, which is the chunk size
    // minus what it left unused.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
    // The limit is checked after every chunk, so memory stays within max_size plus less than one
    // chunk before the call fails.
    if (out.size() > max_size) return Error("brotli: page file too large");
    if (r == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // All input was handed over at the start, so a request for more input means the stream ended
    // early.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return Error("brotli: truncated page file");
    return Error(std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
  return ok_text(std::move(out));
}

}  // namespace zelk
