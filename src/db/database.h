#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "db/hand_over_mutex.h"
#include "db/records.h"
#include "db/store_faults.h"
#include "game/round_rules.h"
#include "util/error.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace zelk {

class SecretBox;
struct RawLogMemo;
struct SettlementScratch;
struct SettlementScratchFree;
enum class WinArchiveTiming;  // db/migrations.h

// Proof that the caller holds the store's mutex, and the door to the
// connection while it does. Internal steps that several operations share take
// a `Locked&`, so they run inside their caller's hold and can never take the
// mutex again.
//
// Statements are cached by their SQL text for the life of the connection.
// Every statement handed out during one hold is reset when the hold ends, so
// an unfinished query never keeps a read transaction open past its operation.
class Locked {
 public:
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  ~Locked();

  SQLite::Database& conn() const;

  // The cached statement for `sql`, reset and with its bindings cleared.
  // Do not ask for the same text again while a query on it is still being
  // stepped: use `fresh` for such nesting.
  SQLite::Statement& prepare(const std::string& sql);
  // As above, for a text of static storage (a string literal or a constant
  // of ours): found by its address first, without copying or hashing the
  // text. The text is still compared, so any pointer is safe.
  SQLite::Statement& prepare(const char* sql);
  // A statement of its own, not cached.
  SQLite::Statement fresh(const std::string& sql) const;
  // Runs one or more statements that take no parameters.
  void exec(const std::string& sql) const;
  // Names of a table's columns in their stored order. `table` must be a
  // fixed name of ours: it is put into the PRAGMA verbatim.
  std::vector<std::string> table_columns(std::string_view table) const;

  // The key that seals secrets stored in the settings.
  const SecretBox& secrets() const;

  // What the raw log keeps in memory beside the connection.
  RawLogMemo& raw_log_memo() const;
  // Drops the raw log's copy of its limits, so that the next logged message
  // reads them again: called by the settings' write path.
  void forget_raw_log_limits() const;
  // The settlement's working storage (db/settlement_plan.h); empty until first used.
  std::unique_ptr<SettlementScratch, SettlementScratchFree>& settlement_scratch() const;

 private:
  friend class Database;
  struct Impl;
  explicit Locked(Impl& impl) : impl_(impl) {}
  Impl& impl_;
};

// The error of a step that expected a row and found none, of kind
// kNotFound; it reads alike wherever a row is missing.
inline constexpr const char* kNoRows = "Query returned no rows";
inline Error no_rows() { return Error(kNoRows, ErrorKind::kNotFound); }

// The error of a library exception thrown inside the store: the Error that a
// thrown Result carried, else the exception's text unchanged, of the kind
// store_error_kind gives for SQLite's own failures (kOther for any other
// library's).
Error store_error(const std::exception& e);
// The kind of a failure with SQLite result code `sqlite_code` (primary or
// extended): kDiskFull for SQLITE_FULL (the disk, or the store's page limit),
// kStoreBusy for SQLITE_BUSY and SQLITE_LOCKED, else kStoreFault.
ErrorKind store_error_kind(int sqlite_code);

// The one convention of the internal steps: a step that takes a `Locked&`
// and returns a Result never throws. It runs its statements through
// `guarded`, which turns a library exception into the returned error; `body`
// returns a T (or a Result<T>), or nothing for Result<void>. Helpers that
// return plain values may throw: the operation's with_lock or transaction
// turns that into its error.
template <class T = void, class F>
Result<T> guarded(F&& body) {
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      return {};
    } else {
      return body();
    }
  } catch (const std::exception& e) {
    return store_error(e);
  }
}

// The only store: one SQLite connection behind one mutex. Every public
// operation holds the mutex for the whole of its statements and never calls
// another public operation while holding it. Money moves run their checks and
// writes in one transaction under one hold.
// The records of the operations are only declared here (db/records.h): a
// caller includes the header of each area whose records it uses.
//
// Shared by reference count; lives until the process ends.
class Database {
 public:
  // Opens (creating folders and file as needed) and brings the file to the
  // current layout. The key that seals stored secrets lives beside the file.
  [[nodiscard]] static Result<std::shared_ptr<Database>> open(const std::filesystem::path& path);
  // The same, except that the win archive's backfill is left to the caller,
  // who runs a WinArchiveBackfill (db/migrations.h) once it is open: on the
  // first start of a file with a long unarchived history it takes minutes,
  // and the program works meanwhile. Until it ends, the reads of the win
  // archive answer kWinArchivePendingText.
  enum class WinArchiveLater { kYes };
  [[nodiscard]] static Result<std::shared_ptr<Database>> open(const std::filesystem::path& path, WinArchiveLater);

  // Whether every settled round has its win-archive rows. Thread-safe.
  bool win_archive_complete() const { return win_archive_complete_.load(); }
  // Called by the backfill once its last chunk is committed.
  void set_win_archive_complete() { win_archive_complete_ = true; }

  // For a caller that runs a long job as many short holds (the win
  // archive's backfill), between two of them: returns once every caller that
  // was waiting for the store when it was called has had its hold, so that
  // bets and the page's reads are answered while the job goes on. The calling
  // thread must hold nothing of the store (no operation, no batch); one such
  // caller at a time.
  void yield_to_waiters() { mutex_.yield_to_waiters(); }
  // How many callers wait for the store's hold now; for tests.
  std::size_t callers_waiting() const { return mutex_.waiting(); }
  static constexpr const char* kWinArchivePendingText = "中奖记录整理中，请稍后再试";

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // The file the store was opened on, as given to open().
  const std::filesystem::path& file() const { return file_; }

  // The operator's words for `why`, a failure of this store itself
  // (is_store_fault), when it begins a stretch of failures of its kind
  // (StoreFaultStretch): what happened to which file, then the failure with
  // its causes ("磁盘已满，数据库 /…/vond_assistant.db 无法写入: database or
  // disk is full"). Nothing for a failure that goes on a stretch already
  // reported, and nothing for any other failure: its caller reports that as
  // it always does. Thread-safe; takes no hold of the store.
  std::optional<std::string> fault_report(const Error& why);
  std::optional<std::string> fault_report(const Error& why, std::chrono::steady_clock::time_point now);

  // Runs `body(Locked&)` under the mutex; `body` returns a Result. A library
  // exception thrown inside becomes the returned Error (its text unchanged).
  template <class F>
  auto with_lock(F&& body) -> decltype(body(std::declval<Locked&>()));

  // As with_lock, inside one transaction: committed when `body` succeeds,
  // rolled back when it fails or throws. Inside a transaction already open
  // on the connection (a batch, or one a caller opened around several
  // operations), `body` runs in a savepoint of its own instead: released into
  // that transaction when it succeeds, rolled back alone when it fails, so one
  // refused operation never undoes the others.
  template <class F>
  auto transaction(F&& body) -> decltype(body(std::declval<Locked&>()));

  // Runs `body()` under one hold inside one transaction, and with it every
  // public operation that `body` calls on this thread: they run inside that
  // hold instead of taking the mutex again, each transaction of theirs as a
  // savepoint, so an operation that fails is undone alone while the others
  // stay. Committed when `body` returns; rolled back, answering the failure,
  // when `body` throws, when the commit fails, or when SQLite itself gave the
  // transaction up (a full disk, say): every operation after that fails
  // rather than storing on its own. Nothing stored inside counts before the
  // answer, so whatever tells others of it waits for the answer. `body` must
  // not wait (no co_await, nothing that waits for another thread's use of
  // the store): the hold belongs to this thread. A batch inside a batch of
  // the same thread joins it.
  template <class F>
  Result<void> batch(F&& body);

  // ---- Settings ----
  // Nothing is cached: every read goes to the table, so a saved value counts
  // at the next read anywhere. Typed reads never fail on bad text; they fall
  // back to their default. The secrets (bot_password, lottery_token) are
  // stored sealed; a value stored in plain text by an older file reads
  // unchanged, and one that cannot be unsealed (the key file was replaced)
  // reads as "" instead of failing. A secret never appears in an error text.

  // The stored text of `key` (unchanged, not trimmed), or nothing when absent.
  // A secret comes back in its sealed form: read it through its own member.
  [[nodiscard]] Result<std::optional<std::string>> get_setting(std::string_view key);
  // Stores `value` under `key`, both unchanged, inserting or replacing. A
  // secret key is sealed on the way in, so no path stores one in plain text.
  [[nodiscard]] Result<void> set_setting(std::string_view key, std::string_view value);
  // Absent gives `fallback`; otherwise true exactly for "1", "on", "yes" or
  // "true" (trimmed, any case).
  [[nodiscard]] Result<bool> setting_bool(std::string_view key, bool fallback);
  // Absent, not of the form [+-]digits (trimmed) or beyond 64 bits gives
  // `fallback`.
  [[nodiscard]] Result<std::int64_t> setting_i64(std::string_view key, std::int64_t fallback);
  // special_rate; absent or not a decimal number gives 0.085.
  [[nodiscard]] Result<double> setting_special_rate();
  // The 24 settings from one query under one hold, so a concurrent save is
  // seen wholly or not at all.
  [[nodiscard]] Result<AppSettings> load_settings();
  // Writes all 24 keys in one transaction: texts trimmed except bot_password,
  // recv_mode neither lower-cased nor checked. Fails, writing nothing, with
  // the text of check_app_settings (db/setting_ranges.h) when a value is out
  // of its range.
  [[nodiscard]] Result<void> save_settings(const AppSettings& settings);
  // The lottery source, trimmed; absent or blank gives kDefaultLotteryUrl.
  [[nodiscard]] Result<std::string> lottery_url();
  // The lottery access token, trimmed; absent gives "".
  [[nodiscard]] Result<std::string> lottery_token();
  // Stores `token` trimmed and sealed.
  [[nodiscard]] Result<void> set_lottery_token(std::string_view token);
  // Play kind of a room (stored as "单双", "大小" or "混合"); a dice room
  // "<room>#dice" shares its base room's. Any failure or other stored text
  // gives kDefaultPlayKind.
  PlayKind play_kind(std::string_view room_wxid);
  // Stores the word of the play kind `kind` names (trimmed), or that of
  // kDefaultPlayKind when it names none.
  [[nodiscard]] Result<void> set_play_kind(std::string_view room_wxid, std::string_view kind);
  // Seconds before the draw at which betting on lottery `code` closes; absent,
  // unreadable or failing gives `fallback`.
  std::int64_t lottery_lock_sec(std::int64_t code, std::int64_t fallback);
  // Stores `secs`; refuses, storing nothing, a lead outside 0 to
  // kMaxLockLeadSecs (check_lottery_lock_lead).
  [[nodiscard]] Result<void> set_lottery_lock_sec(std::int64_t code, std::int64_t secs);

  // ---- Monitored rooms ----

  // Every room of the monitor list with its counts from the raw message log:
  // enabled rooms first, then the newest logged message first, then the most
  // recently updated first.
  [[nodiscard]] Result<std::vector<MonitorRoom>> list_rooms();

  // Saves a room sent by the page; the texts are stored trimmed, the counts
  // ignored. With `id` below 1 the room is inserted, or, when its
  // `room_wxid` is already listed, its name, avatar and remark are replaced
  // while its switch and creation time stay; the answer carries the stored
  // id, the trimmed texts, the given switch and both times now. With `id` 1
  // or more the row of that id takes every text and the switch (no row: no
  // change, no error); the answer is `room` with `update_time` now. A
  // `room_wxid` that another row holds fails with SQLite's unique-constraint
  // error.
  [[nodiscard]] Result<MonitorRoom> upsert_room(const MonitorRoom& room);

  // Registers a group seen in a chat message: a new group is stored switched
  // off with an empty remark; a known one takes the given name and avatar
  // where these are not empty. The switch and the remark are never touched;
  // `update_time` is renewed on every call. The answer is the stored room with
  // its counts, `changed` when the room is new or a non-empty name or avatar
  // differed from the stored one.
  [[nodiscard]] Result<RoomSighting> ensure_room(std::string_view room_wxid, std::string_view room_name,
                                                 std::string_view room_avatar);

  // Removes the room of that id from the list (no row: no error). Its logged
  // messages, game configuration and players stay.
  [[nodiscard]] Result<void> delete_room(std::int64_t id);

  // ---- Game configurations and the game state of a room ----
  //
  // Every room id is trimmed before use. The game-state operations act on
  // exactly the room given: none follows a link, swaps a dice room for its
  // base room, or creates a missing configuration. A caller acting on a whole
  // game applies them to each room of `game_rooms`.

  // The room's configuration, created with its kind's defaults on first use
  // (a dice room at issue 1, any other at 0); an existing row is not touched.
  // `mode` is always the one derived from the id.
  [[nodiscard]] Result<GameConfig> get_game_config(std::string_view room_wxid);

  // Stores the page's record once check_game_config (db/setting_ranges.h)
  // finds its values in range, else refuses it with that check's text and
  // stores nothing: odds 0 as 2.0; rake threshold and bill start not below 0;
  // blank word lists back to their defaults. The issue is written only for a
  // new row (a dice room's at least 1); an existing dice room at 0 or below
  // moves to 1. Session number and base are never written. An enabled save
  // switches off the group's other game kind, and both rooms of the linked
  // group (clearing their links), so links never chain. All of it in one
  // transaction. Answers the stored configuration.
  [[nodiscard]] Result<GameConfig> save_game_config(const GameConfig& config);

  // The enabled room whose game this room's group joins, else the room's base
  // room (also when the store fails).
  std::string resolve_primary_room(std::string_view room_wxid);

  // The rooms one game speaks to: the base room, then its linked room when it
  // has one. A dice room gives its group's list. Creates the base room's
  // configuration when missing; on a store failure the base room alone.
  std::vector<std::string> game_rooms(std::string_view room_wxid);

  // Enabled configurations whose group is on the monitor list and switched
  // on, in the order of their ids.
  [[nodiscard]] Result<std::vector<ActiveGameRoom>> active_game_rooms();

  // The group's enabled configuration, the dice room's before the base
  // room's; none when neither is enabled or the store fails. Creates both
  // rows when missing.
  std::optional<GameConfig> active_dice_config(std::string_view room_wxid);

  // The issue for which bets are taken.
  [[nodiscard]] Result<void> set_current_issue(std::string_view room_wxid, std::int64_t issue);
  // Numbers the rounds of a room that follows no draw: adds 1 and answers the
  // new issue. Fails with "Query returned no rows" when the room has no row.
  [[nodiscard]] Result<std::int64_t> advance_issue(std::string_view room_wxid);
  [[nodiscard]] Result<void> set_betting_locked(std::string_view room_wxid, bool locked);
  // Starts the next session, so that the current issue counts as its number
  // 1, and unlocks betting. Answers the new session number; fails with "Query
  // returned no rows" when the room has no row.
  [[nodiscard]] Result<std::int64_t> start_game_session(std::string_view room_wxid);
  // Opens the room's bill period now.
  [[nodiscard]] Result<void> set_bill_start_time(std::string_view room_wxid);
  // Opens it at `at` (unix seconds; `update_time` too), so that a caller who
  // computed the closed bill up to `at` (exclusive) starts the next one
  // exactly there and no round settled meanwhile falls between the two.
  [[nodiscard]] Result<void> set_bill_start_time(std::string_view room_wxid, std::int64_t at);

  // Starts the room's statistics afresh: zeroes its players' totals (in every
  // room of the same game kind) and removes its settled rounds and score
  // records. Balances, lifetime figures, open bets and the archives stay. One
  // transaction.
  [[nodiscard]] Result<void> clear_all_game_stats(std::string_view room_wxid);

  // Removes the room's game: rounds, bets, bet entries, score records,
  // players and configuration. The open bets are first given back (as
  // refund_round_bets_locked does), so their stakes reach the balance the
  // players share with their other rooms of the kind. The archives, the
  // monitor list and the same players' rows elsewhere stay. One transaction.
  // Answers what was given back, one entry per round with open bets, lowest
  // round first.
  [[nodiscard]] Result<std::vector<RoundRefund>> delete_game_room_data(std::string_view room_wxid);

  // ---- Players, shared totals, roles, agents, home rooms ----
  //
  // Every text is trimmed before use; empty ids are stored like any other.
  // A player's balance and totals are shared by all his rows of one game
  // kind (see db/shared_stats.h): a row created here starts with the figures
  // of his other rows of that kind. Roles, bans, shill mark, agent link and
  // home rooms belong to one room's row.

  // Creates the player's row, or takes over a non-empty name, and renews
  // `update_time`; the answer leaves `is_shill` false and `home_room` empty.
  [[nodiscard]] Result<GamePlayer> ensure_player(std::string_view room_wxid, std::string_view player_wxid,
                                                 std::string_view player_name);
  // As ensure_player; a non-empty avatar replaces the stored one too.
  [[nodiscard]] Result<GamePlayer> ensure_player_with_avatar(std::string_view room_wxid,
                                                             std::string_view player_wxid,
                                                             std::string_view player_name,
                                                             std::string_view player_avatar);
  // None when the room has no such player; `is_shill` false, `home_room` empty.
  [[nodiscard]] Result<std::optional<GamePlayer>> get_player(std::string_view room_wxid,
                                                             std::string_view player_wxid);
  // The room's players with every field: admins first, then by falling
  // balance, then the most recently changed first.
  [[nodiscard]] Result<std::vector<GamePlayer>> list_players(std::string_view room_wxid);
  // The balance; 0 when the room has no such player.
  [[nodiscard]] Result<double> player_score(std::string_view room_wxid, std::string_view player_wxid);
  // Removes this one row; his other rows, bets, records and archives stay.
  [[nodiscard]] Result<void> delete_player(std::string_view room_wxid, std::string_view player_wxid);
  // Zeroes the balance and period totals on all his rows of the room's kind
  // (lifetime totals stay) and removes his score records in every room. A
  // blank id does nothing. One transaction.
  [[nodiscard]] Result<void> reset_player_stats(std::string_view room_wxid, std::string_view player_wxid);

  // Flag setters: each creates a missing row (as ensure_player with no name)
  // and writes its one flag, in one transaction. No other flag changes.
  [[nodiscard]] Result<void> set_player_admin(std::string_view room_wxid, std::string_view player_wxid, bool on);
  [[nodiscard]] Result<void> set_player_super_admin(std::string_view room_wxid, std::string_view player_wxid,
                                                    bool on);
  [[nodiscard]] Result<void> set_player_chief_admin(std::string_view room_wxid, std::string_view player_wxid,
                                                    bool on);
  [[nodiscard]] Result<void> set_player_draw_admin(std::string_view room_wxid, std::string_view player_wxid,
                                                   bool on);
  [[nodiscard]] Result<void> set_player_bet_banned(std::string_view room_wxid, std::string_view player_wxid,
                                                   bool on);
  [[nodiscard]] Result<void> set_player_shill(std::string_view room_wxid, std::string_view player_wxid, bool on);

  // Role level 0..3 (see role_level); 0 without a row.
  [[nodiscard]] Result<int> player_roles(std::string_view room_wxid, std::string_view player_wxid);
  // False without a row.
  [[nodiscard]] Result<bool> is_bet_banned(std::string_view room_wxid, std::string_view player_wxid);
  [[nodiscard]] Result<bool> is_draw_admin(std::string_view room_wxid, std::string_view player_wxid);
  // Admin, super admin or chief admin in any room of either kind; a blank id
  // is false without touching the store.
  [[nodiscard]] Result<bool> is_admin_anywhere(std::string_view player_wxid);
  [[nodiscard]] Result<PlayerIdSet> shill_players(std::string_view room_wxid);
  // The room's players with their lifetime totals and their archive figures
  // over all rooms of the room's kind, highest lifetime win first (ties by
  // player id).
  [[nodiscard]] Result<std::vector<PlayerLifetimeStat>> player_lifetime_stats(std::string_view room_wxid);

  // Makes `agent_id` the player's superior in the room, creating a missing
  // row. A blank agent id does nothing at all, so an existing link stays.
  [[nodiscard]] Result<void> link_player_agent(std::string_view room_wxid, std::string_view player_wxid,
                                               std::string_view agent_id, std::string_view agent_name);
  // As link_player_agent, but a blank agent id removes the link.
  [[nodiscard]] Result<void> bind_player_agent(std::string_view room_wxid, std::string_view player_wxid,
                                               std::string_view agent_id, std::string_view agent_name);
  // Appends `source_room` to the player's home rooms unless listed (see
  // add_home_room_locked).
  [[nodiscard]] Result<void> add_home_room(std::string_view room_wxid, std::string_view player_wxid,
                                           std::string_view source_room);

  // ---- Lottery draws ----

  // Stores a draw as given (nothing trimmed or checked), with `create_time`
  // now. True when it was new; false when that lottery already had the issue,
  // whose stored row is then left exactly as it was.
  [[nodiscard]] Result<bool> insert_draw(std::uint32_t lot_code, std::int64_t issue, std::string_view code,
                                         std::int64_t first_num, std::int64_t sum_num, std::string_view direction,
                                         std::string_view draw_time);

  // Stores each of `draws` as insert_draw does (their `create_time` is not
  // read: it is now), all in one transaction: either every new one is stored
  // or, on a failure, none. Answers how many were new.
  [[nodiscard]] Result<std::size_t> insert_draws(std::uint32_t lot_code, const std::vector<LotteryDraw>& draws);

  // The newest draws of one lottery (`lot_code` 0: of every lottery, mixed),
  // by `draw_time` text descending, then highest issue first. `limit` is
  // clamped to 1..500.
  [[nodiscard]] Result<std::vector<LotteryDraw>> list_draws(std::int64_t lot_code, std::int64_t limit);

  // The stored draw of `issue` of lottery `lot_code`; none when it is not
  // stored.
  [[nodiscard]] Result<std::optional<LotteryDraw>> find_draw(std::int64_t lot_code, std::int64_t issue);

  // ---- Bets: placement, open bets, live summaries, bet records ----
  //
  // Room and player ids are trimmed before use. Stakes leave the balance when
  // a bet is placed; clearing refunds them; settlement credits winners.

  // Takes one chat bet for `round_no` of the game's room `room_wxid`, posted
  // in `source_room` (blank: the game's room). The configuration, the lock,
  // the limits, the balance and every write run in one transaction under one
  // hold, so two bets of one player arriving at once from linked rooms can
  // never together spend more than his balance. A refusal is the error text
  // (see kBet* in db/bets.h) and stores nothing. The stake is merged into his
  // open bet of that direction and source room and debited from the balance
  // he shares across rooms of the game's kind. A message of his already
  // taken in the room (same non-empty `msg_id` or `new_msg_id`, in any round
  // whose record is kept: see kTakenMessageKeep) is known before any check:
  // it answers the open bet it went into, under the round it was taken for,
  // unchanged (id 0 and amount 0 when it has been settled or given back
  // since) and debits nothing, whatever the balance, the lock or the issue
  // are now. Answers the open bet with its new total and the trimmed name
  // given here.
  [[nodiscard]] Result<GameBet> place_bet(std::string_view room_wxid, std::string_view player_wxid,
                                          std::string_view player_name, std::string_view direction, double amount,
                                          std::int64_t round_no, std::string_view msg_id,
                                          std::string_view new_msg_id, std::string_view source_room);
  // The bet message of the player that place_bet took in the room under one
  // of these ids (each trimmed; empty ids match nothing), or none: what a
  // repeated delivery stands for, whatever the round is now.
  [[nodiscard]] Result<std::optional<TakenBetMessage>> find_taken_bet_message(std::string_view room_wxid,
                                                                              std::string_view player_wxid,
                                                                              std::string_view msg_id,
                                                                              std::string_view new_msg_id);
  // The open bets of one round, oldest message first.
  [[nodiscard]] Result<std::vector<GameBet>> round_bets(std::string_view room_wxid, std::int64_t round_no);
  // The open bets of the room's current issue (creating its configuration
  // when missing).
  [[nodiscard]] Result<std::vector<GameBet>> current_round_bets(std::string_view room_wxid);
  // Refunds and removes every open bet of the room's current issue, in one
  // transaction; the issue stays current. Answers the total refunded.
  [[nodiscard]] Result<double> clear_current_bets(std::string_view room_wxid);
  // The current round of every active game room, in active_game_rooms order,
  // shills left out. A listed room without a configuration fails the call.
  [[nodiscard]] Result<std::vector<LiveBetSummary>> live_bet_summaries();
  // The player's open bets in the room, and his results in the room's
  // `limit` newest settled rounds (clamped to 1..1000): highest issue first,
  // open before settled within an issue. Blank ids give an empty list.
  [[nodiscard]] Result<std::vector<PlayerBetRecord>> player_bet_records(std::string_view room_wxid,
                                                                        std::string_view player_wxid,
                                                                        std::int64_t limit);

  // ---- Score transfers and score records ----
  //
  // Ids, names and the source are trimmed; a blank name is recorded as the
  // id. Each move writes one score record, which the store copies into the
  // permanent archive. A row created for a player starts with the figures of
  // his other rows of the room's game kind. Both transfers and the clearing
  // run in one transaction: all of it is stored or none. An amount that is
  // not a finite number, or that would leave a balance or total that is not,
  // is refused with kInvalidScoreAmount.

  // "上分" (positive delta) or "下分" ordered by an admin in a chat: the
  // operator must rank strictly above the target, an admin (level 1) may move
  // only the points of players bound to him, and the paying side (operator
  // for a positive delta, target for a negative one) must hold the amount
  // (1e-6 tolerance). A refusal's text is the error's message and leaves no
  // trace, not even the target's row.
  [[nodiscard]] Result<ScoreTransferBalances> adjust_score_in_chat(std::string_view room_wxid,
                                                                  std::string_view operator_wxid,
                                                                  std::string_view operator_name,
                                                                  std::string_view target_wxid,
                                                                  std::string_view target_name, double delta);
  // The back-office change: no checks, the player created when missing, the
  // points taken from nowhere (the operator's balance is recorded, not
  // debited). A zero delta still writes a record.
  [[nodiscard]] Result<void> adjust_score(std::string_view room_wxid, std::string_view player_wxid,
                                          std::string_view player_name, double delta,
                                          std::string_view operator_wxid, std::string_view operator_name,
                                          std::string_view source);

  // The room's working records (at most 500) or archive records (at most
  // 2000) in the window (see time_window), newest first, of equal times the
  // higher id first. A filter absent or blank matches all; otherwise its
  // trimmed text must equal the id. A limit below 2 gives one row.
  [[nodiscard]] Result<std::vector<ScoreRecord>> list_score_records(std::string_view room_wxid,
                                                                    std::optional<std::string_view> target_wxid,
                                                                    std::optional<std::string_view> operator_wxid,
                                                                    std::optional<std::int64_t> since_ts,
                                                                    std::optional<std::int64_t> until_ts,
                                                                    std::int64_t limit);
  [[nodiscard]] Result<std::vector<ScoreRecord>> list_score_archive(std::string_view room_wxid,
                                                                    std::optional<std::string_view> target_wxid,
                                                                    std::optional<std::string_view> operator_wxid,
                                                                    std::optional<std::int64_t> since_ts,
                                                                    std::optional<std::int64_t> until_ts,
                                                                    std::int64_t limit);
  // Deletes the room's working records of the window and sets each affected
  // player's total_up and total_down, on all his rows of the room's kind, to
  // the sums of his records left in all rooms of that kind (the totals are
  // shared, so another room's moves still count). Balances and the archive
  // stay.
  // Answers the number of records deleted.
  [[nodiscard]] Result<std::uint64_t> clear_score_records(std::string_view room_wxid,
                                                          std::optional<std::int64_t> since_ts,
                                                          std::optional<std::int64_t> until_ts);
  // The room's working records of the window whose operator is exactly
  // kBackOfficeOperator, summed; a clearing lowers it.
  [[nodiscard]] Result<ScoreSummary> super_admin_score_summary(std::string_view room_wxid,
                                                              std::optional<std::int64_t> since_ts,
                                                              std::optional<std::int64_t> until_ts);

  // ---- Raw message log ----
  //
  // The log stays within the limits of the settings raw_log_retention_days
  // and raw_log_max_count: each insert first prunes (see prune_raw_logs), so
  // a lowered limit takes effect at the next insert.

  // Stores `log` (its `id` ignored, texts unchanged) and answers the new id.
  // The settings, the pruning and the insert run under one hold; a failure of
  // the first two stores nothing. `raw_json` keeps its first
  // raw_log_max_json_chars code points, never fewer than kMinRawJsonChars.
  [[nodiscard]] Result<std::int64_t> insert_raw_log(const RawMessageLog& log);
  // None when no row has that id.
  [[nodiscard]] Result<std::optional<RawMessageLog>> get_raw_log(std::int64_t id);
  // Newest first (create_time, then id). A room id that is not blank (it is
  // trimmed) keeps that room's rows; `only_group` keeps group messages;
  // `limit` is clamped to 1..1000.
  [[nodiscard]] Result<std::vector<RawMessageLog>> list_raw_logs(std::optional<std::string_view> room_wxid,
                                                                 bool only_group, std::int64_t limit);
  // Deletes every row and shrinks the write-ahead log file; answers the
  // number of rows deleted. A failing shrink is returned though the rows are
  // gone.
  [[nodiscard]] Result<std::int64_t> clear_raw_logs();
  // The overview's counts from one moment of the store; "today" starts at
  // local midnight (see local_day_start).
  [[nodiscard]] Result<MonitorStats> stats();

  // ---- Rounds: settlement, settled rounds, win archive, correction ----
  //
  // Room ids are trimmed before use. The settlement and the correction each
  // run their reads and every write under one hold in one transaction: all
  // of a round is stored or none of it. The round's details are written in
  // the text form of db/round_details.h. Each writes one win-archive row per
  // player of the round (see insert_win_archive).

  // Settles `round_no` of the game room against the drawn `number` (the
  // first number, or the sum when `sum_mode`, which also moves the big/small
  // threshold from 5 to 14): pays winners their stake plus the net win, adds
  // every bet to its player's totals, archives each player's result, stores
  // the round with its details and removes its open bets and bet messages.
  // None, writing nothing, when the game is off or a room other than a dice
  // room has no open bets; a dice room without bets still records its round.
  // A winner whose row was deleted gets it back with his shared figures.
  // Refuses with kSettleBadAmount a stake, odds or rake that is not finite.
  // A player whose balance or totals the round would carry beyond a finite
  // number is given his stakes back instead and left out of the round's
  // lines and sums, so the other players' round still settles.
  [[nodiscard]] Result<RoundSettlement> settle_round(std::string_view room_wxid, std::int64_t round_no,
                                                     std::int64_t number, std::string_view draw_code,
                                                     std::string_view draw_time, bool sum_mode);
  // The room's rounds, newest settlement first (equal times: higher id
  // first); `limit` clamped to 1..200.
  [[nodiscard]] Result<std::vector<GameRound>> list_rounds(std::string_view room_wxid, std::int64_t limit);
  // The room's win archive, of one player when `player_wxid` is given and
  // not blank; newest first by time, then round, then id; `limit` clamped to
  // 1..2000.
  [[nodiscard]] Result<std::vector<WinArchiveEntry>> list_win_archive(std::string_view room_wxid,
                                                                      std::optional<std::string_view> player_wxid,
                                                                      std::int64_t limit);
  // Corrects a settled round to the drawn `number` (`draw_code` stored as
  // given, for a dice round its label): decides every line of its details
  // again with the room's odds, rake rate and sum mode as they are now, moves
  // only the difference to the old result onto each player's balance and
  // win totals (a deleted row comes back with his shared figures first),
  // archives it as kind "resettle", and rewrites the round's result and
  // details (with `haul_charged`); a round whose settlement the win archive
  // does not hold yet has it archived first, from the details before the
  // correction, so the backfill never reads a corrected result as the
  // settlement. Stakes, round counts, the round's time and
  // display issue stay. Any round may be corrected, any number of times. A
  // round the room lacks fails with "Query returned no rows". Refuses with
  // kResettleBadAmount a figure that is not finite, a player's balance or
  // win totals included. Answers the row as stored.
  [[nodiscard]] Result<GameRound> resettle_round(std::string_view room_wxid, std::int64_t round_no,
                                                 std::int64_t number, std::string_view draw_code,
                                                 bool haul_charged);

  // ---- Agent statistics ----
  //
  // Read-only views of an agent's members (players whose agent_id in the
  // room is the agent) for the operator's page. Room and agent ids are
  // trimmed; each runs one query under one hold.

  // The agent's direct members, each with the points the agent himself (not
  // another admin) moved to and from him within the window (see
  // time_window); a member without such moves is listed with zeros. Newest
  // move first, members without one after, each group by balance, highest
  // first. The agent is his own member only when his agent_id names him.
  [[nodiscard]] Result<std::vector<AgentMemberStat>> agent_member_stats(std::string_view room_wxid,
                                                                        std::string_view agent_wxid,
                                                                        std::optional<std::int64_t> since_ts,
                                                                        std::optional<std::int64_t> until_ts);
  // The agent's downline down to kAgentTreeMaxDepth levels below his direct
  // members, one line per player, grouped by the direct member through whom
  // he is reached: by branch id, then depth, then win/loss total, highest
  // first. Players without stake in the current totals are left out. Agent
  // links that form a cycle end at the depth bound; a player reached more
  // than once shows his shallowest depth.
  [[nodiscard]] Result<std::vector<AgentTreeMemberStat>> agent_tree_member_stats(std::string_view room_wxid,
                                                                                 std::string_view agent_wxid);

  // ---- Bill summary ----

  // The bill of the room (trimmed; a dice room's id keeps its "#dice") over
  // the rounds settled from `since` (absent: the room's bill_start_time) up
  // to, not including, `until` (absent: no bound; `end_time` is then the time
  // of the call). Computed afresh on every call; shills are left out of
  // every figure. Reads the configuration (creating it when missing; its
  // error is the bill's), the shill set (a failure counts as none) and each
  // player's balance (a failure counts as 0) under holds of their own, and
  // the room name and the rounds under one more: the bill is no snapshot.
  [[nodiscard]] Result<BillSummary> bill_summary(std::string_view room_wxid, std::optional<std::int64_t> since,
                                                 std::optional<std::int64_t> until);

 private:
  // What a transaction() opened: a transaction of its own, or a savepoint
  // in the transaction already open on the connection.
  enum class Scope { kTransaction, kSavepoint };

  Database(std::unique_ptr<Locked::Impl> impl, std::filesystem::path file);
  // Opens the file and lays the schema; open_migrated then brings it to the
  // current layout (db/database_open.cpp, which alone reaches the migrations).
  [[nodiscard]] static Result<std::shared_ptr<Database>> open_file(const std::filesystem::path& path);
  [[nodiscard]] static Result<std::shared_ptr<Database>> open_migrated(const std::filesystem::path& path,
                                                                       WinArchiveTiming win_archive);
  // Inside an open transaction these open, release and undo a savepoint;
  // `begin` throws once a batch's transaction is gone.
  Scope begin(Locked& locked);
  Error rollback(Locked& locked, Scope scope, Error why);
  [[nodiscard]] Result<void> commit(Locked& locked, Scope scope);

  // Whether this thread runs a batch, and so holds the mutex already.
  bool in_batch_here() const { return batch_thread_.load() == std::this_thread::get_id(); }
  // What an operation inside a batch answers instead of running once the
  // batch's transaction is gone; nothing outside a batch or while it is open.
  std::optional<Error> batch_lost(Locked& locked);
  void enter_batch();
  void leave_batch();
  // Leaves the batch, then commits it, or rolls it back when it was lost.
  [[nodiscard]] Result<void> end_batch(Locked& locked, Scope scope);

  const std::filesystem::path file_;
  StoreFaultStretch fault_stretch_;     // thread-safe on its own
  // Guards everything in impl_; every public operation takes it through
  // with_lock, transaction or batch.
  HandOverMutex mutex_;
  std::unique_ptr<Locked::Impl> impl_;  // the connection and its statements
  // The thread that runs a batch (none when no batch runs): written under
  // the mutex, read by any thread to learn whether the mutex is its own.
  std::atomic<std::thread::id> batch_thread_{};
  bool in_batch_ = false;                // guarded by mutex_
  std::atomic<bool> win_archive_complete_{true};
  std::optional<Error> batch_failure_;  // why the batch's transaction is gone; guarded by mutex_
};

// Path of the database file: under APPDATA (when set and not blank) in
// "vond_assistant/data", else in "data" beside the executable, else in the
// working folder. Creates nothing.
std::filesystem::path db_file_path();

template <class F>
auto Database::with_lock(F&& body) -> decltype(body(std::declval<Locked&>())) {
  std::unique_lock hold(mutex_, std::defer_lock);
  if (!in_batch_here()) hold.lock();
  Locked locked(*impl_);
  if (auto lost = batch_lost(locked)) return std::move(*lost);
  try {
    return body(locked);
  } catch (const std::exception& e) {
    return store_error(e);
  }
}

template <class F>
auto Database::transaction(F&& body) -> decltype(body(std::declval<Locked&>())) {
  std::unique_lock hold(mutex_, std::defer_lock);
  if (!in_batch_here()) hold.lock();
  Locked locked(*impl_);
  Scope scope;
  try {
    scope = begin(locked);
  } catch (const std::exception& e) {
    return store_error(e);
  }
  try {
    auto result = body(locked);
    if (!result) return rollback(locked, scope, std::move(result).error());
    if (auto done = commit(locked, scope); !done) return rollback(locked, scope, std::move(done).error());
    return result;
  } catch (const std::exception& e) {
    return rollback(locked, scope, store_error(e));
  }
}

template <class F>
Result<void> Database::batch(F&& body) {
  if (in_batch_here()) {
    body();
    return {};
  }
  std::lock_guard hold(mutex_);
  Locked locked(*impl_);
  Scope scope;
  try {
    scope = begin(locked);
  } catch (const std::exception& e) {
    return store_error(e);
  }
  enter_batch();
  try {
    body();
  } catch (const std::exception& e) {
    leave_batch();
    return rollback(locked, scope, store_error(e));
  }
  return end_batch(locked, scope);
}

}  // namespace zelk
