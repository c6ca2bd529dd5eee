#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zelk {

// The round details stored in `game_rounds.detail_json` are read back by the
// bill, the bet records, the correction, the archive backfill, and the round
// cards, bill texts and images of stored rounds (a round just settled is
// announced from the record itself), and compared as text by nobody but
// tests; still, the stored text is
// fixed byte for byte, so it is written here and nowhere else.

// A double as the details write it: the shortest digits that read back as
// exactly `value`, always with a fraction or an exponent. Up to 16 digits
// before the point and down to 1e-5 it is written in plain form ("100.0",
// "0.05", "12.5", "0.00001"); beyond, in exponent form without a plus sign or
// leading zeros ("1e16", "1.5e-7", "-2.5e20"). A value that is not finite is
// written "null".
std::string format_detail_number(double value);

// `details` in the stored text form: two spaces of indent per level, every
// member on a line of its own as `"key": value`, a comma at the end of every
// member but the last, closing braces and brackets on their own line at the
// opener's indent, "[]" and "{}" for empty containers, "\n" between lines and
// none at the end. Keys stand in byte order (the order nlohmann::json keeps);
// texts carry only the escapes JSON requires, and a byte sequence that is not
// UTF-8 is written as U+FFFD. Floating-point numbers go through
// format_detail_number; integers are written as integers.
std::string write_round_details(const nlohmann::json& details);

// One entry of the details' "results" as the settlement and the correction
// write it ("natural_water" is the rake again; "haul_water" is always written).
struct RoundResultLine {
  double bet = 0;
  double delta = 0;
  std::string direction;
  double haul_water = 0;
  std::string player_name;
  std::string player_wxid;
  std::optional<double> prev_score = std::nullopt;         // written by the settlement only
  double rake = 0;
  double remaining_score = 0;
  std::optional<std::string> source_room = std::nullopt;  // written by the settlement only
  bool won = false;

  friend bool operator==(const RoundResultLine&, const RoundResultLine&) = default;
};

// A round's details as the settlement and the correction store them.
struct RoundDetailsRecord {
  double big_total = 0;
  std::string bs_win;
  std::string code;
  double dan_total = 0;
  std::string dan_win;
  std::string draw_time;
  std::int64_t first_num = 0;
  std::optional<bool> haul_charged = std::nullopt;  // written by the correction only
  double hedge_amount = 0;
  double hedge_rake = 0;
  std::int64_t issue = 0;
  std::int64_t lose_count = 0;
  double odds = 0;
  std::vector<RoundResultLine> results;
  double shuang_total = 0;
  double small_total = 0;
  double total_bet = 0;
  double total_payout = 0;
  double total_rake = 0;
  std::int64_t win_count = 0;
  std::string win_direction;
};

// `record` in the stored text form of write_round_details above.
std::string write_round_details(const RoundDetailsRecord& record);

// One entry of the details' "results", with the keys the program reads back.
//
// Ids: `player_wxid` is the text as stored, not trimmed again. The settlement
// writes the bet's id, which the store trimmed when the bet was placed, and a
// correction writes back the id it read; an entry whose id is no text or is
// empty belongs to no player. Statements that bind the id trim it, as every
// operation of the store does with the ids it is given.
struct RoundDetailResult {
  bool has_wxid = false;  // "player_wxid" is a text (possibly empty)
  std::string player_wxid;
  std::string player_name;
  std::string direction;
  double bet = 0, delta = 0, rake = 0, haul_water = 0, remaining_score = 0;
  bool won = false;
  std::optional<std::string> source_room;  // read with ResultEntries::kEveryOne only, when a text
};

// The stored details as read back: the figures and texts the program uses.
struct StoredRoundDetails {
  double total_rake = 0;
  double dan_total = 0;
  double shuang_total = 0;
  std::optional<double> hedge_rake;  // only when stored as a number
  bool haul_charged = false;
  std::string code;
  std::string win_direction;
  std::string draw_time;
  std::vector<RoundDetailResult> results;  // the entries that are objects, in stored order (see ResultEntries)
};

// What the reader keeps of "results". The store's readers take the entries
// that are objects; the texts and images of a stored round show one line per
// entry, an entry that is no object as an empty one, and pick the lines of
// one room by the room each came from.
enum class ResultEntries {
  kObjects,
  kEveryOne,  // an entry that is no object gives an empty result; "source_room" is read
};

// Reads stored details in one pass, without building a document tree (a bill
// reads thousands of rounds of dozens of results). It reads what the tree
// would give: numbers of any JSON form as doubles, a key of the wrong kind as
// absent (0, no text, false), the last of repeated keys, nothing from inside
// other keys' values; text that does not parse, or is no object, gives no
// results and every figure 0.
StoredRoundDetails read_round_details(std::string_view text, ResultEntries entries = ResultEntries::kObjects);

}  // namespace zelk
