#pragma once

#include <filesystem>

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
// The file is named "账单_{%Y%m%d_%H%M%S}.xlsx" by the local time; a second
// workbook of the same second gets "_2", "_3", ... before ".xlsx", so no
// bill ever replaces another. The sheet is complete before the folder is
// touched, and the file appears whole or not at all.
//
// Fails with the writer's error for a refused cell, the system's error for
// the folder, and "save {path}" over the cause when the file cannot be
// written. Runs to completion in the caller (blocking) and takes no lock.
[[nodiscard]] Result<std::filesystem::path> write_bill_xlsx(const BillSummary& bill);

// The cause of a workbook the writer could not save, from the writer's
// error code and the errno read right after it gave up: where the writer
// failed in a system call (its "Zip generic error ZIP_ERRNO" and the like)
// the system's reason, of its kind (a full disk is kDiskFull and says so:
// system_error_text); otherwise the writer's own text.
Error workbook_save_error(int writer_code, int saved_errno);

}  // namespace zelk
