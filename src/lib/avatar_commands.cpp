#include "lib/avatar_commands.h"

#include <utility>

namespace zelk {

boost::asio::awaitable<Result<std::optional<CachedAvatar>>> cached_avatar(std::shared_ptr<AvatarCache> cache,
                                                                          std::string url,
                                                                          std::optional<bool> refresh) {
  auto fetching = cache->cached_avatar(std::move(url), refresh.value_or(false));
  co_return co_await std::move(fetching);
}

}  // namespace zelk
