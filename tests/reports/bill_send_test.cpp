/*
 * Tests sending a settlement bill. Text longer than 30 lines splits into numbered parts with a 400
 * ms pause after each. When the bill_as_image setting is on, images go first, one at a time, and a
 * failed or missing image stops the remaining images so that the text follows. A queued bill
 * retries only the part that did not go out. The checks read the fake chat server's requests, the
 * sent messages, the recorded pauses and the log.
 */
#include "handler/rounds/bill_send.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/bill.h"
#include "handler/sends/send_retry.h"
#include "reports/reports_fixture.h"
#include "result_image/bill_images.h"
#include "util/base64.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using std::chrono::milliseconds;
using testing::FakeReply;
using testing::FakeRequest;

// Numbers 1 to n, one per line, with no final line feed: lines(3) is "1\n2\n3".
std::string lines(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += (i > 1 ? "\n" : "") + std::to_string(i);
  return text;
}

// Reads the whole file in binary so image bytes compare exactly.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class BillSendTest : public testing::ReportsTest {
 protected:
  void send(const std::string& text, std::optional<RenderedImage> image = std::nullopt) {
    // An absent image becomes an empty list, so every send goes through BillImageSource.
    send_images(text, image ? std::vector<RenderedImage>{*image} : std::vector<RenderedImage>{});
  }
  void send_images(const std::string& text, std::vector<RenderedImage> images) {
    send_taken(text, BillImageSource(std::move(images)));
  }
  void send_taken(const std::string& text, BillImageSource images) {
    // Drives send_bill_with_fallback to completion for room R:g1.
    run([&]() -> awaitable<void> {
      auto task = send_bill_with_fallback(ctx(), "R:g1", text, images, clock);
      co_await std::move(task);
    });
  }
  RenderedImage image_file(const std::string& name = "bill.png") {
    // Writes a small file with the given name in the test folder and pairs its path with "png".
    const auto path = dir / name;
    std::ofstream(path) << "png";
    return RenderedImage{path, "png"};
  }
  std::vector<std::string> image_names() const {
    std::vector<std::string> out;
    for (const auto& r : chat.requests()) {
      // Collects the filename field of every image request, in send order.
      if (r.target == "/api/send-image") out.push_back(nlohmann::json::parse(r.body).value("filename", ""));
    }
    return out;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& s : sent()) out.push_back(s.text);
    return out;
  }
};

TEST_F(BillSendTest, ThirtyLinesGoAsOneMessageWithoutPause) {
  send(lines(30));
  EXPECT_EQ(texts(), std::vector<std::string>{lines(30)});
  // The room's "R:" prefix is dropped from the target.
  EXPECT_EQ(sent()[0].target, "g1");
  EXPECT_TRUE(pauses().empty());
  EXPECT_TRUE(rec.logs().empty());
}

TEST_F(BillSendTest, LongerTextsGoInNumberedPartsWithAPauseAfterEach) {
  send(lines(31));
  // 31 lines split into 30 and 1, each part ending in its number and the part count, and a 400 ms
  // pause follows every part, the last one included.
  EXPECT_EQ(texts(), (std::vector<std::string>{lines(30) + "\n（1/2）", "31\n（2/2）"}));
  EXPECT_EQ(pauses(), (std::vector<milliseconds>{milliseconds(400), milliseconds(400)}));

  send(lines(95));
  const auto all = texts();
  // 95 lines make four parts of 30, 30, 30 and 5; the first two texts are left over from the send
  // above.
  ASSERT_EQ(all.size(), 2u + 4u);
  EXPECT_TRUE(all[2].ends_with("\n30\n（1/4）"));
  EXPECT_TRUE(all[4].ends_with("\n90\n（3/4）"));
  EXPECT_EQ(all[5], "91\n92\n93\n94\n95\n（4/4）");
  // Two pauses come from the first bill and four from this one.
  EXPECT_EQ(pauses().size(), 6u);
}

TEST_F(BillSendTest, AFinalLineFeedCountsAnEmptyLine) {
  send(lines(30) + "\n");
  // The trailing line feed makes a 31st, empty line, so the second part holds only the part
  // marker.
  EXPECT_EQ(texts(), (std::vector<std::string>{lines(30) + "\n（1/2）", "\n（2/2）"}));
}

TEST_F(BillSendTest, TheImageGoesFirstWhenImagesAreOn) {
  connect();
  send("text", image_file());  // images off: the path is ignored
  set_setting("bill_as_image", "true");
  send("text");  // no image: the text, without a warning
  send("text", image_file());
  const auto all = sent();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].kind, "text");
  EXPECT_EQ(all[1].kind, "text");
  EXPECT_EQ(all[2].kind, "image");
  EXPECT_TRUE(rec.logs().empty());
}

TEST_F(BillSendTest, AnImageThatCannotBeSentFallsBackToText) {
  set_setting("bill_as_image", "true");
  send("text", image_file());  // not connected: send_room_image refuses, send_text does not ask
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].kind, "text");
  EXPECT_TRUE(rec.has_log("warn", "账单图片发送失败，改发文本"));
}

TEST_F(BillSendTest, TheImagesOfALongBillGoInOrderAPauseApart) {
  connect();
  set_setting("bill_as_image", "true");
  send_images("text", {image_file("a.png"), image_file("b.png"), image_file("c.png")});
  EXPECT_EQ(image_names(), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
  // Images get a pause only between them, two for three images, unlike text parts.
  EXPECT_EQ(pauses(), (std::vector<milliseconds>{milliseconds(400), milliseconds(400)}));
  EXPECT_TRUE(rec.logs().empty());
}

TEST_F(BillSendTest, APartThatCannotBeSentStopsTheImagesAndTheTextGoes) {
  connect();
  set_setting("bill_as_image", "true");
  int images = 0;
  answer = [&images](const FakeRequest& r) {
    // Only the second image request gets a server error.
    if (r.target == "/api/send-image" && ++images == 2) return FakeReply{500, R"({"error":"busy"})"};
    return FakeReply{200, R"({"ok":true})"};
  };
  send_images("text", {image_file("a.png"), image_file("b.png"), image_file("c.png")});
  const auto all = sent();
  // The refused image is recorded too, hence three entries even though only image a went through.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].kind, "image");
  EXPECT_EQ(all[1].kind, "image");
  EXPECT_EQ(all[2].kind, "text");
  EXPECT_EQ(all[2].text, "text");
  // c.png is never requested once b.png fails.
  EXPECT_EQ(image_names(), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_TRUE(rec.has_log("warn", "账单图片发送失败，改发文本"));
}

// A long bill holds one image at a time: each is taken (drawn) only once
// the one before it went out.
TEST_F(BillSendTest, EachImageIsTakenOnlyOnceTheOneBeforeItWent) {
  connect();
  set_setting("bill_as_image", "true");
  std::vector<std::size_t> sent_before_take;
  // Each take records how many images the server had received at that moment.
  BillImageSource images(3, [&](std::size_t i) -> awaitable<std::optional<RenderedImage>> {
    sent_before_take.push_back(chat.count("/api/send-image"));
    co_return image_file(std::to_string(i) + ".png");
  });
  send_taken("text", std::move(images));
  // The counts 0, 1, 2 show that image i is drawn only after image i-1 was posted.
  EXPECT_EQ(sent_before_take, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(image_names(), (std::vector<std::string>{"0.png", "1.png", "2.png"}));
  EXPECT_TRUE(rec.logs().empty());
}

// An image that cannot be drawn after the first went: the rest are not
// drawn and the text follows; no send failed, so none is told.
TEST_F(BillSendTest, AnImageThatCannotBeHadStopsTheImagesAndTheTextGoes) {
  connect();
  set_setting("bill_as_image", "true");
  std::vector<std::size_t> taken;
  BillImageSource images(3, [&](std::size_t i) -> awaitable<std::optional<RenderedImage>> {
    taken.push_back(i);
    if (i == 1) co_return std::nullopt;
    co_return image_file(std::to_string(i) + ".png");
  });
  send_taken("text", std::move(images));
  // Index 2 is never taken once index 1 yields nothing.
  EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1}));
  const auto all = sent();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].kind, "image");
  EXPECT_EQ(all[1].kind, "text");
  EXPECT_EQ(all[1].text, "text");
  EXPECT_TRUE(rec.logs().empty());
}

// What goes out is what the renderer encoded, not what the file holds by
// the time of the send: here the files are gone before it.
TEST_F(BillSendTest, RenderedImagesGoAsTheBytesWrittenWithoutReadingTheFilesBack) {
  connect();
  set_setting("bill_as_image", "true");
  // Two parts, each of its own render: a bill too long for one image would
  // be over the test server's request size.
  std::vector<RenderedImage> images;
  // Bills of 3 and 5 players render two distinct images, and each is asserted to fit one part.
  for (const std::size_t players : {3u, 5u}) {
    BillSummary bill;
    bill.rounds.resize(1);
    bill.players.resize(players);
    for (std::size_t i = 0; i < players; ++i) bill.players[i].player_name = "玩家" + std::to_string(i);
    auto rendered = render_bill_image(bill, PlayKind::kOddEven);
    ASSERT_TRUE(rendered) << rendered.error().full();
    ASSERT_EQ(rendered->size(), 1u);
    images.push_back(std::move(rendered->front()));
  }
  std::vector<std::pair<std::string, std::string>> written;  // file name, bytes
  for (const RenderedImage& image : images) {
    written.emplace_back(image.path.filename().string(), file_bytes(image.path));
    // The files are deleted before sending, so the posted bytes cannot come from reading them.
    ASSERT_TRUE(std::filesystem::remove(image.path));
  }

  send_images("text", std::move(images));
  std::vector<std::pair<std::string, std::string>> posted;
  for (const auto& r : chat.requests()) {
    if (r.target != "/api/send-image") continue;
    const auto body = nlohmann::json::parse(r.body);
    // Each image request carries its bytes as base64 beside the file name.
    const auto bytes = base64_decode(body.value("base64", ""), Base64Tail::kZero);
    ASSERT_TRUE(bytes);
    posted.emplace_back(body.value("filename", ""), *bytes);
  }
  ASSERT_EQ(posted.size(), written.size()) << "no text instead";
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(posted[i].first, written[i].first);
    // The comparison uses == rather than EXPECT_EQ so that a mismatch does not print the whole
    // image.
    EXPECT_TRUE(posted[i].second == written[i].second) << written[i].first;  // too long to print
  }
  EXPECT_EQ(sent().size(), written.size()) << "no text instead";
  EXPECT_TRUE(rec.logs().empty());
}

TEST_F(BillSendTest, FailedSendsAreLoggedAndTheRestStillGoes) {
  // Every request fails, so each text part is logged on its own.
  answer = [](const FakeRequest&) { return FakeReply{500, R"({"error":"busy"})"}; };
  send("short");
  send(lines(31));
  const auto logs = rec.logs();
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0].second.rfind("发送文本失败: ", 0), 0u) << logs[0].second;
  // The failures of a split bill name the part number.
  EXPECT_EQ(logs[1].second.rfind("发送文本失败(第1条): ", 0), 0u) << logs[1].second;
  EXPECT_EQ(logs[2].second.rfind("发送文本失败(第2条): ", 0), 0u) << logs[2].second;
  EXPECT_NE(logs[0].second.find("busy"), std::string::npos);  // the whole chain of causes
  // There is one request per text and part, so a plain send does not retry.
  EXPECT_EQ(chat.requests().size(), 3u);
}

// A bill in a group's send queue: a part the client refused goes again, and
// only that part; an image refused again and again gives way to the text.
TEST_F(BillSendTest, AQueuedBillSendsAgainOnlyWhatDidNotGoOut) {
  connect();
  // One SendRetry is shared by both queued sends below.
  auto retry = std::make_shared<SendRetry>(clock);
  auto send_queued = [&](const std::string& text, std::vector<RenderedImage> images) {
    run([&]() -> awaitable<void> {
      auto task = send_bill_until_sent(ctx(), retry, SendTag{SendKind::kRoundBill, 501, {}}, "R:g1", text,
                                       std::move(images), clock);
      co_await std::move(task);
    });
  };
  int texts_seen = 0;
  answer = [&](const FakeRequest& r) {
    // Only the second text request, part 2 of the 31 lines, is refused.
    if (r.target == "/api/send" && ++texts_seen == 2) return FakeReply{500, R"({"error":"busy"})"};
    return FakeReply{200, R"({"ok":true})"};
  };
  send_queued(lines(31), {});
  // Part 1 is not sent again; part 2 goes twice.
  EXPECT_EQ(texts(), (std::vector<std::string>{lines(30) + "\n（1/2）", "31\n（2/2）", "31\n（2/2）"}));

  set_setting("bill_as_image", "true");
  answer = [](const FakeRequest& r) {
    // Every image request is refused with 413, so the image is sent again and again until the
    // retry gives up.
    if (r.target == "/api/send-image") return FakeReply{413, R"({"error":"too large"})"};
    return FakeReply{200, R"({"ok":true})"};
  };
  const std::size_t before = sent().size();
  send_queued("text", {image_file()});
  const auto all = sent();
  // kRefusalsToGiveUp image attempts are followed by one text.
  ASSERT_EQ(all.size() - before, static_cast<std::size_t>(SendRetry::kRefusalsToGiveUp) + 1);
  EXPECT_EQ(all.back().kind, "text");
  EXPECT_EQ(all.back().text, "text");
  EXPECT_TRUE(rec.has_log("warn", "账单图片发送失败，改发文本"));
  // The error names the issue, the refusal count and the last cause.
  EXPECT_TRUE(rec.has_log("error", "[R:g1] 第501期结算账单被拒绝 5 次，不再重发：Marlo /api/send-image 失败: 413 too large"));
}

}  // namespace
}  // namespace zelk
