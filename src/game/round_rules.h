#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/text.h"

namespace zelk {

// The rules of a betting round that every side applies the same way: the
// settlement that pays, the texts and images that announce, the bet grammar
// that reads a bet and the page (through the records it is sent). Plain
// values and pure functions: no store, no I/O, safe on any thread.

// ---- Kinds ----

// The game of a room: the lottery draws, or dice results typed by the operator.
enum class GameKind { kLottery, kDice };

// The stored word of a game kind ("lottery", "dice"), as in the `mode` column
// and the page's record.
std::string_view game_kind_word(GameKind kind);

// "dice" (after trimming) is the dice game; every other word the lottery game.
GameKind game_kind_of_word(std::string_view word);

// What a room plays: odd/even, big/small, or both.
enum class PlayKind { kOddEven, kBigSmall, kMixed };

// A room that has made no choice plays odd/even.
inline constexpr PlayKind kDefaultPlayKind = PlayKind::kOddEven;

// The stored word of a play kind: "单双", "大小", "混合".
std::string_view play_kind_word(PlayKind kind);

// The kind of exactly one of the three words (not trimmed); none otherwise.
std::optional<PlayKind> play_kind_of_word(std::string_view word);

// Which of the two pairs a room's texts, images and charts show: odd/even
// for "单双", big/small for "大小", both for "混合".
struct ShownPairs {
  bool odd_even = true;
  bool big_small = false;

  friend bool operator==(const ShownPairs&, const ShownPairs&) = default;
};
ShownPairs shown_pairs(PlayKind kind);

// ---- Outcome of a drawn number ----

// The four direction words a bet and a result carry.
inline constexpr std::string_view kDirOdd = "单";
inline constexpr std::string_view kDirEven = "双";
inline constexpr std::string_view kDirBig = "大";
inline constexpr std::string_view kDirSmall = "小";
inline constexpr std::array<std::string_view, 4> kDirections = {kDirOdd, kDirEven, kDirBig, kDirSmall};

// Whether `text` is exactly one of the four direction words.
bool is_direction_word(std::string_view text);
// Whether `direction` is of the big/small pair ("大" or "小"); every other
// text counts with odd/even.
bool is_big_small_word(std::string_view direction);

// A number at or above the threshold is big, below it small: the first
// number of a draw against 5, the sum of its three numbers (sum mode) against
// 14. The sum of another count of numbers has the threshold its DrawShape
// gives (read_draw below).
inline constexpr std::int64_t kFirstNumberThreshold = 5;
inline constexpr std::int64_t kSumThreshold = 14;
std::int64_t big_threshold(bool sum_mode);

// Odd by the truncating remainder: a negative number (never drawn, but it can
// come from outside) leaves no remainder of 1 and counts as even everywhere.
// is_big, size_word, round_result_word and bet_wins judge a draw of three
// numbers (judge_draw with 3); a reader that has the draw's code judges it
// with judge_draw or read_draw.
bool is_odd(std::int64_t n);
bool is_big(std::int64_t n, bool sum_mode);

// "单" for an odd number, else "双".
std::string_view parity_word(std::int64_t n);
// "大" at or above big_threshold(sum_mode), else "小".
std::string_view size_word(std::int64_t n, bool sum_mode);

// The one word a settled round is known by: the size word in a big/small
// room, the parity word in any other.
std::string_view round_result_word(PlayKind kind, std::int64_t n, bool sum_mode);

// Whether a bet on `direction` wins against `n`, whatever the room plays:
// each of the four words on its own pair; any other text never wins.
bool bet_wins(std::string_view direction, std::int64_t n, bool sum_mode);

// ---- Dice ----

// The faces of a die; a face decides odd/even like any drawn number.
inline constexpr std::int64_t kLowestDiceFace = 1;
inline constexpr std::int64_t kHighestDiceFace = 6;
bool is_dice_face(std::int64_t n);

// ---- Numbers from outside ----

// `text` wholly a signed 64-bit decimal: one optional "+" or "-", then ASCII
// digits only, in range. Not trimmed; anything else is none.
std::optional<std::int64_t> read_i64(std::string_view text);

// The most points one stake or one score command written in the chat may
// move. Every whole number up to it is held exactly by a double (they are
// exact below 2^53, about 9.007e15), so the stake stored is the stake
// written, and so is a win of it at any odds a room sets.
inline constexpr std::int64_t kLargestAmount = 1'000'000'000'000'000;

// A whole amount of points as a player writes it in the chat.
struct WrittenAmount {
  enum class Kind {
    kWhole,     // 1 to kLargestAmount
    kTooLarge,  // a whole number past kLargestAmount: never rounded, refused
  };
  Kind kind = Kind::kWhole;
  std::int64_t points = 0;  // kWhole only
  std::string digits;       // kTooLarge only: the digits as written, leading zeros dropped

  friend bool operator==(const WrittenAmount&, const WrittenAmount&) = default;
};

// `digits` read as a whole amount: ASCII digits only, leading zeros allowed,
// nothing else (no sign, point, exponent or other script). None for such a
// text, an empty one, or 0. A run of any length is looked at once, never
// converted through a double.
std::optional<WrittenAmount> read_written_amount(std::string_view digits);

// The sum of whole numbers from outside, stopping at the ends of the 64-bit
// range instead of wrapping: a sum too large to be a real draw still counts
// as big and keeps the parity of the clamped value.
std::int64_t clamped_sum(std::span<const std::int64_t> numbers);

// ---- The draw code "a,b,c" ----

// One piece of a draw code, cut at a "," and trimmed, and its number when it
// reads as one (read_i64).
struct DrawCodePiece {
  std::string_view text;
  std::optional<std::int64_t> number;
};

// Calls `f(const DrawCodePiece&)` for every piece of `code`, empty ones
// included ("" gives one empty piece), in order. The pieces view `code`.
template <class F>
void for_each_code_piece(std::string_view code, F&& f);

// The numbers a lottery draws: each a single digit.
inline constexpr std::int64_t kLowestDrawnNumber = 0;
inline constexpr std::int64_t kHighestDrawnNumber = 9;
bool is_drawn_number(std::int64_t n);

// What a draw code holds.
enum class DrawCodeKind {
  kNotDrawn,    // blank, or a piece that is no run of ASCII digits: a placeholder such as "-,-,-" (not drawn yet)
  kOutOfRange,  // every piece a run of digits, but one no lottery draws ("10", twenty digits): nonsense, no draw
  kDrawn,       // every piece a drawn number (is_drawn_number; "03" is 3)
};
DrawCodeKind draw_code_kind(std::string_view code);

// Whether `code` is a drawn result (kDrawn). Anything else is no draw:
// nothing to store, settle or announce.
bool is_drawn_code(std::string_view code);

// The three numbers of a three-number draw: exactly three non-empty pieces
// (empty ones are skipped), each a number; none otherwise.
std::optional<std::array<std::int64_t, 3>> three_numbers(std::string_view code);

// The number of the first piece; 0 when it reads as none.
std::int64_t first_number(std::string_view code);

// The clamped sum of the pieces that read as numbers; the others add nothing.
std::int64_t sum_numbers(std::string_view code);

// ---- Reading a draw ----
//
// The one reader of a draw that the settlement, the correction, the draw
// texts, the bill image, the trend charts and the page's records share: the
// number that decides, the threshold it is judged against and the words it
// gives. A new shape of draw or a new way of reading one is an edit here.

// How a room judges its draws (the `sum_mode` of its game configuration).
enum class DrawMode {
  kFirstNumber,  // the first number of the draw
  kSum,          // the sum of its numbers
};
DrawMode draw_mode(bool sum_mode);

// A shape of draw the lotteries have: how many numbers, and where the sum of
// them begins to be big.
struct DrawShape {
  std::size_t numbers = 0;
  std::int64_t sum_big_from = kSumThreshold;
};
inline constexpr std::array<DrawShape, 2> kDrawShapes = {{{3, kSumThreshold}, {5, kSumThreshold}}};

// The number that decides a draw, with the threshold of the room's reading
// and the words it gives. A plain value.
struct DrawVerdict {
  DrawMode mode = DrawMode::kFirstNumber;
  std::int64_t number = 0;
  std::int64_t big_from = kFirstNumberThreshold;

  std::string_view parity_word() const;
  std::string_view size_word() const;
  // The word the round is known by in a room of `kind` (round_result_word).
  std::string_view result_word(PlayKind kind) const;
  // Whether a bet on `direction` wins (bet_wins).
  bool wins(std::string_view direction) const;

  friend bool operator==(const DrawVerdict&, const DrawVerdict&) = default;
};

// `number` (the first number, or the sum in kSum) judged for a draw of
// `numbers` numbers: the first number against kFirstNumberThreshold, a sum
// against the sum threshold of its DrawShape (a count no lottery draws
// against kSumThreshold).
DrawVerdict judge_draw(std::int64_t number, DrawMode mode, std::size_t numbers);

// The numbers in `code`: its pieces that are not blank.
std::size_t code_number_count(std::string_view code);

// A draw as its source gave it (its code, its first number and the sum of its
// numbers) judged in `mode`: by `first_num` or by `sum_num`.
DrawVerdict judge_source_draw(std::string_view code, std::int64_t first_num, std::int64_t sum_num, DrawMode mode);

// A draw code as a room shows it. A code of exactly three numbers
// (three_numbers) is read from itself: the verdict is on its first number or
// on the sum of the three. Any other code is read through `settled`, the
// number its round was settled by or the source's first number, in `mode`.
struct DrawReading {
  std::optional<std::array<std::int64_t, 3>> three;
  std::int64_t sum = 0;  // of `three` (clamped_sum); 0 without them
  DrawVerdict verdict;
};
DrawReading read_draw(std::string_view code, std::int64_t settled, DrawMode mode);

// How a draw is shown to one room: how it reads its draws and which pairs it
// shows (shown_pairs of its play kind).
struct DrawDisplay {
  bool sum_mode = false;  // judge the sum of the numbers, not the first ball
  bool show_odd_even = true;
  bool show_big_small = false;

  DrawMode mode() const { return draw_mode(sum_mode); }
};

// ---- The lotteries ----

// What the program knows of one lottery, by its code.
struct LotteryFacts {
  std::uint32_t code = 0;
  std::string_view name;
  std::int64_t draw_interval_secs = 0;
  std::size_t numbers = 0;               // in each draw (a DrawShape's count)
  std::int64_t fixed_lock_lead_secs = 0;  // 0: the room's own lead
};

// One lottery closes a fixed time before each draw, whatever the room says.
inline constexpr std::int64_t kFixedLeadLottery = 10091;
inline constexpr std::int64_t kFixedLockLeadSecs = 60;

inline constexpr std::array<LotteryFacts, 3> kLotteries = {{
    {1058, "澳门幸运28", 180, 3, 0},
    {1060, "澳门幸运5", 180, 5, 0},
    {static_cast<std::uint32_t>(kFixedLeadLottery), "加拿大28", 210, 3, kFixedLockLeadSecs},
}};

// The lottery of `code`; none for a code the table does not know.
const LotteryFacts* find_lottery(std::int64_t code);

// The source categories of a lottery address ("/lottery/{category}/{code}").
// The token category is one lottery of its own, asked with the access token,
// which may draw three numbers or five whatever the code; the hash category
// draws three, every 210 seconds, and its history ignores the date.
inline constexpr std::uint32_t kTokenCategory = 28;
inline constexpr std::uint32_t kHashCategory = 5;
inline constexpr std::int64_t kTokenDrawIntervalSecs = 180;
inline constexpr std::int64_t kHashDrawIntervalSecs = 210;
inline constexpr std::size_t kHashDrawNumbers = 3;
// What a source of an unknown code in another category draws by.
inline constexpr std::int64_t kUsualDrawIntervalSecs = 180;

// ---- Lock leads ----

// Seconds before a draw at which a room stops taking bets when it sets none.
inline constexpr std::int64_t kDefaultLockLeadSecs = 40;

// The lead of lottery `code` when the operator stored none for it: its fixed
// lead (kFixedLeadLottery's), else the room's `base` plus the source's `extra`
// (saturating).
std::int64_t unset_lock_lead_secs(std::int64_t code, std::int64_t extra, std::int64_t base);

// ---- Points ----

// The float noise allowed where amounts of points are compared (sums of
// decimal amounts that should meet exactly): a stake this close to a multiple
// of the bet unit is one, a balance short by this much still pays, a side of
// a pair this small or smaller has no stake, a win or loss this small is
// shown as none.
inline constexpr double kPointsTolerance = 1e-6;

// A figure rounded for a chat text that lies this close to a whole number is
// written as one; a turnover this small or smaller is none.
inline constexpr double kWholeTolerance = 1e-9;

// Whether `x` lies less than kWholeTolerance above its whole part (toward
// zero).
bool is_whole_number(double x);

// A figure in a chat text: rounded to one decimal (halves away from zero),
// written without decimals when whole ("100", "12.3"); a figure that rounds
// to zero is "0", whatever its sign.
std::string one_decimal_text(double x);

// ---- Template definitions ----

template <class F>
void for_each_code_piece(std::string_view code, F&& f) {
  while (true) {
    const std::size_t comma = code.find(',');
    const std::string_view text = trim(code.substr(0, comma));
    f(DrawCodePiece{text, read_i64(text)});
    if (comma == std::string_view::npos) return;
    code.remove_prefix(comma + 1);
  }
}

}  // namespace zelk
