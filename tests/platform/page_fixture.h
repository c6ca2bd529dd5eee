/*
 * Builds a PageFiles table for tests by Brotli-compressing path and text pairs at construction,
 * much as the build does for the real page. The PageFile entries point into the compressed strings
 * held by the FakePage, so it must outlive every table taken from files(). compressed(i) returns
 * the exact bytes a response should carry when the browser accepts br.
 */
#pragma once

#include <brotli/encode.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/page_files.h"

namespace zelk::testing {

// A page table of our own, compressed here as the build's tool does.
class FakePage {
 public:
  explicit FakePage(std::vector<std::pair<std::string, std::string>> files) : plain_(std::move(files)) {
    packed_.reserve(plain_.size());
    for (const auto& [path, text] : plain_) {
      // Sized to the encoder's worst case plus slack; size goes in as the room available and comes
      // back as the length written.
      std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 64, '\0');
      std::size_t size = out.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                            reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data()));
      out.resize(size);
      packed_.push_back(std::move(out));
    }
    // Pointers are taken only once packed_ is complete, so no later push_back can move a string
    // whose short bytes live inside the string object.
    for (std::size_t i = 0; i < plain_.size(); ++i) {
      table_.push_back(PageFile{plain_[i].first, reinterpret_cast<const unsigned char*>(packed_[i].data()),
                                packed_[i].size()});
    }
  }
  // A copy would keep pointers into the source's strings, so copying is deleted.
  FakePage(const FakePage&) = delete;
  FakePage& operator=(const FakePage&) = delete;

  PageFiles files() const { return table_; }
  const std::string& compressed(std::size_t i) const { return packed_[i]; }

 private:
  std::vector<std::pair<std::string, std::string>> plain_;
  std::vector<std::string> packed_;
  std::vector<PageFile> table_;
};

// The document comes first, so compressed(0) is the index; the about and docs entries feed the
// .html and /index.html fallback cases.
inline std::vector<std::pair<std::string, std::string>> sample_page() {
  return {{"/index.html", "<!doctype html><div id=\"root\"></div>"},
          {"/assets/index-abc.js", "console.log(1)"},
          {"/assets/index-abc.css", "body{}"},
          {"/about.html", "about"},
          {"/docs/index.html", "docs"}};
}

}  // namespace zelk::testing
