#pragma once

#include <string>
#include <vector>

#include "result_image/rendered_image.h"
#include "util/error.h"

namespace zelk {

struct GameRound;
struct RoundResultLine;  // db/round_details.h
class TableImages;       // result_image/table.h

// The settlement picture of one settled round (image kind "roundbill"): the
// issue, the draw line with its odd/even and big/small tags, the settlement
// time, and one row per player and direction with stake, win or loss and
// balance. With neither flag the draw line carries the odd/even tag alone.
// A plain function over its inputs, safe on any thread; writes its images
// and returns them in order: one while the table fits a canvas, else
// as many as it needs, each with the title, the draw line and the header
// (split_table_rows). Fails with the font's, the folder's or the saving
// error; bad round details are no error (the table is then empty).
// The draw line of that picture: for a code of three numbers (three_numbers)
// "a + b + c = sum" and the tags of the sum against the sum threshold, else
// "第一球开{tags} · {code}" with the tags of the settled number against the
// first-number threshold. The odd/even tag comes with `show_odd_even` or
// when neither flag is set, the big/small tag with `show_big_small`.
std::string round_bill_subtitle(const GameRound& round, bool show_odd_even, bool show_big_small);

// `lines` are the round's result lines: a settlement's record, or
// stored_result_lines of a stored round, which the second form reads.
[[nodiscard]] Result<std::vector<RenderedImage>> render_round_bill_image(const GameRound& round,
                                                                         const std::vector<RoundResultLine>& lines,
                                                                         bool show_odd_even, bool show_big_small);
[[nodiscard]] Result<std::vector<RenderedImage>> render_round_bill_image(const GameRound& round, bool show_odd_even,
                                                                         bool show_big_small);

// The same images to be drawn one at a time (TableImages::render), for a
// sender that lets each go before the next is drawn: the rows and texts are
// taken from `round` and `lines` now. Fails with the font's error alone.
[[nodiscard]] Result<TableImages> round_bill_images(const GameRound& round, const std::vector<RoundResultLine>& lines,
                                                    bool show_odd_even, bool show_big_small);

}  // namespace zelk
