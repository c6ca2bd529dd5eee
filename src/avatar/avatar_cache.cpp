/*
 * Fetches avatar images over HTTP, keeps one shrunk PNG per URL on disk and hands each to the page
 * as a base64 data URL. cached_avatar trims the address and ignores anything not starting with
 * "http". It serves the file named by cache_path unless asked to refresh; otherwise it downloads,
 * sniffs the bytes and checks the header's announced size against kMaxPixels. It then decodes and
 * shrinks on the blocking pool while holding the cache's single decode permit, and writes the
 * result through a temporary file. decode_image sends WebP to libwebp and everything else to
 * stb_image after PNG header checks.
 */
#include "avatar/avatar_cache.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <unistd.h>
#include <webp/decode.h>
#include <nlohmann/json.hpp>

#include "avatar/png_bounds.h"
#include "result_image/canvas.h"
#include "result_image/image_files.h"
#include "runtime/blocking_pool.h"
#include "runtime/semaphore.h"
#include "util/base64.h"
#include "util/private_files.h"
#include "util/siphash.h"
#include "util/text.h"

namespace zelk {

namespace fs = std::filesystem;

namespace {

// Declared here because cached_avatar uses it before its definition at the end of the file.
Result<std::string> file_data_url(const fs::path& path);

}  // namespace

// The ordered JSON keeps the keys in the order data_url, then cached.
void to_json(nlohmann::ordered_json& j, const CachedAvatar& avatar) {
  j = nlohmann::ordered_json::object();
  j["data_url"] = avatar.data_url;
  j["cached"] = avatar.cached;
}

namespace {

// Shrunk avatars fit inside a 128 x 128 box.
constexpr std::uint32_t kAvatarBox = 128;
// Addresses longer than this many characters are cut in log messages.
constexpr std::size_t kLogChars = 96;

bool starts_with(std::string_view bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && bytes.substr(0, magic.size()) == magic;
}

bool is_webp(std::string_view bytes) {
  // A WebP file starts with "RIFF" and four size bytes, followed by "WEBP" at offset 8; at least
  // 13 bytes are required.
  return bytes.size() >= 13 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP";
}

// Raw pixels, row by row with no padding, with `channels` bytes per pixel.
struct Decoded {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
};

// Both sides come from an int, so the product cannot wrap.
bool over_cap(std::uint64_t width, std::uint64_t height) { return width * height > AvatarCache::kMaxPixels; }

bool within_cap(std::uint64_t width, std::uint64_t height) {
  // Zero-sized images are refused as well as oversized ones.
  return width > 0 && height > 0 && !over_cap(width, height);
}

bool fits_stb(std::string_view bytes) {
  // stb_image takes the length as an int, so empty input and input longer than INT32_MAX bytes are
  // refused before any decoder sees it.
  return !bytes.empty() && bytes.size() <= static_cast<std::size_t>(INT32_MAX);
}

std::optional<Decoded> decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features{};
  // Only the header is read first, so an oversized image is refused before its pixel buffer is
  // allocated.
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (!within_cap(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height))) {
    return std::nullopt;
  }
  Decoded out;
  out.width = static_cast<std::uint32_t>(features.width);
  out.height = static_cast<std::uint32_t>(features.height);
  // Images with alpha decode to RGBA and others to RGB; for example, 100 x 50 with alpha gives a
  // stride of 400 and a 20000-byte buffer.
  out.channels = features.has_alpha ? 4 : 3;
  const std::size_t stride = std::size_t{out.width} * static_cast<std::size_t>(out.channels);
  out.pixels.resize(stride * out.height);
  const auto* done =
      features.has_alpha
          ? WebPDecodeRGBAInto(data, bytes.size(), out.pixels.data(), out.pixels.size(), static_cast<int>(stride))
          : WebPDecodeRGBInto(data, bytes.size(), out.pixels.data(), out.pixels.size(), static_cast<int>(stride));
  // libwebp returns null when the data does not decode into the buffer.
  if (done == nullptr) return std::nullopt;
  return out;
}

std::optional<Decoded> decode_other(std::string_view bytes) {
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  // Width, height and channel count come from the header alone and are checked against the cap
  // before the full load.
  if (stbi_info_from_memory(data, length, &width, &height, &channels) == 0) return std::nullopt;
  if (!within_cap(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) return std::nullopt;
  // Asking for 0 channels keeps the file's own count, which comes back in channels.
  stbi_uc* pixels = stbi_load_from_memory(data, length, &width, &height, &channels, 0);
  if (pixels == nullptr) return std::nullopt;
  Decoded out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.channels = channels;
  // The pixels are copied out of stb's buffer, which is then released with stb's own free.
  out.pixels.assign(pixels, pixels + std::size_t{out.width} * out.height * static_cast<std::size_t>(channels));
  stbi_image_free(pixels);
  return out;
}

std::optional<Decoded> decode_image(std::string_view bytes) {
  if (!fits_stb(bytes)) return std::nullopt;
  // WebP is recognised by its RIFF header and never reaches stb_image.
  if (is_webp(bytes)) return decode_webp(bytes);
  // The decoder inflates a PNG's data to whatever length it has, the
  // header's size notwithstanding, and takes headers PNG forbids: it gets
  // only a header that reads and data proved to fit it.
  if (has_png_signature(bytes) && !png_inflates_within_header(bytes)) return std::nullopt;
  return decode_other(bytes);
}

// Writes `bytes` to `path` through a temporary name in the same folder, so
// the file appears whole or not at all.
Result<void> write_atomically(const fs::path& path, std::string_view bytes) {
  // A process-wide counter gives writes from this process distinct temporary names, and the pid
  // keeps names from different processes apart.
  static std::atomic<unsigned> counter{0};
  const fs::path temp = path.parent_path() / fmt::format(".{}.{}-{}.part", path.filename().string(),
                                                         static_cast<long>(::getpid()), counter.fetch_add(1));
  // A failed write leaves no partial temporary file behind.
  if (auto written = write_private_file(temp, bytes); !written) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return written;
  }
  std::error_code ec;
  // The rename replaces any existing file at path in one step, so the cache file is either the old
  // content or the new.
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return Error(ec.message());
  }
  return {};
}

}  // namespace

AvatarCache::AvatarCache(fs::path folder, HttpClient client)
    : folder_(std::move(folder)), client_(std::move(client)), decode_permit_(std::make_shared<Semaphore>(1)) {}

Result<std::shared_ptr<AvatarCache>> AvatarCache::create() {
  fs::path base;
  // Without a known program folder, the current working directory is the base; creation fails if
  // /proc/self/exe cannot be read or the working directory is unavailable.
  if (auto known = program_base_dir()) {
    base = *known;
  } else {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return Error("current exe path missing", Error(ec.message()));
    base = fs::current_path(ec);  // the executable's path has no folder
    if (ec) return Error(ec.message());
  }
  // Avatars live in data/avatar-cache under that base.
  return create_in(base / "data" / "avatar-cache");
}

Result<std::shared_ptr<AvatarCache>> AvatarCache::create_in(fs::path folder, HttpOptions options, TlsOptions tls) {
  // The folder is made private before the client is built, and either failure is returned as the
  // error.
  if (auto made = make_private_folder(folder); !made) return std::move(made).error();
  auto client = HttpClient::with_tls(options, std::move(tls));
  if (!client) return Error("build avatar http client", std::move(client).error());
  return std::shared_ptr<AvatarCache>(new AvatarCache(std::move(folder), std::move(*client)));
}

fs::path AvatarCache::cache_path(std::string_view url) const {
  std::string bytes(url);
  bytes.push_back('\xFF');
  // The file name is the 16 hex digits of a 64-bit SipHash of the URL bytes followed by one 0xFF
  // byte, so the same URL always maps to the same file.
  return folder_ / fmt::format("{:016x}.img", siphash(0, 0, bytes, 1, 3));
}

boost::asio::awaitable<Result<std::optional<CachedAvatar>>> AvatarCache::cached_avatar(std::string url,
                                                                                       bool refresh) const {
  using Answer = Result<std::optional<CachedAvatar>>;
  const std::string address = trimmed(url);
  // Addresses not starting with "http" (http and https both pass) give no avatar and no error.
  if (!starts_with(address, "http")) co_return Answer(std::nullopt);
  const fs::path path = cache_path(address);

  std::error_code ec;
  // A file whose existence cannot be checked counts as missing and is downloaded again; refresh
  // skips the stored file entirely.
  if (!refresh && fs::exists(path, ec) && !ec) {
    auto data_url = file_data_url(path);
    if (!data_url) co_return std::move(data_url).error();
    co_return Answer(CachedAvatar{std::move(*data_url), true});
  }

  auto response = co_await client_.get(address);
  if (!response) {
    // The client reads the whole body with the head: a broken or oversized
    // body is a failure to read the bytes, anything before it one to get.
    if (response.error().detail_is(HttpStage::kRead)) co_return Error("read avatar bytes", std::move(response).error());
    co_return Error(fmt::format("GET avatar {}", clip_for_log(address)), std::move(response).error());
  }
  // Only 4xx and 5xx statuses fail here, so 404 reads "client error" and 503 "server error"; any
  // other status goes on to the body checks.
  if (response->status >= 400 && response->status <= 599) {
    const char* kind = response->status < 500 ? "client error" : "server error";
    co_return Error(fmt::format("download avatar {}", clip_for_log(address)),
                    Error(fmt::format("HTTP status {} ({})", kind, response->status)));
  }
  if (response->body.empty()) co_return Error("avatar response is empty");
  // A body in no recognised image format gives no avatar rather than an error.
  if (!looks_like_image(response->body)) co_return Answer(std::nullopt);

  // The size is checked from the header before any decoding, so a huge announced image is refused
  // without its pixels being allocated.
  if (const auto size = announced_size(response->body); size && over_cap(size->width, size->height)) {
    co_return Error(fmt::format("avatar {} too large: {} x {} pixels", clip_for_log(address), size->width,
                                size->height));
  }

  std::optional<std::string> shrunk;
  {
    // The permit is held until the end of this block, across the whole decode.
    Permit permit = co_await decode_permit_->acquire();
    // The job captures shrunk and response by reference; both stay alive because the coroutine
    // awaits the job before leaving this block.
    std::function<void()> job = [&shrunk, &response] { shrunk = shrink_avatar_png(response->body); };
    auto decoding = run_blocking(std::move(job));
    auto ran = co_await std::move(decoding);
    if (!ran) shrunk.reset();  // a decoder that threw: refused like any undecodable image
  }
  // What did not decode is neither stored nor handed to the page: its bytes
  // are whatever the peer sent.
  if (!shrunk) co_return Error(fmt::format("avatar {} cannot be decoded", clip_for_log(address)));
  // Only the shrunk PNG is stored, never the downloaded bytes.
  if (auto written = write_atomically(path, *shrunk); !written) co_return std::move(written).error();
  // cached is false because the avatar was just fetched.
  co_return Answer(CachedAvatar{image_data_url(path, *shrunk), false});
}

bool looks_like_image(std::string_view bytes) {
  // Sniffs the leading bytes for BMP, JPEG, PNG, GIF and WebP.
  if (starts_with(bytes, "BM")) return true;
  if (bytes.size() < 3) return false;
  if (starts_with(bytes, "\xFF\xD8\xFF")) return true;
  if (bytes.size() < 4) return false;
  return starts_with(bytes, "\x89PNG") || starts_with(bytes, "GIF8") || is_webp(bytes);
}

std::optional<PixelSize> announced_size(std::string_view bytes) {
  if (!fits_stb(bytes)) return std::nullopt;
  // Read here, not by the decoder, which gives up on a PNG header that
  // announces more than it would decode and reads some that PNG forbids.
  if (has_png_signature(bytes)) {
    // A PNG whose header does not read gives no size.
    const auto png = read_png_header(bytes);
    if (!png) return std::nullopt;
    return PixelSize{png->width, png->height};
  }
  int width = 0;
  int height = 0;
  if (is_webp(bytes)) {
    if (WebPGetInfo(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &width, &height) == 0) {
      return std::nullopt;
    }
  } else {
    int channels = 0;
    if (stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &width,
                              &height, &channels) == 0) {
      return std::nullopt;
    }
  }
  // Negative sizes are rejected before the cast to unsigned.
  if (width < 0 || height < 0) return std::nullopt;
  return PixelSize{static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)};
}

std::optional<std::string> shrink_avatar_png(std::string_view bytes) {
  const std::optional<Decoded> image = decode_image(bytes);
  if (!image) return std::nullopt;
  // The scale fits the longer side to 128 and can also enlarge: 400 x 200 gives ratio 0.32 and 128
  // x 64, while 64 x 64 gives ratio 2 and 128 x 128.
  const double ratio =
      std::min(static_cast<double>(kAvatarBox) / image->width, static_cast<double>(kAvatarBox) / image->height);
  const auto side = [&](std::uint32_t n) {
    // Each side is rounded and kept at least 1, so 1000 x 1 becomes 128 x 1 rather than 128 x 0.
    return static_cast<std::uint32_t>(std::max(1.0, std::round(static_cast<double>(n) * ratio)));
  };
  const std::uint32_t width = side(image->width);
  const std::uint32_t height = side(image->height);
  const int channels = image->channels;
  std::vector<std::uint8_t> resized(std::size_t{width} * height * static_cast<std::size_t>(channels));
  // stb_image_resize needs the alpha channel's index: 3 for RGBA, 1 for grey plus alpha, and none
  // for grey or RGB.
  const int alpha = channels == 4 ? 3 : (channels == 2 ? 1 : STBIR_ALPHA_CHANNEL_NONE);
  if (stbir_resize_uint8_generic(image->pixels.data(), static_cast<int>(image->width), static_cast<int>(image->height),
                                 0, resized.data(), static_cast<int>(width), static_cast<int>(height), 0, channels,
                                 alpha, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_BOX, STBIR_COLORSPACE_LINEAR, nullptr) == 0) {
    return std::nullopt;
  }
  // The result is always re-encoded as PNG, whatever the input format.
  auto png = encode_png(resized.data(), width, height, channels);
  if (!png) return std::nullopt;
  return std::move(*png);
}

std::string image_data_url(const fs::path& path, std::string_view bytes) {
  // Bytes that match no known signature, at a path not ending in ".webp", are labelled JPEG.
  const char* mime = "image/jpeg";
  if (starts_with(bytes, "\x89PNG")) {
    mime = "image/png";
  } else if (starts_with(bytes, "\xFF\xD8\xFF")) {
    mime = "image/jpeg";
  } else if (starts_with(bytes, "GIF")) {
    mime = "image/gif";
  } else if (path.extension() == ".webp") {
    mime = "image/webp";
  }
  return fmt::format("data:{};base64,{}", mime, base64_encode(bytes));
}

namespace {

// image_data_url of the file's whole content, or the system's error.
Result<std::string> file_data_url(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(std::generic_category().message(errno));
  // Reads the whole file in binary mode.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Error(std::generic_category().message(errno));
  return ok_text(image_data_url(path, bytes));
}

}  // namespace

std::string clip_for_log(std::string_view text) {
  // Counts characters, not bytes, so 100 characters become the first 96 followed by "...".
  if (char_count(text) <= kLogChars) return std::string(text);
  return cut_chars(text, kLogChars) + "...";
}

}  // namespace zelk
