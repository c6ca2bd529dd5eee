/*
 * Tests the bill export, in which write_bill_xlsx turns a BillSummary into an .xlsx file in a
 * bills folder under APPDATA. The Sheet helper unzips each result and regex-parses its shared
 * strings and first worksheet into cells keyed by reference, so tests can assert stored values and
 * xf style indices directly. WorkbookTest points APPDATA at a fresh temporary folder, so written
 * files land somewhere isolated. The naming tests call bill_file_name and bill_sheet_name directly
 * and check every sheet name with libxlsxwriter's own validator. The save-error test closes a
 * workbook on /dev/full and maps the result through workbook_save_error.
 */
#include "result_image/bill_workbook.h"

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <cerrno>

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include "db/bill.h"
#include "result_image/png_probe.h"
#include "result_image/zip_entries.h"
#include "support/hostile_names.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// One parsed <c> element. Every field holds a regex capture as text, so an absent attribute or
// value reads as an empty string.
struct Cell {
  std::string style;  // the xf index, "" for none
  std::string type;   // "s" for a shared string, "" for a number
  std::string value;  // the number, or the text itself for a string
};

// The cells of the first sheet by reference ("C6"), strings resolved.
class Sheet {
 public:
  // Shared strings are collected in document order so that a string's position equals the index a
  // type "s" cell stores. Both regexes accept only one attribute order and the plain <si><t> form,
  // so a cell written in any other shape is left out of cells_.
  explicit Sheet(const fs::path& xlsx) {
    entries_ = testing::zip_entries(testing::read_bytes(xlsx));
    std::vector<std::string> strings;
    // operator[] on a missing entry inserts an empty string, so a workbook without shared strings
    // yields an empty list instead of throwing.
    const std::string& sst = entries_["xl/sharedStrings.xml"];
    const std::regex si(R"re(<si><t(?: xml:space="preserve")?>([^<]*)</t></si>)re");
    for (auto it = std::sregex_iterator(sst.begin(), sst.end(), si); it != std::sregex_iterator(); ++it) {
      strings.push_back((*it)[1]);
    }
    const std::string& xml = entries_["xl/worksheets/sheet1.xml"];
    const std::regex c(R"re(<c r="([A-Z]+[0-9]+)"(?: s="([0-9]+)")?(?: t="([a-z]+)")?>(?:<v>([^<]*)</v>)?</c>)re");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), c); it != std::sregex_iterator(); ++it) {
      Cell cell{(*it)[2], (*it)[3], (*it)[4]};
      // A shared-string cell stores an index, so <v>2</v> becomes the third collected string;
      // strings.at throws if the index is past the list.
      if (cell.type == "s") cell.value = strings.at(std::stoul(cell.value));
      cells_[(*it)[1]] = cell;
    }
  }
  const std::map<std::string, Cell>& cells() const { return cells_; }
  bool has(const std::string& ref) const { return cells_.count(ref) != 0; }
  const Cell& at(const std::string& ref) const { return cells_.at(ref); }
  // This is non-const because operator[] inserts an empty entry for an unknown name, which is then
  // returned as "".
  std::string entry(const std::string& name) { return entries_[name]; }

 private:
  std::map<std::string, std::string> entries_;
  std::map<std::string, Cell> cells_;
};

// The arguments follow the order of the data columns: name in B, then delta, bet, rake and balance
// in C to F.
BillPlayer player(const std::string& name, double delta, double bet, double rake, double balance) {
  BillPlayer p;
  p.player_name = name;
  p.total_delta = delta;
  p.total_bet = bet;
  p.total_rake = rake;
  p.balance = balance;
  return p;
}

class WorkbookTest : public ::testing::Test {
 protected:
  fs::path bills() const { return dir.path() / "vond_assistant" / "data" / "bills"; }

  testing::TempDir dir;
  // This member comes after dir because its initializer reads dir.path(), and members are
  // constructed in declaration order.
  testing::ScopedEnv appdata{"APPDATA", dir.path().string()};
};

// Three players fill rows 2 to 4 and row 5 stays empty. Six summary rows follow in rows 6 to 11,
// each with its label in A and its value in C.
TEST_F(WorkbookTest, PlayersThenAnEmptyRowThenTheSummaryInColumnC) {
  BillSummary bill;
  bill.players = {player("  lead", 30, 200, 1.5, 0.005), player("\U0001F600emoji", 0, 100, 0, -12.5),
                  player("abcdefghijklmnopqrst", -30, 50, 0, 7)};
  bill.total_rake = 1.5;
  bill.total_delta = 0;
  bill.total_bet = 350;
  bill.total_hedge_rake = 2.25;
  auto path = write_bill_xlsx(bill);
  ASSERT_TRUE(path) << path.error().full();
  EXPECT_EQ(path->parent_path(), bills());
  // A bill with no room and no rounds has only the prefix and the stamp: 8 digits, an underscore,
  // then 6 digits.
  EXPECT_TRUE(std::regex_match(path->filename().string(), std::regex(R"(账单_\d{8}_\d{6}\.xlsx)"))) << path->filename();

  Sheet sheet(*path);
  const std::vector<std::string> titles = {"序号", "昵称", "总输赢", "总流水", "总抽水", "余额"};
  const std::string header_style = sheet.at("A1").style;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const std::string ref = std::string(1, static_cast<char>('A' + i)) + "1";
    EXPECT_EQ(sheet.at(ref).value, titles[i]);
    EXPECT_EQ(sheet.at(ref).style, header_style) << ref;
  }
  EXPECT_EQ(sheet.at("A2").value, "1");
  EXPECT_EQ(sheet.at("A2").style, "");
  // The leading spaces survive because the shared-string regex also accepts the
  // xml:space="preserve" form of <t>.
  EXPECT_EQ(sheet.at("B2").value, "  lead");  // unchanged
  EXPECT_EQ(sheet.at("B3").value, "\U0001F600emoji");
  EXPECT_EQ(sheet.at("B4").value, "abcdefghijklmnopqrst");
  EXPECT_EQ(sheet.at("F2").value, "0.005");  // full value; "0.00" only shows it
  EXPECT_EQ(sheet.at("F3").value, "-12.5");
  const std::string money = sheet.at("C2").style;
  EXPECT_NE(money, "");
  EXPECT_NE(money, header_style);
  // Together these references reach every money column, C to F, across all three player rows.
  for (const char* ref : {"C2", "D3", "E4", "F4"}) EXPECT_EQ(sheet.at(ref).style, money) << ref;

  for (char col = 'A'; col <= 'F'; ++col) EXPECT_FALSE(sheet.has(std::string(1, col) + "5"));
  // The values come from the totals set above: 1.5, 0, 1.5, 0, 350 and 2.25.
  const std::vector<std::pair<std::string, std::string>> summary = {{"玩家贡献水", "1.5"}, {"庄家总抽水", "0"},
                                                                    {"群利", "1.5"},       {"群输赢", "0"},
                                                                    {"群流水", "350"},     {"群对冲水钱", "2.25"}};
  for (std::size_t j = 0; j < summary.size(); ++j) {
    const std::string row = std::to_string(6 + j);
    EXPECT_EQ(sheet.at("A" + row).value, summary[j].first);
    EXPECT_EQ(sheet.at("A" + row).style, "");
    EXPECT_EQ(sheet.at("C" + row).value, summary[j].second) << row;
    EXPECT_EQ(sheet.at("C" + row).style, money);
    for (const char* col : {"B", "D", "E", "F"}) EXPECT_FALSE(sheet.has(col + row)) << col << row;
  }
  // The count is 6 header cells, plus 3 players times 6 columns, plus 6 summary rows times 2 cells
  // (A and C), for 36 in all, so no stray cell exists anywhere on the sheet.
  EXPECT_EQ(sheet.cells().size(), 6u + 3 * 6 + 6 * 2);

  // The formats: header bold white on a solid navy fill; money "0.00" and nothing else.
  const std::string styles = sheet.entry("xl/styles.xml");
  EXPECT_NE(styles.find("<b/>"), std::string::npos);
  EXPECT_NE(styles.find(R"(<color rgb="FFFFFFFF"/>)"), std::string::npos);
  EXPECT_NE(styles.find(R"(<patternFill patternType="solid"><fgColor rgb="FF122346"/>)"), std::string::npos);
  // 164 is the first id available to custom number formats in OOXML, so "0.00" is the only custom
  // format in the file.
  EXPECT_NE(styles.find(R"(<numFmt numFmtId="164" formatCode="0.00"/>)"), std::string::npos) << styles;
  EXPECT_NE(styles.find(R"(<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)"),
            std::string::npos);
}

// With no players, row 2 becomes the empty row and the six summary rows move up to rows 3 to 8. A
// default summary shows 0 for the last of them.
TEST_F(WorkbookTest, NoPlayersPutsTheSummaryInRowsThreeToEight) {
  Sheet sheet(write_bill_xlsx(BillSummary{}).value());
  EXPECT_EQ(sheet.at("A1").value, "序号");
  EXPECT_FALSE(sheet.has("A2"));
  EXPECT_EQ(sheet.at("A3").value, "玩家贡献水");
  EXPECT_EQ(sheet.at("A8").value, "群对冲水钱");
  EXPECT_EQ(sheet.at("C8").value, "0");
}

// Only the room name, the wxid and the round issue numbers are set; every other BillSummary field
// keeps its default.
BillSummary bill_of(std::string room_name, std::string room_wxid, std::vector<std::int64_t> issues) {
  BillSummary bill;
  bill.room_name = std::move(room_name);
  bill.room_wxid = std::move(room_wxid);
  for (const std::int64_t issue : issues) {
    BillRound& round = bill.rounds.emplace_back();
    round.issue = issue;
  }
  return bill;
}

// Two rooms' bills closed at the same moment are two files, each named, and
// its sheet titled, after its room and its period.
TEST_F(WorkbookTest, TheFileAndItsSheetNameTheRoomAndThePeriod) {
  // The issues are out of order, and the period still spans the smallest to the largest: 9985600
  // to 9985612.
  auto dragon = write_bill_xlsx(bill_of("龙虎群", "R:g1", {9985612, 9985600, 9985605}));
  // An empty room name falls back to the wxid. The file name keeps its colon, while the sheet name
  // turns it into "_" (see the check on the tiger sheet).
  auto tiger = write_bill_xlsx(bill_of("", "R:g2", {9985601}));
  ASSERT_TRUE(dragon && tiger);
  EXPECT_TRUE(std::regex_match(dragon->filename().string(), std::regex(R"(账单_龙虎群_第9985600-9985612期_\d{8}_\d{6}\.xlsx)")))
      << dragon->filename();
  EXPECT_TRUE(std::regex_match(tiger->filename().string(), std::regex(R"(账单_R:g2_第9985601期_\d{8}_\d{6}\.xlsx)")))
      << tiger->filename();
  const std::regex sheet_names(R"re(<sheet name="([^"]*)")re");
  std::smatch found;
  const std::string dragon_book = Sheet(*dragon).entry("xl/workbook.xml");
  ASSERT_TRUE(std::regex_search(dragon_book, found, sheet_names));
  EXPECT_EQ(found[1], "龙虎群 第9985600-9985612期");
  EXPECT_EQ(Sheet(*dragon).at("A1").value, "序号") << "the layout stays";
  const std::string tiger_book = Sheet(*tiger).entry("xl/workbook.xml");
  ASSERT_TRUE(std::regex_search(tiger_book, found, sheet_names));
  EXPECT_EQ(found[1], "R_g2 第9985601期");
}

// These checks use a fixed stamp and sequence 1. In the cases, "/" and "\" become "_", control
// characters and zero-width or bidi marks vanish, and a newline becomes a space. Sheet names alone
// turn []:*?' into "_". Room plus period is cut to 31 characters: 13 n's plus the 18 of "
// 第9985600-9985612期" makes 31. Six emoji take 12 UTF-16 units, and a seventh would make 32, so it
// is dropped whole. In the int64 case the room drops out and the period itself is cut to 31.
TEST(BillNames, AreWithinTheRulesOfFileNamesAndOfSheetNames) {
  const std::string stamp = "20261216_081738";
  const std::string long_name(40, 'n');
  const std::string emoji = "\U0001F600";
  std::string emojis;
  for (int i = 0; i < 20; ++i) emojis += emoji;
  struct Case {
    BillSummary bill;
    std::string file;
    std::string sheet;
  };
  const Case cases[] = {
      {bill_of(" 群/a\\b\x01" "c\x7f ", "R:g1", {5}), "账单_群_a_bc_第5期_" + stamp + ".xlsx", "群_a_bc 第5期"},
      // A group's name on one line, without controls or invisible characters.
      {bill_of("假\n群\u202E名\u200B字\u2066", "R:g1", {5}), "账单_假 群名字_第5期_" + stamp + ".xlsx", "假 群名字 第5期"},
      {bill_of("\u200B\u200D", "R:g1", {5}), "账单_R:g1_第5期_" + stamp + ".xlsx", "R_g1 第5期"},
      {bill_of("", "R:demo-g1", {3, 1, 2}), "账单_R:demo-g1_第1-3期_" + stamp + ".xlsx", "R_demo-g1 第1-3期"},
      {bill_of("[x]:*?", "R:g1", {7}), "账单_[x]:*?_第7期_" + stamp + ".xlsx", "_x____ 第7期"},
      // The period keeps its place; the room gives way.
      {bill_of(long_name, "R:g1", {9985600, 9985612}),
       "账单_" + long_name.substr(0, kBillNameRoomChars) + "_第9985600-9985612期_" + stamp + ".xlsx",
       long_name.substr(0, 13) + " 第9985600-9985612期"},
      // Counted as Excel counts: an emoji is two units, and never split.
      {bill_of(emojis, "R:g1", {9985600, 9985612}), "账单_" + emojis + "_第9985600-9985612期_" + stamp + ".xlsx",
       emojis.substr(0, 6 * emoji.size()) + " 第9985600-9985612期"},
      {bill_of("'quoted'", "R:g1", {}), "账单_'quoted'_" + stamp + ".xlsx", "_quoted_"},
      {bill_of("", "", {}), "账单_" + stamp + ".xlsx", ""},
      {bill_of("g", "R:g1", {-9223372036854775807, 9223372036854775807}),
       "账单_g_第-9223372036854775807-9223372036854775807期_" + stamp + ".xlsx",
       "第-9223372036854775807-922337203"},
  };
  // This workbook is only the handle that workbook_validate_sheet_name needs. It is freed without
  // workbook_close, so nothing is written.
  lxw_workbook* book = workbook_new("/dev/null");
  ASSERT_NE(book, nullptr);
  for (const Case& c : cases) {
    EXPECT_EQ(bill_file_name(c.bill, stamp, 1), c.file);
    EXPECT_EQ(bill_sheet_name(c.bill), c.sheet);
    // The all-empty bill expects an empty sheet name, so only non-empty expected names are
    // validated.
    if (!c.sheet.empty()) {
      EXPECT_EQ(workbook_validate_sheet_name(book, c.sheet.c_str()), LXW_NO_ERROR) << c.sheet;
    }
  }
  // Every hostile name must give a one-line file name and sheet name, with no forbidden
  // characters, and the sheet name must pass the writer's validator.
  for (const std::string& name : testing::hostile_names()) {
    const BillSummary bill = bill_of(name, "R:g1", {5});
    for (const std::string& shown : {bill_file_name(bill, stamp, 1), bill_sheet_name(bill)}) {
      EXPECT_EQ(testing::line_count(shown), 1u) << shown;
      EXPECT_EQ(testing::forbidden_characters_in(shown), "") << shown;
    }
    EXPECT_EQ(workbook_validate_sheet_name(book, bill_sheet_name(bill).c_str()), LXW_NO_ERROR) << name;
  }
  lxw_workbook_free(book);
  // A sequence above 1 adds "_3" before the extension; sequence 1 adds nothing.
  EXPECT_EQ(bill_file_name(bill_of("g", "R:g1", {5}), stamp, 3), "账单_g_第5期_" + stamp + "_3.xlsx");
}

// C7 holds the fifth summary row, which in a bill with no players (summary in rows 3 to 8) is the
// total bet. This lets the test tell the two files apart.
TEST_F(WorkbookTest, TwoBillsOfOneSecondKeepBothFiles) {
  BillSummary first;
  first.total_bet = 1;
  BillSummary second;
  second.total_bet = 2;
  auto a = write_bill_xlsx(first);
  auto b = write_bill_xlsx(second);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(Sheet(*a).at("C7").value, "1");
  EXPECT_EQ(Sheet(*b).at("C7").value, "2");
  // Nothing but the two bills is left in the folder.
  std::size_t files = 0;
  // Counting regular files also shows that no temporary or partial file was left beside the bills.
  for (const auto& e : fs::directory_iterator(bills())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);
}

// Excel holds 32,767 characters (UTF-16 units) in a cell and the writer
// refuses more, which would lose the whole bill: a longer name is cut to
// what fits, never splitting a character, and the rest of the bill stands.
TEST_F(WorkbookTest, ANamePastACellsLimitIsCutToIt) {
  // 33000 x's are cut to 32767. 20000 emoji (40000 units) keep 16383 emoji, which is 32766 units,
  // because a 16384th would make 32768.
  std::string emoji;
  for (int i = 0; i < 20000; ++i) emoji += "\U0001F600";  // 40,000 units
  BillSummary bill;
  bill.players = {player(std::string(33000, 'x'), 0, 0, 0, 0), player(emoji, 0, 0, 0, 0),
                  player("张三", 1, 2, 0, 3)};
  auto path = write_bill_xlsx(bill);
  ASSERT_TRUE(path) << path.error().full();
  // Read without the regular expressions of Sheet, which recurse per character.
  const std::string sst = testing::zip_entries(testing::read_bytes(*path))["xl/sharedStrings.xml"];
  std::string kept_emoji;
  for (int i = 0; i < 16383; ++i) kept_emoji += "\U0001F600";
  EXPECT_NE(sst.find("<t>" + std::string(32767, 'x') + "</t>"), std::string::npos);
  EXPECT_NE(sst.find("<t>" + kept_emoji + "</t>"), std::string::npos);
  EXPECT_NE(sst.find("<t>张三</t>"), std::string::npos);
}

// A plain file named "data" blocks creating the bills folder. The error text names the bills path,
// and cause() carries the system's reason.
TEST_F(WorkbookTest, AFolderThatCannotBeMadeIsNamedInTheError) {
  fs::create_directories(bills().parent_path().parent_path());
  std::ofstream(bills().parent_path()) << "a file where the data folder should be";
  auto path = write_bill_xlsx(BillSummary{});
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().to_string(), "create folder " + bills().string());
  EXPECT_NE(path.error().cause(), nullptr) << "the system's reason follows";
}

// The writer gives up on a full disk with "Zip generic error ZIP_ERRNO";
// what the operator reads is that the disk is full, and the failure is of
// that kind. /dev/full is a disk that is always full.
TEST(WorkbookSaveError, AFullDiskSaysSoInsteadOfTheZipError) {
  lxw_workbook* book = workbook_new("/dev/full");
  ASSERT_NE(book, nullptr);
  ASSERT_NE(workbook_add_worksheet(book, nullptr), nullptr);
  // errno is cleared first so that any value seen afterwards was set during workbook_close.
  errno = 0;
  const lxw_error closed = workbook_close(book);
  // errno is copied at once, since later calls may overwrite it.
  const int saved_errno = errno;
  ASSERT_NE(closed, LXW_NO_ERROR);
  ASSERT_EQ(saved_errno, ENOSPC) << lxw_strerror(closed);

  const Error why = workbook_save_error(closed, saved_errno);
  EXPECT_EQ(why.kind(), ErrorKind::kDiskFull);
  EXPECT_EQ(why.to_string(), "磁盘已满（No space left on device）");

  // A failure of the writer's own keeps its text, whatever errno says.
  const Error refused = workbook_save_error(LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED, ENOSPC);
  EXPECT_EQ(refused.to_string(), lxw_strerror(LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED));
  EXPECT_EQ(refused.kind(), ErrorKind::kOther);
  EXPECT_EQ(workbook_save_error(LXW_ERROR_ZIP_FILE_OPERATION, 0).to_string(),
            lxw_strerror(LXW_ERROR_ZIP_FILE_OPERATION))
      << "no system reason left behind: the writer's words";
}

}  // namespace
}  // namespace zelk
