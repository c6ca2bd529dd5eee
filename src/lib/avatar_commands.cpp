#include "lib/avatar_commands.h"

#include <utility>

namespace zelk {

boost::asio::awaitable<Result<std::optional<CachedAvatar>>> cached_avatar(std::shared_ptr<AvatarCache> cache,
                                                                          std::string url,
                                                                          std::optional<bool> refresh) {
  auto fetching = cache->cached_avatar(std::move(url), refresh.value_or(false));
  auto fetched = co_await std::move(fetching);
  // The page shows an error's message alone: the causes go into it, so that
  // it says why as well as what.
  if (!fetched) co_return Error(fetched.error().full());
  co_return fetched;
}

}  // namespace zelk
