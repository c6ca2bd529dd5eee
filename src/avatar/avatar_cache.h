#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "http/http_client.h"
#include "util/error.h"

namespace zelk {

class Semaphore;

// The answer of the `cached_avatar` command.
struct CachedAvatar {
  std::string data_url;  // "data:{mime};base64,{bytes}"
  bool cached = false;   // answered from an existing cache file, not a download

  friend bool operator==(const CachedAvatar&, const CachedAvatar&) = default;
};

// The page's form: {"data_url", "cached"} in this order.
void to_json(nlohmann::ordered_json& j, const CachedAvatar& avatar);

// The avatars of groups and players for the page: each remote image is
// downloaded once, shrunk to fit 128 x 128 and kept as a file in
// data/avatar-cache, from which later calls answer. One of the shared states
// of start-up; never changed after creation, so any number of tasks may use
// it at once. It holds no index: the files are the whole cache, never
// evicted, replaced only by a later download of the same URL. A file is
// written under a temporary name and renamed into place, so a reader never
// sees half of it. Images are decoded on the blocking pool, one at a time
// for the whole cache: a small download can decode to many megabytes.
class AvatarCache {
 public:
  static constexpr std::chrono::seconds kRequestTimeout{12};
  // Caps of one download: its body, and the pixels it may decode to (what
  // an avatar needs, 2048 x 2048; a few kilobytes can announce far more).
  static constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;
  static constexpr std::uint64_t kMaxPixels = 2048 * 2048;
  static constexpr std::size_t kMaxRedirects = 10;

  // The cache in data/avatar-cache of the program's folder, created with its
  // parents. Fails with "current exe path missing" when the program's folder
  // is unknown, or as create_in. Start-up treats a failure as fatal.
  [[nodiscard]] static Result<std::shared_ptr<AvatarCache>> create();
  // The same in `folder`, with the client options given (tests). Fails with
  // the system's error of the folder's creation or "build avatar http
  // client" over the client's error.
  [[nodiscard]] static Result<std::shared_ptr<AvatarCache>> create_in(std::filesystem::path folder,
                                                                      HttpOptions options = default_options(),
                                                                      TlsOptions tls = {});

  // 12 s for each whole request, redirects followed as browsers do, the body
  // capped; HTTPS with the system's trust store.
  static HttpOptions default_options() { return HttpOptions{kRequestTimeout, kMaxBodyBytes, kMaxRedirects}; }

  const std::filesystem::path& folder() const { return folder_; }

  // The cache file of `url`: 16 lower-case hex digits of the SipHash-1-3
  // (keys 0, 0) of the URL's bytes followed by 0xFF, then ".img". The name
  // must never change, so that files written earlier keep being found.
  std::filesystem::path cache_path(std::string_view url) const;

  // The body of the `cached_avatar` command. The URL is trimmed; one that
  // does not begin with "http" answers nothing. Without `refresh`, an
  // existing file answers (cached true); otherwise the image is downloaded,
  // shrunk and stored (cached false). A body that is not an image answers
  // nothing and stores nothing. Errors: "GET avatar {url}" and "download
  // avatar {url}" (the URL clipped to 96 characters) over the client's
  // error, "read avatar bytes", "avatar response is empty", "avatar {url}
  // too large: {w} x {h} pixels" for an image whose header announces more
  // than kMaxPixels (refused before anything is decoded), "avatar {url}
  // cannot be decoded" (a broken image, or a PNG whose header does not read
  // or whose data inflates past what its header announces, both refused
  // before the decoder runs), and the system's errors of the cache file.
  // A refused image stores nothing and leaves an earlier file as it was.
  boost::asio::awaitable<Result<std::optional<CachedAvatar>>> cached_avatar(std::string url, bool refresh) const;

 private:
  AvatarCache(std::filesystem::path folder, HttpClient client);

  const std::filesystem::path folder_;
  const HttpClient client_;
  // One permit: the decode that holds it is the only one running.
  const std::shared_ptr<Semaphore> decode_permit_;
};

// Whether the first bytes are those of a PNG, JPEG, GIF, WebP or BMP file.
bool looks_like_image(std::string_view bytes);

struct PixelSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// The size an image's header announces, read without decoding anything
// (a PNG's however large); none when no header can be read, as for a file
// with the PNG signature whose header PNG does not allow.
std::optional<PixelSize> announced_size(std::string_view bytes);

// The image decoded (format from its content), resized by area averaging to
// fit 128 x 128 keeping its aspect ratio and colour type (smaller images are
// enlarged; no side below 1) and encoded as PNG; nothing when it cannot be
// decoded, is larger than kMaxPixels, has the PNG signature but a header
// that does not read or data that inflates to more than its header
// announces, or cannot be encoded. Memory stays within what
// the pixel cap allows, whatever the bytes say.
std::optional<std::string> shrink_avatar_png(std::string_view bytes);

// "data:{mime};base64,{bytes}", the type from the bytes' magic (PNG, JPEG,
// GIF), else "image/webp" for a path ending ".webp", else "image/jpeg".
std::string image_data_url(const std::filesystem::path& path, std::string_view bytes);

// The first 96 characters of `text`, with "..." when there were more.
std::string clip_for_log(std::string_view text);

}  // namespace zelk
