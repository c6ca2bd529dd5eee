#pragma once

#include <string>
#include <vector>

#include "game/round_rules.h"
#include "result_image/rendered_image.h"
#include "util/error.h"

namespace zelk {

struct GameRound;
struct RoundResultLine;  // db/round_details.h
class TableImages;       // result_image/table.h

// The settlement picture of one settled round (image kind "roundbill"): the
// issue, the draw line with its odd/even and big/small tags, the settlement
// time, and one row per player and direction with stake, win or loss and
// balance, the draw read as the room reads it (`display`). With neither
// pair shown the draw line carries the odd/even tag alone.
// A plain function over its inputs, safe on any thread; writes its images
// and returns them in order: one while the table fits a canvas, else
// as many as it needs, each with the title, the draw line and the header
// (split_table_rows). Fails with the font's, the folder's or the saving
// error; bad round details are no error (the table is then empty).
// The draw line of that picture, with the tags of the draw as read_draw
// reads it in the room's mode (the settled number where the code does not
// hold three numbers): in sum mode "a + b + c = sum {tags}" for a code of
// three numbers, else "特码开{tags} · {code}"; judged by the first number
// "第一球开{tags} · {code}". The odd/even tag comes with `show_odd_even` or
// when neither pair is shown, the big/small tag with `show_big_small`.
std::string round_bill_subtitle(const GameRound& round, const DrawDisplay& display);

// `lines` are the round's result lines: a settlement's record, or
// stored_result_lines of a stored round, which the second form reads.
[[nodiscard]] Result<std::vector<RenderedImage>> render_round_bill_image(const GameRound& round,
                                                                         const std::vector<RoundResultLine>& lines,
                                                                         const DrawDisplay& display);
[[nodiscard]] Result<std::vector<RenderedImage>> render_round_bill_image(const GameRound& round,
                                                                         const DrawDisplay& display);

// The same images to be drawn one at a time (TableImages::render), for a
// sender that lets each go before the next is drawn: the rows and texts are
// taken from `round` and `lines` now. Fails with the font's error alone.
[[nodiscard]] Result<TableImages> round_bill_images(const GameRound& round, const std::vector<RoundResultLine>& lines,
                                                    const DrawDisplay& display);

}  // namespace zelk
