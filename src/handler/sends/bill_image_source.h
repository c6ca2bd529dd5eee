#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "result_image/rendered_image.h"

namespace zelk {

// The images of one bill as its sender takes them, in order: size() of
// them, each made when take(i) is awaited (a table's image is drawn only
// then), none when it cannot be had (what went wrong was told where it was
// made). Taken one at a time and each handed on before the next is taken,
// a bill holds one image's pixels and bytes at a time however long it is.
// Copies share the images; take each index once.
class BillImageSource {
 public:
  using Take = std::function<boost::asio::awaitable<std::optional<RenderedImage>>(std::size_t)>;

  BillImageSource() = default;
  // Images made before, handed on as they are; each image's bytes go with
  // its take. Implicit: a list of images is a bill's images.
  BillImageSource(std::vector<RenderedImage> made);  // NOLINT(google-explicit-constructor)
  BillImageSource(std::size_t count, Take take);

  std::size_t size() const { return count_; }
  boost::asio::awaitable<std::optional<RenderedImage>> take(std::size_t i) const;

 private:
  std::size_t count_ = 0;
  Take take_;
};

}  // namespace zelk
