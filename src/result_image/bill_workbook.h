#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zelk {

struct BillSummary;

// Writes the bill of one room for one period as an xlsx workbook in
// data/bills (created when missing) and returns the file's full path. One
// sheet: the header row (序号, 昵称, 总输赢, 总流水, 总抽水, 余额) bold white on
// navy; one row per player (his position, his name unchanged, then his four
// figures as numbers shown "0.00"); an empty row; then the six summary rows
// with the label in column A and the value in column C.
//
// The file (bill_file_name) and its one sheet (bill_sheet_name) are named
// after the room and the period, so that two rooms' bills are told apart;
// a second workbook of the same name gets "_2", "_3", ... before ".xlsx",
// so no bill ever replaces another. The sheet is complete before the folder
// is touched, and the file appears whole or not at all.
//
// Fails with the writer's error for a refused cell, the system's error for
// the folder, and "save {path}" over the cause when the file cannot be
// written. Runs to completion in the caller (blocking) and takes no lock.
[[nodiscard]] Result<std::filesystem::path> write_bill_xlsx(const BillSummary& bill);

// The name of the workbook of `bill`, written at `stamp` (the local time,
// "%Y%m%d_%H%M%S"), as the `copy`-th of that name (1 for the first):
// "账单_{room}_第{first}-{last}期_{stamp}.xlsx" ("第{issue}期" for a bill of
// one issue), "_{copy}" before ".xlsx" from the second copy on. The room is
// its name, or its id when it has none, cut to kBillNameRoomChars code
// points, with path separators and control characters made "_"; a part
// the bill has not (no room, no round) is left out with its "_".
std::string bill_file_name(const BillSummary& bill, std::string_view stamp, int copy);
// The name of the bill's sheet: "{room} 第{first}-{last}期" within Excel's
// rules: at most 31 UTF-16 units (the room is cut to make room for the
// period), none of []:*?/\ or a control character (each made "_"), no
// apostrophe at either end. Empty when the bill has neither room nor round:
// the writer's default name then stands.
std::string bill_sheet_name(const BillSummary& bill);

// The longest room name a workbook's file name carries, in code points.
inline constexpr std::size_t kBillNameRoomChars = 24;

// The cause of a workbook the writer could not save, from the writer's
// error code and the errno read right after it gave up: where the writer
// failed in a system call (its "Zip generic error ZIP_ERRNO" and the like)
// the system's reason, of its kind (a full disk is kDiskFull and says so:
// system_error_text); otherwise the writer's own text.
Error workbook_save_error(int writer_code, int saved_errno);

}  // namespace zelk
