#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zelk {

// The round details stored in `game_rounds.detail_json` are read back by the
// bill, the bet records, the correction, the archive backfill and the round
// cards, and compared as text by nobody but tests; still, the stored text is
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

// Pieces of the same text form for a writer that appends the details member by
// member instead of building a JSON value first (the settlement, whose
// details list every bet): a text as a JSON string, and a double as above.
void append_detail_text(std::string& out, std::string_view text);
void append_detail_number(std::string& out, double value);

}  // namespace zelk
