#pragma once

#include <cstdint>
#include <vector>

#include "game/round_rules.h"
#include "result_image/bet_list.h"
#include "result_image/rendered_image.h"
#include "util/error.h"

namespace zelk {

struct BillSummary;
class TableImages;  // result_image/table.h

// The two table images of the bills. Plain functions over their inputs, safe
// on any thread; each writes its images and returns them in order
// (at least one): one image while the table fits a canvas (kMaxCanvasSide),
// else as many as it needs (split_table_rows), each with the title and the
// header, the rows numbered on from one image to the next, the closing rows
// on the last one.
// Fail with the font's, the folder's or the saving error (no file is left
// for a failed font load); empty inputs give notice rows, not errors.

// The bill of one room for a period (image kind "bill"): one row per player
// with win or loss, stake, rake and balance, then the room's six summary
// rows, titled by the room's play kind. Names are cut to 7 characters.
[[nodiscard]] Result<std::vector<RenderedImage>> render_bill_image(const BillSummary& summary, PlayKind kind);

// The bets of one issue at the lock (image kind "betlist"): one row per
// entry and a band with the direction totals (the odd/even line when its
// totals are above zero, the big/small line likewise, the odd/even line
// alone when neither is).
[[nodiscard]] Result<std::vector<RenderedImage>> render_bet_list_image(
    std::int64_t issue, const std::vector<BetListEntry>& entries, double odd_total, double even_total,
    double small_total, double big_total);
// The same images to be drawn one at a time (TableImages::render), for a
// sender that lets each go before the next is drawn; the table keeps
// `entries`. Fails with the font's error alone.
[[nodiscard]] Result<TableImages> bet_list_images(std::int64_t issue, std::vector<BetListEntry> entries,
                                                  double odd_total, double even_total, double small_total,
                                                  double big_total);

}  // namespace zelk
