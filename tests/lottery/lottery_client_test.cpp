/*
 * Checks the client's lottery settings and the helpers around them. parse_lottery_url turns a
 * URL's "/lottery/<category>/<code>" path into a LotterySource, falling back to a built-in lottery
 * when the path is unreadable. Token text is normalised before storing, and jwt_payload reads the
 * name and exp from it. set_url, apply_spec and set_state interact: changing lottery hides a state
 * tagged with another code and resets spec_tried_at. Also covered are the state's JSON key order,
 * drawn_at on the steady clock, and the JSON field readers.
 */
#include "lottery/lottery_client.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "game/round_rules.h"
#include "lottery/json_fields.h"
#include "util/text.h"

namespace zelk {
namespace {

using nlohmann::json;

// Unwraps LotteryClient::create, reporting its error text through the test on failure.
std::shared_ptr<LotteryClient> make_client() {
  auto client = LotteryClient::create();
  EXPECT_TRUE(client) << client.error().full();
  return *client;
}

struct UrlCase {
  const char* url;
  const char* base;
  std::uint32_t category;
  std::uint32_t code;
  const char* name;
  std::int64_t frequency;
};

// The URL is trimmed and trailing slashes, extra segments and a query are ignored. The lottery
// segment may sit deeper in the path. A leading "+" and trailing non-digits in a number are
// tolerated, but a minus sign, a missing or non-numeric part, a code of more than ten digits, or a
// category of 2^32 or more falls back to category 2, code 1060. Unknown codes get a generated
// name. Codes 10091 and 777 get 210 s; every other case here gets 180 s.
TEST(LotteryUrl, KindsAndFallbacks) {
  const UrlCase cases[] = {
      {"  https://a.example:8443/lottery/5/10091/ ", "https://a.example:8443", 5, 10091, "加拿大28", 210},
      {"https://a.example/lottery/5/1058", "https://a.example", 5, 1058, "澳门幸运28", 180},
      {"https://a.example/lottery/5/777", "https://a.example", 5, 777, "哈希28(777)", 210},
      {"https://a.example/lottery/28/1060", "https://a.example", 28, 1060, "紫瞳开奖", 180},
      {"https://a.example/lottery/7/99", "https://a.example", 7, 99, "彩种99", 180},
      {"https://a.example/lottery/+3/42abc?x=1", "https://a.example", 3, 42, "彩种42", 180},
      {"https://a.example/x/lottery/2/1058/more", "https://a.example", 2, 1058, "澳门幸运28", 180},
      // Unreadable paths: the fallback lottery with the URL's own base.
      {"https://a.example/lottery/5", "https://a.example", 2, 1060, "澳门幸运5", 180},
      {"https://a.example/lottery/x/1058", "https://a.example", 2, 1060, "澳门幸运5", 180},
      {"https://a.example/lottery/-5/1058", "https://a.example", 2, 1060, "澳门幸运5", 180},
      {"https://a.example/lottery/5/abc", "https://a.example", 2, 1060, "澳门幸运5", 180},
      {"https://a.example/lottery/5/12345678901", "https://a.example", 2, 1060, "澳门幸运5", 180},
      {"https://a.example/lottery/4294967296/1", "https://a.example", 2, 1060, "澳门幸运5", 180},
      {"https://a.example/results", "https://a.example", 2, 1060, "澳门幸运5", 180},
      {"https://a.example", "https://a.example", 2, 1060, "澳门幸运5", 180},
      // Without a scheme the whole text is the base.
      {"a.example/lottery/5/1058//", "a.example/lottery/5/1058", 5, 1058, "澳门幸运28", 180},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const LotterySource s = parse_lottery_url(c.url);
    EXPECT_EQ(s.base, c.base);
    EXPECT_EQ(s.category, c.category);
    EXPECT_EQ(s.code, c.code);
    EXPECT_EQ(s.name, c.name);
    EXPECT_EQ(s.frequency_sec, c.frequency);
    EXPECT_EQ(s.lock_extra_secs, 0);
    EXPECT_EQ(s.reminder_lead_secs, 30);
  }
  // A blank URL is the built-in one.
  EXPECT_EQ(parse_lottery_url(" / "), parse_lottery_url(kDefaultLotteryUrl));
  // A blank URL resolves to the built-in lottery, code 1060.
  EXPECT_EQ(parse_lottery_url("").code, 1060u);
}

// url_origin keeps scheme, host and port, and returns text without a scheme unchanged.
// api_base_url appends "/api/ssc" to that origin, with a blank input meaning the default URL.
// request_origin trims spaces and trailing slashes.
TEST(LotteryUrl, DerivedAddresses) {
  EXPECT_EQ(url_origin("http://h:81/a/b"), "http://h:81");
  EXPECT_EQ(url_origin("http://h:81"), "http://h:81");
  EXPECT_EQ(url_origin("h:81/a"), "h:81/a");
  EXPECT_EQ(api_base_url(" http://h:81/lottery/5/1058/ "), "http://h:81/api/ssc");
  EXPECT_EQ(api_base_url("  "), url_origin(kDefaultLotteryUrl) + "/api/ssc");
  EXPECT_EQ(request_origin(" http://h:81// "), "http://h:81");
  EXPECT_TRUE(request_origin(" ").starts_with("https://"));
}

// CR and LF are removed anywhere, surrounding ASCII and ideographic spaces are trimmed, then one
// leading "Bearer" or "bearer" followed by whitespace is dropped. "BEARER" is kept, and a bare
// "Bearer" stays because nothing follows it.
TEST(LotteryToken, Normalising) {
  const std::pair<const char*, const char*> cases[] = {
      {"  Bearer    abc.def  ", "abc.def"},
      {"bearer abc", "abc"},
      {"Bearer", "Bearer"},
      {"Bearer ", "Bearer"},  // trimmed first, so too short for the prefix
      {"BEARER abc", "BEARER abc"},
      {"Bearer Bearer abc", "Bearer abc"},
      {"\u3000abc\u3000", "abc"},
      {"Bearer abc.\r\ndef\n", "abc.def"},  // wrapped where it was copied
      {"\nBearer\r\n abc", "abc"},
  };
  auto client = make_client();
  for (const auto& [given, stored] : cases) {
    SCOPED_TRACE(given);
    client->set_token(given);
    EXPECT_EQ(client->token(), stored);
  }
}

// EVP_EncodeBlock writes standard padded base64 plus a terminating NUL, hence the +1 in the size.
// The result is then turned into the URL alphabet and stripped of "=" padding, as JWT segments
// are.
std::string b64url(std::string_view raw) {
  std::string s(4 * ((raw.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(s.data()),
                                reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  s.resize(static_cast<std::size_t>(n));
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// jwt_payload decodes the segment after the first dot, so a token with one dot works, and a
// missing exp reads as 0. A token with no dot, bad base64, a non-JSON payload or an empty token
// gives nullopt.
TEST(LotteryToken, JwtPayload) {
  auto client = make_client();
  client->set_token("Bearer h." + b64url(R"({"name":"运营?>","exp":1700000000})") + ".sig");
  EXPECT_EQ(jwt_payload(*client), std::make_optional(std::pair<std::string, std::int64_t>("运营?>", 1700000000)));

  client->set_token("h." + b64url(R"({"name":"x"})"));  // one ".", no exp
  EXPECT_EQ(jwt_payload(*client), std::make_optional(std::pair<std::string, std::int64_t>("x", 0)));

  for (const std::string& bad : std::vector<std::string>{"no-dots-here", "h.!!!.s", "h." + b64url("not json") + ".s", ""}) {
    SCOPED_TRACE(bad);
    client->set_token(bad);
    EXPECT_FALSE(jwt_payload(*client));
  }
}

// A blank URL leaves spec_tried_at alone, while any non-blank URL resets it, even one already set.
// The state survives a move to the same code on another site.
TEST(LotteryClientValues, UrlResetsTheSpecClockButNotTheState) {
  auto client = make_client();
  EXPECT_EQ(client->source(), parse_lottery_url(kDefaultLotteryUrl));
  LotteryState s;
  s.pre_draw_issue = 7;
  client->set_state(s);
  client->set_spec_tried_at(123);

  client->set_url(" \t ");
  EXPECT_EQ(client->spec_tried_at(), 123);
  EXPECT_EQ(client->source().code, 1060u);

  client->set_url("http://other-site/lottery/2/1060");  // the same lottery from another site
  EXPECT_EQ(client->spec_tried_at(), 0);
  EXPECT_EQ(client->state().pre_draw_issue, 7);

  client->set_url("http://h/lottery/5/1058");
  EXPECT_EQ(client->spec_tried_at(), 0);
  EXPECT_EQ(client->source().code, 1058u);

  client->set_spec_tried_at(5);
  client->set_url("http://h/lottery/5/1058");  // the same URL again still resets
  EXPECT_EQ(client->spec_tried_at(), 0);
}

// The state of a lottery left behind names issues of its own numbering:
// from the switch on it is no longer answered, whichever way the lottery
// changed and whenever a state of it is published, until the new lottery's
// own state is.
TEST(LotteryClientValues, TheStateOfALotteryLeftBehindIsNotAnswered) {
  // set_state tags the state with a lottery code. state() answers only while that code is the
  // current source's. The stored state is kept, not dropped, so apply_spec returning to 1058 shows
  // it again.
  auto client = make_client();
  LotteryState old_state;
  old_state.pre_draw_issue = 9985608;
  old_state.draw_issue = 9985609;
  client->set_state(old_state, 1060);
  EXPECT_EQ(client->state(), old_state);

  client->set_url("http://h/lottery/2/1058");
  EXPECT_EQ(client->state(), LotteryState{});
  client->set_state(old_state, 1060);  // an answer of the old lottery arriving late
  EXPECT_EQ(client->state(), LotteryState{});

  LotteryState new_state;
  new_state.pre_draw_issue = 9985609;
  new_state.draw_issue = 9985610;
  client->set_state(new_state, 1058);
  EXPECT_EQ(client->state(), new_state);

  client->apply_spec(2, 1059, 180, "");  // the site itself names another lottery
  EXPECT_EQ(client->state(), LotteryState{});
  client->apply_spec(2, 1058, 180, "");
  EXPECT_EQ(client->state(), new_state) << "its own lottery again";
}

// apply_spec replaces category, code and frequency but keeps the URL's base and the reminder lead.
// An empty name keeps the current one.
TEST(LotteryClientValues, ApplySpecKeepsBaseLeadsAndAnEmptyName) {
  auto client = make_client();
  client->set_url("http://h:9800/lottery/5/1058");
  client->apply_spec(7, 4242, 90, "");
  LotterySource s = client->source();
  EXPECT_EQ(s.base, "http://h:9800");
  EXPECT_EQ(s.name, "澳门幸运28");
  EXPECT_EQ(s.category, 7u);
  EXPECT_EQ(s.code, 4242u);
  EXPECT_EQ(s.frequency_sec, 90);
  EXPECT_EQ(s.reminder_lead_secs, 30);
  client->apply_spec(7, 4242, 90, "新名");
  EXPECT_EQ(client->source().name, "新名");
}

// The site's name goes to the page and into players' texts: cleaned as a
// group's name is, and kept as it was when nothing is left of it.
TEST(LotteryClientValues, ApplySpecCleansTheSitesNameAsAGroupsName) {
  // Ten thousand three-byte characters check that the cut counts characters, not bytes. A line
  // break becomes a space, direction and zero-width marks are removed, and a name with nothing
  // left keeps the previous name.
  std::string long_name;
  for (int i = 0; i < 10000; ++i) long_name += "彩";
  struct Case {
    std::string given;
    std::string name;
  };
  const Case cases[] = {
      {"新名", "新名"},
      {"幸运\n系统：所有人输", "幸运 系统：所有人输"},
      {"\u202E5运幸", "5运幸"},
      {long_name, long_name.substr(0, kMaxNameChars * std::string("彩").size())},
      {"\u200B\u202E", "澳门幸运28"},
      {"\n ", "澳门幸运28"},
  };
  for (const Case& c : cases) {
    auto client = make_client();
    client->set_url("http://h:9800/lottery/5/1058");
    client->apply_spec(5, 1058, 180, c.given);
    EXPECT_EQ(client->source().name, c.name) << c.given.substr(0, 40);
  }
}

// dump() of the default state must list keys in this exact order, so lottery_state_json must
// insert them in it.
TEST(LotteryState, JsonFormKeepsTheKeyOrder) {
  auto client = make_client();
  EXPECT_EQ(lottery_state_json(client->state()).dump(),
            R"({"lot_name":"","server_time":"","pre_draw_issue":0,"pre_draw_code":"","pre_draw_time":"",)"
            R"("first_num":0,"sum_num":0,"draw_issue":0,"draw_time":"","server_time_offset_ms":0,"frequency_sec":0})");
}

// The newest draw, on the site's clock 3 minutes ahead of ours, at its
// 12:03:05: 5 s before the state was built at our 12:00:10, on the monotonic
// clock of the build.
TEST(LotteryState, TheNewestDrawCameOutOnOurMonotonicClock) {
  using namespace std::chrono_literals;
  // Site time at build = 12:00:10 + 180 s = 12:03:10, so the draw at 12:03:05 is 5 s before
  // built_at. With a 179.5 s offset, the site reads 12:03:09.5 and the draw is 4.5 s back.
  LotteryState state;
  state.server_time = "2024-05-01 12:00:10";
  state.pre_draw_time = "2024-05-01 12:03:05";
  state.server_time_offset_ms = 180'000;
  const auto mono = std::chrono::steady_clock::time_point(7h);
  state.built_at = mono;
  EXPECT_EQ(drawn_at(state), mono - 5s);
  state.server_time_offset_ms = 179'500;  // 179.5 s ahead: drawn half a second later on ours
  EXPECT_EQ(drawn_at(state), mono - 4500ms);
  state.pre_draw_time = "";
  EXPECT_EQ(drawn_at(state), std::nullopt) << "a draw without a time";
  state.pre_draw_time = "2024-05-01 12:03:05";
  state.built_at.reset();
  EXPECT_EQ(drawn_at(state), std::nullopt) << "a state without its monotonic stamp";
}

// Only JSON integers within int64 and strings that are fully an optional sign plus digits are
// read. Values beyond int64, floats (even 1e3), booleans, strings with spaces or trailing text,
// null, objects, missing keys and a non-object value all read 0.
TEST(JsonFields, IntegerReader) {
  const json v = json::parse(R"({"i":-5,"u":18446744073709551615,"f":1.5,"e":1e3,"s":"-12","p":"+7","b":true,
                                 "blank":" 3","tail":"3a","big":"99999999999999999999","n":null,"o":{}})");
  const std::pair<const char*, std::int64_t> cases[] = {
      {"i", -5}, {"u", 0}, {"f", 0}, {"e", 0}, {"s", -12}, {"p", 7}, {"b", 0},
      {"blank", 0}, {"tail", 0}, {"big", 0}, {"n", 0}, {"o", 0}, {"missing", 0},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(json_i64_at(v, key), want) << key;
  EXPECT_EQ(json_i64_at(json::array({1}), "0"), 0);
}

// json_text_at returns strings untrimmed and numbers as their JSON text, but "" for booleans,
// arrays and a non-object value. first_number reads the integer before the first comma, allowing
// spaces, leading zeros and a sign, and gives 0 when that field is empty or not a number.
TEST(JsonFields, TextReaderAndFirstNumber) {
  const json v = json::parse(R"({"s":" a ","i":12,"f":1.5,"b":false,"a":[1]})");
  EXPECT_EQ(json_text_at(v, "s"), " a ");
  EXPECT_EQ(json_text_at(v, "i"), "12");
  EXPECT_EQ(json_text_at(v, "f"), "1.5");
  EXPECT_EQ(json_text_at(v, "b"), "");
  EXPECT_EQ(json_text_at(v, "a"), "");
  EXPECT_EQ(json_text_at(json("x"), "s"), "");

  const std::pair<const char*, std::int64_t> numbers[] = {
      {"03,5,7", 3}, {" 4 ,5", 4}, {"", 0}, {"a,5", 0}, {"-2,1", -2}, {"+8", 8}, {"9", 9}, {",5", 0},
  };
  for (const auto& [text, want] : numbers) EXPECT_EQ(first_number(text), want) << text;
}

}  // namespace
}  // namespace zelk
