#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "avatar/avatar_cache.h"
#include "util/error.h"

namespace zelk {

// The page's group and player pictures, through the shared avatar cache: a
// task command body (see command_kit.h). `refresh` none: false. Answers
// null for a URL that is no remote image.
boost::asio::awaitable<Result<std::optional<CachedAvatar>>> cached_avatar(std::shared_ptr<AvatarCache> cache,
                                                                          std::string url,
                                                                          std::optional<bool> refresh);

}  // namespace zelk
