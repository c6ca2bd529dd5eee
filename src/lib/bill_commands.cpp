/*
 * Runs a room's bill commands against the store: opening a period stamps a new bill start and
 * tells the page, the preview is the store's summary passed through, and the export writes the
 * whole current period as a workbook, shows its folder and answers its path as UTF-8 text.
 */
#include "lib/bill_commands.h"

#include "db/bill.h"
#include "db/database.h"
#include "db/game_state.h"
#include "lib/page_events.h"
#include "platform/open_folder.h"
#include "result_image/bill_workbook.h"
#include "util/utf8_lossy.h"

namespace zelk {

Result<void> open_bill(const App& app, Database& db, std::string room_wxid) {
  auto opened = store::set_bill_start_time(db, room_wxid);
  // The event follows a stored start only; a failure goes back as the store's error unchanged.
  if (opened) emit_data_changed(app);
  return opened;
}

Result<BillSummary> get_bill_preview(Database& db, std::string room_wxid, std::optional<std::int64_t> since_ts,
                                     std::optional<std::int64_t> until_ts) {
  return store::bill_summary(db, room_wxid, since_ts, until_ts);
}

Result<std::string> export_bill_xlsx_only(const App& app, Database& db, std::string room_wxid) {
  auto bill = store::bill_summary(db, room_wxid, std::nullopt, std::nullopt);
  if (!bill) return bill.error();
  // Checked before writing, so a period without rounds leaves no file behind.
  if (bill->rounds.empty()) return Error(kBillHasNoRounds);
  auto written = write_bill_xlsx(*bill);
  if (!written) return Error(written.error().full());
  open_in_explorer(app, *written);
  return ok_text(path_text(*written));
}

void open_in_explorer(const App& app, const std::filesystem::path& file) {
  // A bare root such as "/" has no relative path and would be its own parent, so it shows nothing.
  if (!file.has_relative_path()) return;
  const std::filesystem::path folder = file.parent_path();
  if (folder.empty()) return;
  show_folder(app, folder);
}

std::string path_text(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

}  // namespace zelk
