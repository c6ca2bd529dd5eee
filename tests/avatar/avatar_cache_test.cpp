#include "avatar/avatar_cache.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <webp/encode.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "support/png_files.h"
#include "result_image/canvas.h"
#include "runtime/channel.h"
#include "support/net/async_test.h"
#include "support/net/fake_http_server.h"
#include "support/net/ports.h"
#include "util/base64.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;
using testing::FakeReply;
using testing::FakeRequest;
using testing::blank_grey_png;
using testing::grey_png;
using testing::zlib_of_zero_mebibytes;
using testing::png_chunk;
using testing::png_header;
using testing::png_with_cut_last_chunk;

std::vector<std::uint8_t> gradient(int width, int height, int channels) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  return pixels;
}

std::string png_of(int width, int height, int channels) {
  const auto pixels = gradient(width, height, channels);
  return encode_png(pixels.data(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), channels)
      .value();
}

std::string jpeg_of(int width, int height) {
  const auto pixels = gradient(width, height, 3);
  std::string out;
  stbi_write_jpg_to_func(
      [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
      &out, width, height, 3, pixels.data(), 90);
  return out;
}

std::string webp_of(int width, int height) {
  const auto pixels = gradient(width, height, 3);
  std::uint8_t* data = nullptr;
  const std::size_t size = WebPEncodeLosslessRGB(pixels.data(), width, height, width * 3, &data);
  std::string out(reinterpret_cast<char*>(data), size);
  WebPFree(data);
  return out;
}

// The header of a lossless WebP of width x height and no image data: all
// that the header-only size reading needs.
std::string webp_header_only(std::uint32_t width, std::uint32_t height) {
  const auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const std::string bits = le32((width - 1) | (height - 1) << 14);
  const std::string vp8l = "VP8L" + le32(5) + "\x2f" + bits + std::string(1, '\0');  // padded to even
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + vp8l.size())) + "WEBP" + vp8l;
}

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); 0 when unread.
std::uint64_t status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size()));
  }
  return 0;
}

// The resident size now, with the peak reset to it where the kernel lets
// this process do so (else the peak so far stands, which only makes the
// bound stricter).
std::uint64_t resident_kib_after_reset() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_kib("VmRSS:");
}

// The screen descriptor of a GIF of width x height, and nothing after it.
std::string gif_header_only(std::uint16_t width, std::uint16_t height) {
  const auto le16 = [](std::uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
  return "GIF89a" + le16(width) + le16(height) + std::string(3, '\0');
}

// The file and info headers of a 24-bit BMP of width x height, and no
// pixels after them.
std::string bmp_header_only(std::uint32_t width, std::uint32_t height) {
  const auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const std::string planes_and_bits("\x01\x00\x18\x00", 4);
  return "BM" + le32(0) + le32(0) + le32(54) + le32(40) + le32(width) + le32(height) + planes_and_bits +
         std::string(24, '\0');
}

// The start and frame header of a one-component JPEG of width x height,
// and nothing after them.
std::string jpeg_header_only(std::uint16_t width, std::uint16_t height) {
  const auto be16 = [](std::uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; };
  return std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08", 7) + be16(height) + be16(width) +
         std::string("\x01\x01\x11\x00", 4);
}

// The colour types and bit depths PNG allows.
bool png_allows(int colour, int depth) {
  switch (colour) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

// A 2 x 2 PNG of zeros with that colour type and depth (a palette of one
// black entry for type 3), its data exactly as long as the decoder wants.
std::string blank_png(int colour, int depth) {
  const int samples = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  const std::size_t row = 1 + (static_cast<std::size_t>(2 * samples * depth) + 7) / 8;
  const std::string palette = colour == 3 ? png_chunk("PLTE", std::string(3, '\0')) : "";
  return png_header(2, 2, static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colour)) + palette +
         png_chunk("IDAT", testing::zlib_of_zeros(2 * row)) + png_chunk("IEND", "");
}

// A 255 x 255 grey PNG whose header is followed by a CgBI chunk, with
// data made to read two ways. As zlib it is one stored block of 65,278
// bytes, within the header's 65,280. As raw deflate, which the decoder
// reads it as after such a chunk, it is a stored block of 257 bytes, then
// one that ends where the zlib stream does, then a gigabyte of zeros.
std::string png_inflating_two_ways() {
  constexpr std::size_t kZlibStored = 65278;  // 0xFEFE
  constexpr std::size_t kSecondBlock = 262;   // after 2 + 3 + 257 bytes
  constexpr std::size_t kZlibEnd = 7 + kZlibStored + 4;
  constexpr std::uint16_t kSkip = kZlibEnd - (kSecondBlock + 5);
  std::string stored(kZlibStored, '\0');
  const std::string skip_header{'\0', static_cast<char>(kSkip & 0xFF), static_cast<char>(kSkip >> 8),
                                static_cast<char>(~kSkip & 0xFF), static_cast<char>((~kSkip >> 8) & 0xFF)};
  stored.replace(kSecondBlock - 7, skip_header.size(), skip_header);
  const auto check = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(stored.data()),
                             static_cast<uInt>(stored.size()));
  const std::string bomb = zlib_of_zero_mebibytes(1024);
  const std::string data = std::string("\x78\x01\x01\xFE\xFE\x01\x01", 7) + stored +
                           testing::be32(static_cast<std::uint32_t>(check)) + bomb.substr(2, bomb.size() - 6);
  return png_header(255, 255) + png_chunk("CgBI", std::string("\x50\x00\x20\x06", 4)) + png_chunk("IDAT", data) +
         png_chunk("IEND", "");
}

struct Size {
  int width = 0;
  int height = 0;
  int channels = 0;
};
Size png_size(const std::string& bytes) {
  Size s;
  if (stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &s.width,
                            &s.height, &s.channels) == 0) {
    return {};
  }
  return s;
}

TEST(AvatarCodec, CacheFileNamesAreTheUrlsSipHash) {
  auto cache = AvatarCache::create_in(testing::TempDir().path() / "c");
  ASSERT_TRUE(cache);
  EXPECT_EQ((*cache)->cache_path("abc").filename(), "ef09e0f4895a251d.img");
  EXPECT_EQ((*cache)->cache_path("abc").parent_path(), (*cache)->folder());
  EXPECT_NE((*cache)->cache_path("abcdefgh"), (*cache)->cache_path("abcdefgi"));  // a whole block and a tail
}

TEST(AvatarCodec, Base64AndDataUrls) {
  EXPECT_EQ(base64_encode("abc"), "YWJj");
  EXPECT_EQ(base64_encode("BM"), "Qk0=");
  EXPECT_EQ(base64_encode("a"), "YQ==");
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("\xff\xfe\xfd"), "//79");
  EXPECT_EQ(image_data_url("x.img", "BM"), "data:image/jpeg;base64,Qk0=");
  EXPECT_EQ(image_data_url("x.img", "\x89PNGxx"), "data:image/png;base64," + base64_encode("\x89PNGxx"));
  EXPECT_EQ(image_data_url("x.img", "GIF"), "data:image/gif;base64,R0lG");
  EXPECT_EQ(image_data_url("x.webp", "RIFF"), "data:image/webp;base64,UklGRg==");
  EXPECT_EQ(image_data_url("x.WEBP", "RIFF"), "data:image/jpeg;base64,UklGRg==");
}

TEST(AvatarCodec, ImageMagic) {
  const std::string webp13 = std::string("RIFF") + "abcd" + "WEBP" + "x";
  EXPECT_TRUE(looks_like_image(webp13));
  EXPECT_FALSE(looks_like_image(webp13.substr(0, 12)));
  EXPECT_TRUE(looks_like_image("BM"));
  EXPECT_TRUE(looks_like_image("\xFF\xD8\xFF"));
  EXPECT_TRUE(looks_like_image("\x89PNG"));
  EXPECT_TRUE(looks_like_image("GIF8"));
  EXPECT_FALSE(looks_like_image("GIF"));
  EXPECT_FALSE(looks_like_image("B"));
  EXPECT_FALSE(looks_like_image(""));
  EXPECT_FALSE(looks_like_image("<html>"));
}

TEST(AvatarCodec, ShrinkFitsTheBoxKeepingColourType) {
  struct Case {
    std::string bytes;
    Size want;
  };
  const std::vector<Case> cases = {{jpeg_of(64, 32), {128, 64, 3}},
                                   {png_of(1000, 250, 4), {128, 32, 4}},
                                   {png_of(300, 1, 1), {128, 1, 1}},
                                   {png_of(20, 40, 2), {64, 128, 2}},
                                   {webp_of(10, 20), {64, 128, 3}}};
  for (const Case& c : cases) {
    auto shrunk = shrink_avatar_png(c.bytes);
    ASSERT_TRUE(shrunk);
    const Size got = png_size(*shrunk);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
    EXPECT_EQ(got.channels, c.want.channels);
    EXPECT_TRUE(shrunk->starts_with("\x89PNG"));
  }
  EXPECT_FALSE(shrink_avatar_png("BM"));
  EXPECT_FALSE(shrink_avatar_png(png_of(10, 10, 3).substr(0, 40)));  // truncated
  EXPECT_FALSE(shrink_avatar_png(blank_grey_png(8000, 5001)));       // over 40 megapixels
  EXPECT_TRUE(shrink_avatar_png(blank_grey_png(400, 100)));
}

// The decoder reads some headers PNG forbids (RGB at 1 bit, say), which no
// size can be bounded by: a file with the PNG signature is decoded only when
// its header is one PNG allows, and announces no size otherwise.
TEST(AvatarCodec, APngDecodesOnlyWithAColourTypeAndDepthPngAllows) {
  for (int colour = 0; colour <= 7; ++colour) {
    for (const int depth : {1, 2, 4, 8, 16}) {
      SCOPED_TRACE(::testing::Message() << "colour type " << colour << ", depth " << depth);
      const std::string bytes = blank_png(colour, depth);
      const auto shrunk = shrink_avatar_png(bytes);
      const auto size = announced_size(bytes);
      if (png_allows(colour, depth)) {
        ASSERT_TRUE(shrunk);
        EXPECT_EQ(png_size(*shrunk).width, 128);
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, 2u);
      } else {
        EXPECT_FALSE(shrunk);
        EXPECT_FALSE(size);
      }
    }
  }
}

TEST(AvatarCodec, TheAnnouncedSizeComesFromTheHeaderAlone) {
  struct Case {
    std::string bytes;
    std::uint64_t width;
    std::uint64_t height;
  };
  const Case cases[] = {{png_header(8000, 5000), 8000, 5000},
                        {webp_header_only(16000, 9000), 16000, 9000},
                        {jpeg_of(64, 32), 64, 32},
                        {webp_of(10, 20), 10, 20}};
  for (const Case& c : cases) {
    const auto size = announced_size(c.bytes);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, c.width);
    EXPECT_EQ(size->height, c.height);
  }
  EXPECT_FALSE(announced_size("BM"));
  EXPECT_FALSE(announced_size(""));
}

TEST(AvatarCodec, ClipForLogCountsCharacters) {
  const std::string long_url = "http://x/" + std::string(100, 'a');
  EXPECT_EQ(clip_for_log(long_url), long_url.substr(0, 96) + "...");
  const std::string exact(96, 'b');
  EXPECT_EQ(clip_for_log(exact), exact);
  std::string wide;
  for (int i = 0; i < 97; ++i) wide += "中";
  std::string cut;
  for (int i = 0; i < 96; ++i) cut += "中";
  EXPECT_EQ(clip_for_log(wide), cut + "...");
}

class AvatarCacheTest : public ::testing::Test {
 protected:
  AvatarCacheTest() {
    auto made = AvatarCache::create_in(dir / "avatar-cache");
    if (!made) throw std::runtime_error(made.error().full());
    cache = *made;
  }

  Result<std::optional<CachedAvatar>> ask(const std::string& url, bool refresh) {
    Result<std::optional<CachedAvatar>> answer = Error("not run");
    testing::run_async(io, [&]() -> awaitable<void> {
      auto call = cache->cached_avatar(url, refresh);
      answer = co_await std::move(call);
    });
    return answer;
  }

  std::string stored(const std::string& url) const {
    std::ifstream in(cache->cache_path(url), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::size_t files() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(cache->folder())) n += e.is_regular_file() ? 1 : 0;
    return n;
  }

  testing::TempDir dir;
  boost::asio::io_context io;
  std::shared_ptr<AvatarCache> cache;
  std::function<FakeReply(const FakeRequest&)> answer = [](const FakeRequest&) {
    return FakeReply{200, png_of(256, 128, 3), "image/png"};
  };
  testing::FakeHttpServer server{io.get_executor(), [this](const FakeRequest& r) { return answer(r); }};
};

TEST_F(AvatarCacheTest, ADownloadIsShrunkCachedAndThenReadFromTheCache) {
  const std::string url = server.base_url() + "/a.png";
  auto first = ask("  " + url + " \t", false);
  ASSERT_TRUE(first) << first.error().full();
  ASSERT_TRUE(*first);
  EXPECT_FALSE((*first)->cached);
  EXPECT_EQ(server.count("/a.png"), 1u);
  const fs::path file = cache->cache_path(url);  // the trimmed URL names the file
  ASSERT_TRUE(fs::exists(file));
  std::ifstream in(file, std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Size size = png_size(stored);
  EXPECT_EQ(size.width, 128);
  EXPECT_EQ(size.height, 64);
  EXPECT_EQ((*first)->data_url, "data:image/png;base64," + base64_encode(stored));
  nlohmann::ordered_json j = **first;
  EXPECT_EQ(j.dump().rfind(R"({"data_url":"data:image/png;base64,)", 0), 0u);
  EXPECT_NE(j.dump().find(R"(","cached":false})"), std::string::npos);

  auto second = ask(url, false);
  ASSERT_TRUE(second && *second);
  EXPECT_TRUE((*second)->cached);
  EXPECT_EQ((*second)->data_url, (*first)->data_url);
  EXPECT_EQ(server.count("/a.png"), 1u);  // no request

  auto refreshed = ask(url, true);
  ASSERT_TRUE(refreshed && *refreshed);
  EXPECT_FALSE((*refreshed)->cached);
  EXPECT_EQ(server.count("/a.png"), 2u);
  EXPECT_EQ(files(), 1u);  // no temporary file left behind
}

TEST_F(AvatarCacheTest, NotAnImageOrNotHttpAnswersNothing) {
  answer = [](const FakeRequest&) { return FakeReply{200, "<html>hi</html>", "text/html"}; };
  auto page = ask(server.base_url() + "/page", false);
  ASSERT_TRUE(page);
  EXPECT_FALSE(*page);
  EXPECT_EQ(files(), 0u);
  for (const std::string url : {"HTTP://x/a.png", "ftp://x/a.png", "htt", " "}) {
    auto none = ask(url, false);
    ASSERT_TRUE(none) << url;
    EXPECT_FALSE(*none) << url;
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

// Bytes that did not decode are whatever the peer sent: they are neither
// stored nor handed on, and an earlier avatar of the address stays.
TEST_F(AvatarCacheTest, AnUndecodableImageIsRefusedAndNothingStored) {
  const std::string url = server.base_url() + "/b.bmp";
  ASSERT_TRUE(ask(url, false));
  const std::string earlier = stored(url);
  ASSERT_FALSE(earlier.empty());
  // RGB at 1 bit: the decoder reads it, PNG does not allow it.
  for (const std::string& bytes : {std::string("BM"), png_of(10, 10, 3).substr(0, 60), blank_png(2, 1)}) {
    answer = [bytes](const FakeRequest&) { return FakeReply{200, bytes, "image/bmp"}; };
    auto refused = ask(url, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), fmt::format("avatar {} cannot be decoded", url));
    EXPECT_EQ(stored(url), earlier);
  }
  EXPECT_EQ(files(), 1u);
}

// A peer's few kilobytes or megabytes that would decode to gigabytes.
// Memory is read from the kernel's own count (peak resident size, reset
// before each call), a bound and not a speed.
TEST_F(AvatarCacheTest, InflateBombsAreRefusedWithinBoundedMemory) {
  struct Case {
    std::string name;
    std::string bytes;
    const char* refusal;
  };
  std::vector<Case> cases = {
      {"100000 x 100000 announced", png_header(100000, 100000), "too large: 100000 x 100000 pixels"},
      {"100000 x 100000 with data", grey_png(100000, 100000, zlib_of_zero_mebibytes(64)),
       "too large: 100000 x 100000 pixels"},
      {"data read as zlib and decoded as raw deflate", png_inflating_two_ways(), "cannot be decoded"},
  };
  // 1 x 1 announced in each colour type at each depth, a gigabyte of data:
  // a header PNG allows bounds the data, any other is refused unread.
  const std::string gigabyte = png_chunk("IDAT", zlib_of_zero_mebibytes(1024)) + png_chunk("IEND", "");
  for (const int colour : {0, 2, 3, 4, 6}) {
    for (const int depth : {1, 2, 4, 8, 16}) {
      cases.push_back({fmt::format("1 x 1, colour type {} at depth {}, a gigabyte of data", colour, depth),
                       png_header(1, 1, static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colour)) +
                           gigabyte,
                       "cannot be decoded"});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer = [&c](const FakeRequest&) { return FakeReply{200, c.bytes, "image/png"}; };
    const std::string url = server.base_url() + "/bomb";
    // Each call on its own: the sanitizer holds freed memory back for a
    // while, so the downloads' buffers add up over the table.
    const std::uint64_t before = resident_kib_after_reset();
    auto refused = ask(url, false);
    const std::uint64_t peak = status_kib("VmHWM:");
    ASSERT_GT(peak, 0u);
    EXPECT_LT(peak - std::min(peak, before), 200u * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), fmt::format("avatar {} {}", url, c.refusal));
  }
  EXPECT_EQ(files(), 0u);
}

// 73 bytes whose last image-data chunk claims almost 2 GiB past the file's
// end: the decoder would reserve that before reading on. Refused from the
// chunk lengths alone, so the program's memory hardly moves.
TEST_F(AvatarCacheTest, AChunkThatClaimsMoreThanTheFileHoldsIsRefusedUnread) {
  const std::string bytes = png_with_cut_last_chunk();
  ASSERT_EQ(bytes.size(), 73u);
  answer = [&bytes](const FakeRequest&) { return FakeReply{200, bytes, "image/png"}; };
  const std::string url = server.base_url() + "/cut.png";
  const std::uint64_t before = resident_kib_after_reset();
  auto refused = ask(url, false);
  const std::uint64_t peak = status_kib("VmHWM:");
  ASSERT_GT(peak, 0u);
  EXPECT_LT(peak - std::min(peak, before), 20u * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), fmt::format("avatar {} cannot be decoded", url));
  EXPECT_EQ(files(), 0u);
}

// An image that announces more pixels than an avatar needs is refused from
// its header: the header-only ones would otherwise be stored as they came,
// the real bomb (some kilobytes for 40 megapixels) decoded.
TEST_F(AvatarCacheTest, AnImageOverThePixelCapIsRefusedBeforeItIsDecoded) {
  struct Case {
    std::string bytes;
    const char* size;
  };
  const Case cases[] = {{blank_grey_png(8000, 5000), "8000 x 5000"},
                        {png_header(2049, 2048), "2049 x 2048"},
                        {webp_header_only(16000, 9000), "16000 x 9000"},
                        {gif_header_only(4000, 3000), "4000 x 3000"},
                        {bmp_header_only(4000, 3000), "4000 x 3000"},
                        {jpeg_header_only(3000, 2000), "3000 x 2000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    answer = [&c](const FakeRequest&) { return FakeReply{200, c.bytes, "image/png"}; };
    const std::string url = server.base_url() + "/bomb";
    auto refused = ask(url, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), fmt::format("avatar {} too large: {} pixels", url, c.size));
  }
  EXPECT_EQ(files(), 0u);

  // At the cap itself it is an avatar like any other.
  answer = [](const FakeRequest&) { return FakeReply{200, blank_grey_png(4096, 1024), "image/png"}; };
  auto kept = ask(server.base_url() + "/wide", false);
  ASSERT_TRUE(kept && *kept) << (kept ? "null" : kept.error().full());
  std::ifstream in(cache->cache_path(server.base_url() + "/wide"), std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(png_size(stored).width, 128);
  EXPECT_EQ(png_size(stored).height, 32);
}

// Decoding is one at a time, off the runtime's threads: many downloads at
// once all end with their avatar.
TEST_F(AvatarCacheTest, ManyDownloadsAtOnceAreAllShrunk) {
  constexpr std::size_t kCalls = 6;
  std::vector<Result<std::optional<CachedAvatar>>> answers(kCalls, Error("not run"));
  testing::run_async(io, [&]() -> awaitable<void> {
    auto [done, finished] = make_channel<std::size_t>();
    auto executor = co_await boost::asio::this_coro::executor;
    for (std::size_t i = 0; i < kCalls; ++i) {
      boost::asio::co_spawn(
          executor,
          [&, i, done = done]() mutable -> awaitable<void> {
            auto call = cache->cached_avatar(server.base_url() + "/p" + std::to_string(i), false);
            answers[i] = co_await std::move(call);
            (void)done.send(i);  // the receiver waits below for every call
          },
          boost::asio::detached);
    }
    for (std::size_t i = 0; i < kCalls; ++i) (void)co_await finished.recv();
  });
  for (const auto& a : answers) {
    ASSERT_TRUE(a && *a) << (a ? "null" : a.error().full());
    EXPECT_FALSE((*a)->cached);
  }
  EXPECT_EQ(files(), kCalls);
}

TEST_F(AvatarCacheTest, FailuresAreErrorsAndLeaveTheCacheAlone) {
  const std::string long_path = "/" + std::string(120, 'p');
  answer = [](const FakeRequest&) { return FakeReply{404, "nope", "text/plain"}; };
  auto missing = ask(server.base_url() + long_path, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(),
            "download avatar " + clip_for_log(server.base_url() + long_path) + ": HTTP status client error (404)");
  EXPECT_TRUE(missing.error().to_string().ends_with("..."));

  answer = [](const FakeRequest&) { return FakeReply{200, "", "image/png"}; };
  auto empty = ask(server.base_url() + "/e", false);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().full(), "avatar response is empty");

  answer = [](const FakeRequest&) {
    return FakeReply{200, std::string(AvatarCache::kMaxBodyBytes + 1, 'B'), "image/bmp"};
  };
  auto huge = ask(server.base_url() + "/h", false);
  ASSERT_FALSE(huge);  // the cap refuses it, as an announced length or while reading
  EXPECT_NE(huge.error().full().find("body limit"), std::string::npos) << huge.error().full();
  EXPECT_EQ(huge.error().to_string(), "read avatar bytes") << "the answer came; its bytes did not fit";

  testing::ClosedPort closed;
  auto refused = ask(closed.base_url() + "/x.png", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "GET avatar " + closed.base_url() + "/x.png");
  EXPECT_EQ(files(), 0u);
}

}  // namespace
}  // namespace zelk
