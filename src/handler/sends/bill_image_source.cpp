/*
 * Gives one awaited take per index. Images made earlier are kept in a shared list and moved out
 * when taken; other sources supply their own Take.
 */
#include "handler/sends/bill_image_source.h"

#include <memory>
#include <utility>

namespace zelk {

namespace {

boost::asio::awaitable<std::optional<RenderedImage>> take_made(std::shared_ptr<std::vector<RenderedImage>> made,
                                                               std::size_t i) {
  co_return std::move(made->at(i));
}

}  // namespace

BillImageSource::BillImageSource(std::vector<RenderedImage> made) : count_(made.size()) {
  // The shared list lets copies of the source, and of take_, reach the same images.
  take_ = [made = std::make_shared<std::vector<RenderedImage>>(std::move(made))](std::size_t i) {
    return take_made(made, i);
  };
}

BillImageSource::BillImageSource(std::size_t count, Take take) : count_(count), take_(std::move(take)) {}

boost::asio::awaitable<std::optional<RenderedImage>> BillImageSource::take(std::size_t i) const {
  // An index past the end gives none without calling take_, also for a default-built source.
  if (i >= count_) co_return std::nullopt;
  auto taking = take_(i);
  co_return co_await std::move(taking);
}

}  // namespace zelk
