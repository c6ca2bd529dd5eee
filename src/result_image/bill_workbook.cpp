#include "result_image/bill_workbook.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include "db/bill.h"
#include "util/private_files.h"
#include "util/text.h"
#include "result_image/image_files.h"

namespace zelk {

namespace fs = std::filesystem;

namespace {

constexpr lxw_color_t kHeaderText = 0xFFFFFF;
constexpr lxw_color_t kHeaderFill = 0x122346;
// Enough tries for any burst of bills in one second.
constexpr int kMaxNameTries = 1000;

std::atomic<unsigned> temp_counter{0};

// The most characters a cell holds: Excel counts them in UTF-16 units, and
// the writer refuses a longer text, which would fail the whole workbook.
constexpr std::size_t kMaxCellUnits = 32767;

// Owns the workbook until it is closed (which frees it) or given up.
class Workbook {
 public:
  explicit Workbook(const fs::path& path) : book_(workbook_new(path.c_str())) {}
  ~Workbook() {
    if (book_ != nullptr) lxw_workbook_free(book_);
  }
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  lxw_workbook* get() const { return book_; }
  // Writes the file; the workbook is gone afterwards either way.
  lxw_error close() {
    lxw_workbook* book = book_;
    book_ = nullptr;
    return workbook_close(book);
  }

 private:
  lxw_workbook* book_;
};

Error writer_error(lxw_error error) { return Error(lxw_strerror(error)); }

// The writer's failures that come of a failed system call (a file it could
// not make, write or read back), whose errno it leaves behind.
bool failed_in_system(lxw_error error) {
  switch (error) {
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
      return true;
    default:
      return false;
  }
}

std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32] = "";
  if (localtime_r(&now, &local) != nullptr) std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
  return text;
}

// The room a bill's names carry: its name, else its id, as shown_name shows
// it (no line break, no invisible or bidirectional control).
std::string bill_room(const BillSummary& bill) { return shown_name(bill.room_name, bill.room_wxid); }

// The period a bill's names carry: the issues of its rounds; "" for none.
std::string bill_period(const BillSummary& bill) {
  if (bill.rounds.empty()) return {};
  const auto [first, last] = std::minmax_element(bill.rounds.begin(), bill.rounds.end(),
                                                 [](const BillRound& a, const BillRound& b) { return a.issue < b.issue; });
  if (first->issue == last->issue) return fmt::format("第{}期", first->issue);
  return fmt::format("第{}-{}期", first->issue, last->issue);
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

// `text` as valid UTF-8 with every code point that `refused` names made "_".
template <class Refused>
std::string replaced(std::string_view text, Refused refused) {
  std::string out;
  for_each_code_point(valid_utf8(text), [&](const CodePoint& cp) {
    if (refused(cp.value)) {
      out += '_';
    } else {
      out.append(cp.bytes);
    }
  });
  return out;
}

// UTF-16 units of a code point: what Excel counts a sheet name's length in.
std::size_t utf16_units(char32_t c) { return c > 0xffff ? 2 : 1; }

// The longest head of `text` (valid UTF-8) within `max_units` UTF-16 units.
std::string cut_utf16(std::string_view text, std::size_t max_units) {
  std::string out;
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const CodePoint cp = code_point_at(text, pos);
    units += utf16_units(cp.value);
    if (units > max_units) break;
    out.append(cp.bytes);
    pos += cp.bytes.size();
  }
  return out;
}

// `value` as valid UTF-8, cut to the characters that fit one cell.
std::string cell_text(std::string_view value) { return cut_utf16(valid_utf8(value), kMaxCellUnits); }

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for_each_code_point(text, [&](const CodePoint& cp) { units += utf16_units(cp.value); });
  return units;
}

// Puts the finished file under the first free name of its second without
// ever replacing a file: a hard link fails when the name is taken.
Result<fs::path> publish(const fs::path& temp, const fs::path& folder, const BillSummary& bill,
                         const std::string& stamp) {
  for (int n = 1; n <= kMaxNameTries; ++n) {
    const fs::path name = folder / bill_file_name(bill, stamp, n);
    if (::link(temp.c_str(), name.c_str()) == 0) {
      std::error_code ignored;
      fs::remove(temp, ignored);  // the bill is in place; a stray temporary name harms nothing
      return ok_path(name);
    }
    if (errno == EEXIST) continue;
    // A file system without hard links: check, then rename.
    std::error_code ec;
    if (fs::exists(name, ec)) continue;
    fs::rename(temp, name, ec);
    if (ec) return Error(fmt::format("save {}", name.string()), Error(ec.message()));
    return ok_path(name);
  }
  return Error(fmt::format("save {}", (folder / bill_file_name(bill, stamp, 1)).string()),
               Error("同一秒内的账单太多"));
}

}  // namespace

std::string bill_file_name(const BillSummary& bill, std::string_view stamp, int copy) {
  const std::string room = replaced(cut_chars(valid_utf8(bill_room(bill)), kBillNameRoomChars),
                                    [](char32_t c) { return is_control(c) || c == U'/' || c == U'\\'; });
  const std::string period = bill_period(bill);
  std::string name = "账单";
  for (const std::string_view part : {std::string_view(room), std::string_view(period), stamp}) {
    if (!part.empty()) name.append("_").append(part);
  }
  if (copy > 1) name += fmt::format("_{}", copy);
  return name + ".xlsx";
}

std::string bill_sheet_name(const BillSummary& bill) {
  constexpr std::size_t kMaxUnits = 31;
  const std::string period = bill_period(bill);
  const std::string room = replaced(bill_room(bill), [](char32_t c) {
    return is_control(c) || std::u32string_view(U"[]:*?/\\").find(c) != std::u32string_view::npos;
  });
  std::string name = period;
  const std::size_t taken = period.empty() ? 0 : utf16_length(period) + 1;  // the period and its blank
  if (!room.empty() && taken < kMaxUnits) {
    name = cut_utf16(room, kMaxUnits - taken);
    if (!period.empty()) name += " " + period;
  }
  name = cut_utf16(name, kMaxUnits);
  if (name.starts_with('\'')) name.front() = '_';
  if (name.ends_with('\'')) name.back() = '_';
  return name;
}

Error workbook_save_error(int writer_code, int saved_errno) {
  const auto error = static_cast<lxw_error>(writer_code);
  if (saved_errno != 0 && failed_in_system(error)) return system_error_text(saved_errno);
  return writer_error(error);
}

Result<fs::path> write_bill_xlsx(const BillSummary& bill) {
  const fs::path folder = program_base_dir_or_cwd() / "data" / "bills";
  const fs::path temp =
      folder / fmt::format(".账单-{}-{}.xlsx.part", static_cast<long>(::getpid()), temp_counter.fetch_add(1));
  Workbook book(temp);
  if (book.get() == nullptr) return Error("创建工作簿失败");
  const std::string sheet_name = bill_sheet_name(bill);
  lxw_worksheet* sheet = workbook_add_worksheet(book.get(), sheet_name.empty() ? nullptr : sheet_name.c_str());
  lxw_format* header = workbook_add_format(book.get());
  format_set_bold(header);
  format_set_font_color(header, kHeaderText);
  format_set_pattern(header, LXW_PATTERN_SOLID);
  format_set_bg_color(header, kHeaderFill);
  lxw_format* money = workbook_add_format(book.get());
  format_set_num_format(money, "0.00");
  if (sheet == nullptr || header == nullptr || money == nullptr) return Error("创建工作簿失败");

  lxw_error error = LXW_NO_ERROR;
  const auto text = [&](lxw_row_t row, lxw_col_t col, std::string_view value, lxw_format* format) {
    if (error == LXW_NO_ERROR) error = worksheet_write_string(sheet, row, col, cell_text(value).c_str(), format);
  };
  const auto number = [&](lxw_row_t row, lxw_col_t col, double value, lxw_format* format) {
    if (error == LXW_NO_ERROR) error = worksheet_write_number(sheet, row, col, value, format);
  };

  const char* titles[] = {"序号", "昵称", "总输赢", "总流水", "总抽水", "余额"};
  for (lxw_col_t col = 0; col < std::size(titles); ++col) text(0, col, titles[col], header);
  lxw_row_t row = 1;
  for (const BillPlayer& player : bill.players) {
    number(row, 0, static_cast<double>(row), nullptr);
    text(row, 1, player.player_name, nullptr);
    number(row, 2, player.total_delta, money);
    number(row, 3, player.total_bet, money);
    number(row, 4, player.total_rake, money);
    number(row, 5, player.balance, money);
    ++row;
  }
  ++row;  // one empty row before the summary
  const std::pair<const char*, double> summary[] = {
      {"玩家贡献水", bill.total_rake}, {"庄家总抽水", 0.0},        {"群利", bill.total_rake},
      {"群输赢", bill.total_delta},    {"群流水", bill.total_bet}, {"群对冲水钱", bill.total_hedge_rake}};
  for (const auto& [label, value] : summary) {
    text(row, 0, label, nullptr);
    number(row, 2, value, money);  // under 总输赢
    ++row;
  }
  if (error != LXW_NO_ERROR) return writer_error(error);

  if (auto made = make_private_folder(folder); !made) return std::move(made).error();
  const std::string stamp = local_stamp();
  const auto save_failed = [&](Error why) {
    return Error(fmt::format("save {}", (folder / bill_file_name(bill, stamp, 1)).string()), std::move(why));
  };
  std::error_code ec;
  // The writer opens its file with the umask's mode; one made here first
  // keeps its own mode when the writer truncates it.
  if (const int fd = open_private_file(temp, O_WRONLY | O_CREAT | O_EXCL); fd >= 0) {
    ::close(fd);
  } else {
    return save_failed(system_error_text(errno));
  }
  errno = 0;
  const lxw_error closed = book.close();
  if (closed != LXW_NO_ERROR) {
    const int saved_errno = errno;  // before the removal below can change it
    fs::remove(temp, ec);           // a half-written temporary is worthless
    return save_failed(workbook_save_error(closed, saved_errno));
  }
  keep_file_private(temp);
  auto published = publish(temp, folder, bill, stamp);
  if (!published) fs::remove(temp, ec);
  return published;
}

}  // namespace zelk
