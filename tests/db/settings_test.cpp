/*
 * Checks the settings store against a real database set up by the DbTest fixture. Most tests write
 * or remove a row directly, then read it back through the typed readers (flag, integer, real, URL,
 * play kind, lock lead) or through load_settings, which fills a whole AppSettings record. Save
 * tests check validation, trimming, all-or-nothing writing and the sealing of secrets, and they
 * inspect what was stored with raw(), which returns the row's text as kept, sealed or not. Case
 * tables drive most tests and reuse one key, so each case overwrites the row the previous one
 * left. The text formatter and recv-mode checks need no database.
 */
#include "db/settings.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/db_fixture.h"
#include "game/round_rules.h"
#include "util/secrets.h"

namespace zelk {
namespace {

using Stored = std::optional<std::string>;

// Fixture helpers built on DbTest's db(), db_path() and dir_: put_raw and exec change the table
// directly under the database lock, raw reads a row's stored text, and file_bytes reads a database
// file from disk.
class Settings : public testing::DbTest {
 protected:
  // Writes or deletes a row behind the store's back, as an older release or
  // a hand edit would leave it.
  void put_raw(const std::string& key, const Stored& value) {
    // The row is deleted first, so the key never has two rows, whatever the table's key
    // constraint. A nullopt value stops after the delete, which is how a case says there is no
    // row.
    auto done = db().with_lock([&](Locked& l) -> Result<void> {
      auto& del = l.prepare("DELETE FROM settings WHERE key=?1");
      del.bind(1, key);
      del.exec();
      if (value) {
        auto& ins = l.prepare("INSERT INTO settings(key, value) VALUES(?1, ?2)");
        ins.bind(1, key);
        ins.bind(2, *value);
        ins.exec();
      }
      return {};
    });
    // A failed ASSERT in a void helper returns only from the helper, so the calling test keeps
    // running and later expectations report too.
    ASSERT_TRUE(done) << done.error().full();
  }

  // Returns nullopt when there is no row. The secret tests show the text comes back exactly as
  // stored, still sealed.
  Stored raw(const std::string& key) { return store::get_setting(db(), key).value(); }

  void exec(const std::string& sql) {
    auto done = db().with_lock([&](Locked& l) -> Result<void> {
      // Runs any SQL inside the lock. Tests use it to empty or drop the table, add a trigger or
      // checkpoint the WAL.
      l.exec(sql);
      return {};
    });
    ASSERT_TRUE(done) << done.error().full();
  }

  std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // If the file is missing, the failed stream yields an empty string, so a search for "Sekrit"
    // also passes then.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// What a fresh file reads: the read defaults, except where the inserted rows
// say otherwise.
AppSettings fresh_file_settings() {
  // The fresh file's client id row (1) and TCP port row (9801) differ from the read defaults. The
  // other inserted rows match them.
  AppSettings s;
  s.orsk_client_id = 1;
  s.callback_tcp_port = 9801;
  return s;
}

// An absent row gives the fallback. A stored value is trimmed and matched regardless of case
// against yes, on, 1 and true. Anything else reads false even with a true fallback, so "2", "", "
// " and "false" all give false.
TEST_F(Settings, FlagReadIsTrueOnlyForItsFourWords) {
  struct Case {
    Stored stored;
    bool fallback;
    bool want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true, true}, {std::nullopt, false, false}, {"YES", false, true},  {" On ", false, true},
      {"1", false, true},         {"TRUE", false, true},        {"2", true, false},    {"enabled", true, false},
      {"", true, false},          {"  ", true, false},          {"false", true, false}, {"yes!", true, false},
  };
  // Each case rewrites the same key, so the row read is only this case's.
  for (const Case& c : cases) {
    put_raw("some_flag", c.stored);
    EXPECT_EQ(store::setting_bool(db(), "some_flag", c.fallback).value(), c.want)
        << "stored " << c.stored.value_or("<absent>") << ", default " << c.fallback;
  }
}

// Accepts one optional sign, then digits, inside trimmed whitespace that includes U+3000. Anything
// else gives the default 77, as does a value beyond int64: "9223372036854775808" is max + 1 and
// reads 77, while the exact max and min are kept.
TEST_F(Settings, IntegerReadTakesOnlySignedDigitsWithin64Bits) {
  constexpr std::int64_t kDef = 77;
  struct Case {
    Stored stored;
    std::int64_t want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, kDef},
      {"+12", 12},
      {"-3", -3},
      {" 42\u3000", 42},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", kDef},
      {"12345678901234567890", kDef},
      {"7.5", kDef},
      {"", kDef},
      {"+", kDef},
      {"-", kDef},
      {"+-3", kDef},
      {"--3", kDef},
      {"12a", kDef},
      {"1 2", kDef},
      {"0x10", kDef},
  };
  for (const Case& c : cases) {
    put_raw("some_int", c.stored);
    EXPECT_EQ(store::setting_i64(db(), "some_int", kDef).value(), c.want) << "stored " << c.stored.value_or("<absent>");
  }
}

// The special-rate reader falls back to 0.085. A decimal with an optional sign, fraction and
// exponent is accepted. Infinity, NaN, hex floats and overflow ("1e999") are refused, but
// underflow ("1e-400") reads as 0.0 rather than the fallback.
TEST_F(Settings, RealReadTakesDecimalNumbersOnly) {
  struct Case {
    Stored stored;
    double want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 0.085}, {"0.1", 0.1},   {" -2.5 ", -2.5}, {"+.5", 0.5},   {"5.", 5.0},     {"1e-3", 0.001},
      {"2E+2", 200.0},       {"word", 0.085}, {"", 0.085},      {".", 0.085},   {"1e", 0.085},   {"inf", 0.085},
      {"nan", 0.085},        {"1e999", 0.085}, {"0x1p3", 0.085}, {"1.2.3", 0.085}, {"--1", 0.085},
      {"+-1", 0.085},        {"1e+-2", 0.085}, {"1e-400", 0.0},
  };
  for (const Case& c : cases) {
    put_raw("special_rate", c.stored);
    EXPECT_EQ(store::setting_special_rate(db()).value(), c.want) << "stored " << c.stored.value_or("<absent>");
  }
}

// The fixture's file starts with exactly these ten rows and no bot_password row, and loading them
// gives fresh_file_settings().
TEST_F(Settings, FreshFileHasTenRowsAndReadsTheirValues) {
  const std::vector<std::pair<std::string, std::string>> inserted = {
      {"monitor_enabled", "true"},      {"raw_log_retention_days", "7"},
      {"raw_log_max_count", "5000"},    {"raw_log_max_json_chars", "20000"},
      {"only_monitor_enabled_rooms", "true"}, {"orsk_base_url", "http://127.0.0.1:8777"},
      {"orsk_client_id", "1"},          {"callback_port", "9000"},
      {"callback_tcp_port", "9801"},    {"recv_mode", "tcp"},
  };
  for (const auto& [key, value] : inserted) EXPECT_EQ(raw(key), value) << key;
  EXPECT_EQ(raw("bot_password"), std::nullopt);
  EXPECT_EQ(store::load_settings(db()).value(), fresh_file_settings());

  // Without any row every field takes its read default.
  exec("DELETE FROM settings");
  EXPECT_EQ(store::load_settings(db()).value(), AppSettings{});
}

// Each case empties the table and stores one row. Its lambda applies the expected typed value to a
// default record, and a lambda that does nothing means the text was refused and the default kept.
// Load trims the URL, account, webhook and recv_mode, and lowercases recv_mode. It keeps
// blocked_senders and img_lock verbatim. A blank URL, "udp", "word" and "12a" keep their defaults.
TEST_F(Settings, LoadGivesEachKeyItsReadDefaultOrItsTypedValue) {
  struct Case {
    std::string key;
    std::string stored;
    void (*expect)(AppSettings&);
  };
  const std::vector<Case> cases = {
      {"orsk_client_id", "x", [](AppSettings& s) { s.orsk_client_id = 7; }},
      {"callback_tcp_port", "x", [](AppSettings& s) { s.callback_tcp_port = 9090; }},
      {"callback_port", "+8000", [](AppSettings& s) { s.callback_port = 8000; }},
      {"monitor_enabled", "", [](AppSettings& s) { s.monitor_enabled = false; }},
      {"only_monitor_enabled_rooms", "off", [](AppSettings& s) { s.only_monitor_enabled_rooms = false; }},
      {"orsk_base_url", "  ", [](AppSettings&) {}},
      {"orsk_base_url", " http://h:1 ", [](AppSettings& s) { s.orsk_base_url = "http://h:1"; }},
      {"recv_mode", " HTTP ", [](AppSettings& s) { s.recv_mode = "http"; }},
      {"recv_mode", "udp", [](AppSettings&) {}},
      {"bot_account", " bot ", [](AppSettings& s) { s.bot_account = "bot"; }},
      {"webhook_url", " u ", [](AppSettings& s) { s.webhook_url = "u"; }},
      {"blocked_senders", " a,b ", [](AppSettings& s) { s.blocked_senders = " a,b "; }},
      {"img_lock", " p.png ", [](AppSettings& s) { s.img_lock = " p.png "; }},
      {"special_rate", "word", [](AppSettings&) {}},
      {"special_rate", "0.2", [](AppSettings& s) { s.special_rate = 0.2; }},
      {"trend_rows", "12a", [](AppSettings&) {}},
      {"send_images", "no", [](AppSettings& s) { s.send_images = false; }},
      {"bill_as_image", " Yes", [](AppSettings& s) { s.bill_as_image = true; }},
  };
  for (const Case& c : cases) {
    // Clearing the table before each case keeps rows from earlier cases out of the loaded record.
    exec("DELETE FROM settings");
    put_raw(c.key, c.stored);
    AppSettings want;
    c.expect(want);
    EXPECT_EQ(store::load_settings(db()).value(), want) << c.key << " stored as '" << c.stored << "'";
  }
}

// Every field is set away from its default so a field missing from save or load shows as a
// mismatch. 123456789012 needs more than 32 bits.
TEST_F(Settings, SaveThenLoadGivesBackEveryField) {
  AppSettings s;
  s.monitor_enabled = false;
  s.raw_log_retention_days = 3;
  s.raw_log_max_count = 0;
  s.raw_log_max_json_chars = 123456789012;
  s.only_monitor_enabled_rooms = false;
  s.orsk_base_url = "http://10.0.0.2:9000";
  s.orsk_client_id = 2;
  s.callback_port = 9100;
  s.callback_tcp_port = 9200;
  s.recv_mode = "pull";
  s.bot_account = "robot";
  s.bot_password = " p@ss word ";
  s.webhook_enabled = true;
  s.webhook_url = "https://hook.example/x";
  s.blocked_senders = "wx1,wx2";
  s.img_new_round = "a.png";
  s.img_bet_ok = "b.png";
  s.img_lock = "c.png";
  s.img_prelock = "d.png";
  s.send_images = false;
  s.trend_cols = 20;
  s.trend_rows = 8;
  s.special_rate = 0.1;
  s.bill_as_image = true;
  ASSERT_TRUE(store::save_settings(db(), s));
  EXPECT_EQ(store::load_settings(db()).value(), s);

  // Stored text forms: bools as "false"/"true", integers in plain digits, and reals through
  // format_plain_real ("0.1").
  EXPECT_EQ(raw("monitor_enabled"), "false");
  EXPECT_EQ(raw("raw_log_max_count"), "0");
  EXPECT_EQ(raw("special_rate"), "0.1");
}

// Save trims text fields but not the password, and stores recv_mode without checking it. Load then
// lowercases a known mode ("HTTP" reads "http"). An unknown one such as "udp" stays in the row but
// loads as "tcp", and a URL saved blank reads as kDefaultOrskBaseUrl.
TEST_F(Settings, SaveTrimsTextsButNotThePasswordAndLeavesRecvModeUnchecked) {
  AppSettings s;
  s.orsk_base_url = "  ";
  s.recv_mode = " HTTP ";
  s.bot_account = " bot ";
  s.blocked_senders = " a,b ";
  s.img_prelock = "\u3000x.png ";
  s.bot_password = "  pw  ";
  ASSERT_TRUE(store::save_settings(db(), s));
  EXPECT_EQ(raw("orsk_base_url"), "");
  EXPECT_EQ(raw("recv_mode"), "HTTP");
  EXPECT_EQ(raw("blocked_senders"), "a,b");
  EXPECT_EQ(raw("img_prelock"), "x.png");

  const AppSettings got = store::load_settings(db()).value();
  EXPECT_EQ(got.orsk_base_url, kDefaultOrskBaseUrl);
  EXPECT_EQ(got.recv_mode, "http");
  EXPECT_EQ(got.bot_account, "bot");
  EXPECT_EQ(got.bot_password, "  pw  ");

  s.recv_mode = "udp";
  ASSERT_TRUE(store::save_settings(db(), s));
  EXPECT_EQ(raw("recv_mode"), "udp");
  EXPECT_EQ(store::load_settings(db()).value().recv_mode, "tcp");
}

// The trigger aborts the insert of webhook_url partway through the save. Since monitor_enabled is
// still "true" and bot_password is still absent afterwards, none of the record's earlier rows
// remain, and the error is the trigger's message.
TEST_F(Settings, SaveIsAllOrNothing) {
  AppSettings s;
  s.monitor_enabled = false;
  s.bot_password = "hunter2-Sekrit";
  s.webhook_url = "https://hook.example";
  exec(
      "CREATE TRIGGER refuse_webhook BEFORE INSERT ON settings WHEN NEW.key='webhook_url' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto saved = store::save_settings(db(), s);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().full(), "refused");
  EXPECT_EQ(raw("monitor_enabled"), "true");
  EXPECT_EQ(raw("bot_password"), std::nullopt);

  // With the trigger gone, the infinite rate alone makes the save fail, still without writing
  // monitor_enabled.
  s.special_rate = std::numeric_limits<double>::infinity();
  exec("DROP TRIGGER refuse_webhook");
  EXPECT_FALSE(store::save_settings(db(), s));
  EXPECT_EQ(raw("monitor_enabled"), "true");
}

// Values the rounds, the raw log or the chat link cannot work with are
// refused with their field and range, and nothing of the record is written.
// A blank address and a JSON limit below its floor keep their stand-ins.
TEST_F(Settings, SaveRefusesValuesOutOfRangeAndWritesNothing) {
  struct Case {
    const char* name;
    void (*input)(AppSettings&);
    const char* refusal;
  };
  const Case cases[] = {
      {"row limit -5", [](AppSettings& s) { s.raw_log_max_count = -5; },
       "日志最大条数（raw_log_max_count）须在 0 到 1000000 之间（0 为不限）"},
      {"row limit 10^7", [](AppSettings& s) { s.raw_log_max_count = 10'000'000; },
       "日志最大条数（raw_log_max_count）须在 0 到 1000000 之间（0 为不限）"},
      {"retention -1", [](AppSettings& s) { s.raw_log_retention_days = -1; },
       "日志保留天数（raw_log_retention_days）须在 0 到 3650 之间（0 为不限）"},
      {"trend columns -3", [](AppSettings& s) { s.trend_cols = -3; }, "走势图列数（trend_cols）须在 6 到 40 之间"},
      {"trend columns 100000", [](AppSettings& s) { s.trend_cols = 100000; },
       "走势图列数（trend_cols）须在 6 到 40 之间"},
      {"trend rows -3", [](AppSettings& s) { s.trend_rows = -3; }, "走势图行数（trend_rows）须在 4 到 10 之间"},
      {"trend rows 100000", [](AppSettings& s) { s.trend_rows = 100000; },
       "走势图行数（trend_rows）须在 4 到 10 之间"},
      {"not a url", [](AppSettings& s) { s.orsk_base_url = "not a url"; },
       "Marlo 服务地址（orsk_base_url）须是 http:// 或 https:// 开头、带主机名的网址"},
      {"callback port 70000", [](AppSettings& s) { s.callback_port = 70000; },
       "回调端口（callback_port）须在 1 到 65535 之间"},
      {"callback port 0", [](AppSettings& s) { s.callback_port = 0; }, "回调端口（callback_port）须在 1 到 65535 之间"},
      {"callback TCP port -1", [](AppSettings& s) { s.callback_tcp_port = -1; },
       "回调 TCP 端口（callback_tcp_port）须在 1 到 65535 之间"},
      {"special rate infinite", [](AppSettings& s) { s.special_rate = std::numeric_limits<double>::infinity(); },
       "special_rate 不是有限数"},
      // Every bad field of one save is named, one to a line, in the form's order.
      {"three fields", [](AppSettings& s) {
         s.raw_log_retention_days = -5;
         s.trend_cols = 99;
         s.trend_rows = 1;
       },
       "日志保留天数（raw_log_retention_days）须在 0 到 3650 之间（0 为不限）\n"
       "走势图列数（trend_cols）须在 6 到 40 之间\n"
       "走势图行数（trend_rows）须在 4 到 10 之间"},
  };
  // The table is emptied once, so any write that got through would leave a monitor_enabled row
  // that the next line would find.
  exec("DELETE FROM settings");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings s;
    s.monitor_enabled = false;  // a save that went through would show here
    c.input(s);
    auto saved = store::save_settings(db(), s);
    ASSERT_FALSE(saved);
    // The refusal text names each bad field with its range. Several bad fields are joined with
    // newlines, as the last case shows.
    EXPECT_EQ(saved.error().full(), c.refusal);
    EXPECT_EQ(raw("monitor_enabled"), std::nullopt);
  }
}

// Save accepts an http or https URL (scheme in any case) with a host, an optional port of 1 to
// 65535 in digits, and an IPv6 host in closed brackets. It also accepts blank text. It refuses
// other schemes, a missing host, an empty or non-digit port, user info, inner spaces and a missing
// scheme.
TEST_F(Settings, TheChatClientsAddressMustBeOneItsClientCanAsk) {
  for (const char* url : {"http://127.0.0.1:8777", "HTTPS://relay.example/base/", "http://[::1]:8777", "http://h",
                          " http://10.0.0.2:9000 ", "", "  "}) {
    AppSettings s;
    s.orsk_base_url = url;
    EXPECT_TRUE(store::save_settings(db(), s)) << url;
  }
  for (const char* url : {"not a url", "ftp://h", "http://", "http://:8777", "http://h:0", "http://h:65536",
                          "http://h:", "http://h:80x", "http://user@h", "http://h /x", "http://[::1", "127.0.0.1:8777"}) {
    AppSettings s;
    s.orsk_base_url = url;
    EXPECT_FALSE(store::save_settings(db(), s)) << url;
  }
}

// Each limit sits at an end of its accepted range, and save still succeeds. A negative JSON limit
// is also accepted and loads back unchanged.
TEST_F(Settings, LimitsAtTheirEndsAndTheJsonFloorsStandInAreStored) {
  AppSettings s;
  s.raw_log_retention_days = 3650;
  s.raw_log_max_count = 1'000'000;
  s.raw_log_max_json_chars = -5;  // the log cuts at its floor of 1000 characters
  s.trend_cols = 6;
  s.trend_rows = 10;
  s.callback_port = 65535;
  s.callback_tcp_port = 1;
  ASSERT_TRUE(store::save_settings(db(), s));
  EXPECT_EQ(store::load_settings(db()).value(), s);
}

// After the table is dropped, every settings call returns an error except play_kind and
// lottery_lock_sec. Those two give their defaults ("单双" and 60) instead of the values 大小 and 30
// written before the drop. The save error must not contain the password.
TEST_F(Settings, StoreFailureIsAnErrorExceptForPlayKindAndLockLead) {
  ASSERT_TRUE(store::set_play_kind(db(), "g1", "大小"));
  ASSERT_TRUE(store::set_lottery_lock_sec(db(), 1, 30));
  exec("DROP TABLE settings");

  AppSettings s;
  s.bot_password = "hunter2-Sekrit";
  auto saved = store::save_settings(db(), s);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().full().find("Sekrit"), std::string::npos);
  EXPECT_FALSE(store::load_settings(db()));
  EXPECT_FALSE(store::get_setting(db(), "monitor_enabled"));
  EXPECT_FALSE(store::setting_bool(db(), "monitor_enabled", true));
  EXPECT_FALSE(store::lottery_url(db()));
  EXPECT_FALSE(store::lottery_token(db()));
  EXPECT_FALSE(store::set_lottery_token(db(), "tok"));
  EXPECT_FALSE(store::set_play_kind(db(), "g1", "混合"));
  EXPECT_EQ(play_kind_word(store::play_kind(db(), "g1")), "单双");
  EXPECT_EQ(store::lottery_lock_sec(db(), 1, 60), 60);
}

// Text has no exponent and uses the shortest digits that read back to the same double, so 1e16
// prints in full and 1/3 prints 16 digits. The extremes are checked by round-tripping through
// strtod rather than by exact text.
TEST(SettingsRealText, IsShortestPlainDecimal) {
  struct Case {
    double value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {0.085, "0.085"},  {0.1, "0.1"}, {100.0, "100"}, {1e16, "10000000000000000"}, {1e-7, "0.0000001"},
      {-2.5, "-2.5"},    {0.0, "0"},   {1.0 / 3, "0.3333333333333333"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_plain_real(c.value), c.want);

  for (double v : {1e300, 5e-324, 1.7976931348623157e308, 123456.789e-200}) {
    const std::string text = format_plain_real(v);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
}

// Only the exact lowercase words pass. There is no trimming or case folding, unlike the load path.
TEST(SettingsRecvMode, KeepsOnlyTheThreeModes) {
  EXPECT_EQ(valid_recv_mode("tcp"), "tcp");
  EXPECT_EQ(valid_recv_mode("http"), "http");
  EXPECT_EQ(valid_recv_mode("pull"), "pull");
  for (const char* refused : {"HTTP", " tcp", "udp", ""}) EXPECT_EQ(valid_recv_mode(refused), std::nullopt);
  EXPECT_EQ(valid_recv_mode(std::nullopt), std::nullopt);
}

// Both secrets are stored sealed and without their plain text. The TRUNCATE checkpoint moves WAL
// pages into the main file and empties the WAL, and then both files are scanned for the plain
// word. On read the password keeps its spaces, while the token comes back trimmed.
TEST_F(Settings, SecretsAreSealedAtRestAndReadBackPlain) {
  AppSettings s;
  s.bot_password = " pw-Sekrit-123 ";
  ASSERT_TRUE(store::save_settings(db(), s));
  ASSERT_TRUE(store::set_lottery_token(db(), "  tok-Sekrit-456  "));

  for (const char* key : {"bot_password", "lottery_token"}) {
    const Stored stored = raw(key);
    ASSERT_TRUE(stored) << key;
    EXPECT_TRUE(SecretBox::is_sealed(*stored)) << key;
    EXPECT_EQ(stored->find("Sekrit"), std::string::npos) << key;
  }
  exec("PRAGMA wal_checkpoint(TRUNCATE)");
  for (const char* suffix : {"", "-wal"}) {
    auto path = db_path();
    path += suffix;
    EXPECT_EQ(file_bytes(path).find("Sekrit"), std::string::npos) << path;
  }

  EXPECT_EQ(store::load_settings(db()).value().bot_password, " pw-Sekrit-123 ");
  EXPECT_EQ(store::lottery_token(db()).value(), "tok-Sekrit-456");

  // The generic write does not let a secret slip past the seal either.
  ASSERT_TRUE(store::set_setting(db(), "lottery_token", "tok-Sekrit-789"));
  EXPECT_TRUE(SecretBox::is_sealed(raw("lottery_token").value()));
  EXPECT_EQ(store::lottery_token(db()).value(), "tok-Sekrit-789");
}

// Unsealed values are still read as plain text. seal_plain_secrets rewrites them sealed without
// changing what is read back.
TEST_F(Settings, PlainTextSecretsFromAnOlderFileStillReadAndCanBeSealed) {
  put_raw("bot_password", " old pw ");
  put_raw("lottery_token", "  old-tok ");
  EXPECT_EQ(store::load_settings(db()).value().bot_password, " old pw ");
  EXPECT_EQ(store::lottery_token(db()).value(), "old-tok");

  ASSERT_TRUE(db().with_lock([](Locked& l) -> Result<void> {
    seal_plain_secrets(l);
    seal_plain_secrets(l);  // a second run leaves sealed values alone
    return {};
  }));
  EXPECT_TRUE(SecretBox::is_sealed(raw("bot_password").value()));
  EXPECT_TRUE(SecretBox::is_sealed(raw("lottery_token").value()));
  EXPECT_EQ(store::load_settings(db()).value().bot_password, " old pw ");
  EXPECT_EQ(store::lottery_token(db()).value(), "old-tok");
}

// Two stored texts are tried: one sealed under a different key, and one with the seal prefix but
// invalid contents. Both read as an empty secret, while the rest of the record (trend_cols 21)
// still loads.
TEST_F(Settings, SecretsThatDoNotUnsealReadEmptyWithoutFailingTheLoad) {
  auto other = SecretBox::open(dir_ / "other.key");
  ASSERT_TRUE(other) << other.error().full();
  for (const std::string& stored : {other->seal("pw"), std::string(kSecretPrefix) + "not base64!"}) {
    put_raw("bot_password", stored);
    put_raw("lottery_token", stored);
    put_raw("trend_cols", "21");
    auto loaded = store::load_settings(db());
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(loaded->bot_password, "");
    EXPECT_EQ(loaded->trend_cols, 21);
    EXPECT_EQ(store::lottery_token(db()).value(), "");
  }
}

// An absent or blank lottery_url reads as kDefaultLotteryUrl. A stored one is read back trimmed.
TEST_F(Settings, LotteryUrlAndToken) {
  EXPECT_EQ(store::lottery_url(db()).value(), kDefaultLotteryUrl);
  EXPECT_EQ(store::lottery_token(db()).value(), "");
  put_raw("lottery_url", "   ");
  EXPECT_EQ(store::lottery_url(db()).value(), kDefaultLotteryUrl);
  ASSERT_TRUE(store::set_setting(db(), "lottery_url", " https://draws.example/lottery/2/1061 "));
  EXPECT_EQ(store::lottery_url(db()).value(), "https://draws.example/lottery/2/1061");
}

// The room id is trimmed and a "#dice" suffix is dropped, with or without a space before it, so
// every case writes play_kind_g1. A kind that is not one of the three words is stored as "单双". On
// read a stored word is trimmed ("混合 " reads "混合"), and an unknown or absent word reads "单双".
TEST_F(Settings, PlayKindIsSharedByTheDiceRoomAndStoredAsOneOfThree) {
  struct Case {
    std::string room;
    std::string kind;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"g1", " 大小 ", "大小"}, {" g1#dice ", "混合", "混合"}, {"g1 #dice", "单双", "单双"},
      {"g1", "big", "单双"},    {"g1", "", "单双"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store::set_play_kind(db(), c.room, c.kind));
    EXPECT_EQ(raw("play_kind_g1"), c.stored) << c.room << " / " << c.kind;
    EXPECT_EQ(play_kind_word(store::play_kind(db(), "g1#dice")), c.stored);
    EXPECT_EQ(play_kind_word(store::play_kind(db(), "  g1 ")), c.stored);
  }

  EXPECT_EQ(play_kind_word(store::play_kind(db(), "g2")), "单双");
  put_raw("play_kind_g2", "混合 ");
  EXPECT_EQ(play_kind_word(store::play_kind(db(), "g2")), "混合");
  put_raw("play_kind_g2", "奇偶");
  EXPECT_EQ(play_kind_word(store::play_kind(db(), "g2")), "单双");
}

// Writes outside 0 to 3600 are refused and leave no row. A stored value out of range reads as the
// caller's fallback and is kept for one take_lock_lead_report. Text that is not a number reads as
// the fallback but is not reported.
TEST_F(Settings, LockLeadIsWrittenAndReadWithinItsRange) {
  EXPECT_EQ(store::lottery_lock_sec(db(), 10091, 60), 60);
  for (const std::int64_t secs : {std::int64_t{-5}, std::int64_t{3601}, std::int64_t{1'000'000'000}}) {
    auto refused = store::set_lottery_lock_sec(db(), 10091, secs);
    ASSERT_FALSE(refused) << secs;
    EXPECT_EQ(refused.error().full(), "封盘提前秒数（secs）须在 0 到 3600 之间");
    EXPECT_EQ(raw("lock_sec_10091"), std::nullopt);
  }
  ASSERT_TRUE(store::set_lottery_lock_sec(db(), 10091, 0));
  EXPECT_EQ(raw("lock_sec_10091"), "0");
  EXPECT_EQ(store::lottery_lock_sec(db(), 10091, 60), 0);
  ASSERT_TRUE(store::set_lottery_lock_sec(db(), 10091, 3600));
  EXPECT_EQ(store::lottery_lock_sec(db(), 10091, 60), 3600);

  // Stored by an older version out of range: read as the default, and
  // reported once per value found.
  EXPECT_EQ(store::take_lock_lead_report(db(), 10091), std::nullopt);
  for (const char* stored : {"-1", "-7", "1000000000"}) {
    SCOPED_TRACE(stored);
    put_raw("lock_sec_1060", stored);
    EXPECT_EQ(store::lottery_lock_sec(db(), 1060, 40), 40);
    // The report is the stored number itself, and taking it clears it, so the second take gives
    // nullopt.
    EXPECT_EQ(store::take_lock_lead_report(db(), 1060), std::stoll(stored));
    EXPECT_EQ(store::take_lock_lead_report(db(), 1060), std::nullopt);
    EXPECT_EQ(store::lottery_lock_sec(db(), 1060, 40), 40);
  }
  put_raw("lock_sec_1060", "soon");
  EXPECT_EQ(store::lottery_lock_sec(db(), 1060, 40), 40);
  EXPECT_EQ(store::take_lock_lead_report(db(), 1060), std::nullopt);
  // One read tells both: the lead in range, or the value to tell.
  put_raw("lock_sec_1060", " 25 ");
  EXPECT_EQ(store::read_lottery_lock_lead(db(), 1060).secs, 25);
  EXPECT_EQ(store::read_lottery_lock_lead(db(), 1060).to_tell, std::nullopt);
  put_raw("lock_sec_1060", "-1");
  const StoredLockLead out = store::read_lottery_lock_lead(db(), 1060);
  EXPECT_EQ(out.secs, std::nullopt);
  // The 25 read in between resets the report, so the same -1 is reported again.
  EXPECT_EQ(out.to_tell, -1) << "told again after a lead in range";
}

}  // namespace
}  // namespace zelk
