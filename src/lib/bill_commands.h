#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "db/bill.h"
#include "util/error.h"

namespace zelk {

class App;
class Database;

// The bill of a game room: opening a new period, the preview and the
// workbook export. Immediate command bodies (see command_kit.h). A store
// failure answers its error's own message and sends no event.

// Answered by a close or an export of a bill that holds no settled round.
inline constexpr const char* kBillHasNoRounds = "本账单还没有已结算的场次";

// Starts the room's next bill period now and sends "data:changed". A room
// without a game configuration stays without one; that is no failure. The
// body of both open_bill and clear_bill.
[[nodiscard]] Result<void> open_bill(const App& app, Database& db, std::string room_wxid);

// The bill from `since_ts` (absent: the room's bill start) up to, not
// including, `until_ts` (absent: no end), as the store computes it.
[[nodiscard]] Result<BillSummary> get_bill_preview(Database& db, std::string room_wxid,
                                                   std::optional<std::int64_t> since_ts,
                                                   std::optional<std::int64_t> until_ts);

// Writes the current bill period as a workbook, shows its folder and
// answers its path. The period stays open. A bill without rounds answers
// kBillHasNoRounds and writes nothing; a writer failure answers the error
// with its causes.
[[nodiscard]] Result<std::string> export_bill_xlsx_only(const App& app, Database& db, std::string room_wxid);

// Shows the folder that holds `file` (see show_folder); nothing when the
// path has no parent folder (empty, a bare root or a bare name). Never fails.
void open_in_explorer(const App& app, const std::filesystem::path& file);

// A path as the page gets it: any byte run that is not UTF-8 becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace zelk
