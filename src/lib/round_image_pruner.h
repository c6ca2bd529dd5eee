#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "platform/app.h"
#include "runtime/stop_signal.h"

namespace zelk {

class Clock;
class Sleeper;

// How often the rendered images are looked over, and how soon again after a
// pass that stopped at its bound with more to remove.
inline constexpr std::chrono::minutes kRoundImagePruneEvery{10};
inline constexpr std::chrono::minutes kRoundImagePruneSoon{1};

// Keeps `folder` (the rendered images, round_image_folder) to the images of
// the last kRoundImageKeep for the life of the program: a pass of
// prune_round_images at once, then one after every kRoundImagePruneEvery
// (kRoundImagePruneSoon after a pass that left more), each on the pool of
// blocking threads so that no runtime thread waits for the disk, its ages
// judged by `clock`. The first failed pass of a stretch of them is one
// "warn" line; the next pass tries again. Ends when `stop` fires; without
// one it runs for the life of the program. Started once, at start-up.
boost::asio::awaitable<void> round_image_pruning_task(App app, std::filesystem::path folder,
                                                      std::shared_ptr<Sleeper> sleeper, std::shared_ptr<Clock> clock,
                                                      std::optional<StopToken> stop);

}  // namespace zelk
