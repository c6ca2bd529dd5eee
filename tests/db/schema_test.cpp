/*
 * Checks that the raw log, win archive, score record and score archive tables declare exactly the
 * columns that their row descriptions name, in order and with the matching SQL type. It also
 * checks that a score record inserted into game_score_records can be read back whole from
 * game_score_archive.
 */
#include "db/schema.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/db_fixture.h"
#include "db/raw_log.h"
#include "db/rounds.h"
#include "db/score_records.h"

namespace zelk {
namespace {

using testing::DbTest;

// A column as the schema declares it: its name and its declared type.
struct StoredColumn {
  std::string name;
  std::string type;

  friend bool operator==(const StoredColumn&, const StoredColumn&) = default;
};

// Lets gtest print a column as its name and type when a comparison fails.
void PrintTo(const StoredColumn& c, std::ostream* os) { *os << c.name << " " << c.type; }

std::vector<StoredColumn> stored_columns(Database& db, const std::string& table) {
  auto columns = db.with_lock([&](Locked& l) -> Result<std::vector<StoredColumn>> {
    auto q = l.fresh("SELECT name, type FROM pragma_table_info(?1) ORDER BY cid");
    q.bind(1, table);
    std::vector<StoredColumn> out;
    while (q.executeStep()) out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString()});
    return out;
  });
  EXPECT_TRUE(columns) << columns.error().full();
  return columns ? *columns : std::vector<StoredColumn>{};
}

// The columns a description gives after the table's own leading ones, each
// with the type its field is stored as.
template <class Columns>
std::vector<StoredColumn> described(std::vector<StoredColumn> leading, const Columns& columns) {
  // Maps each field's C++ type to the SQL type it is stored as: std::string to TEXT, double to
  // REAL, and any other type to INTEGER.
  columns.each([&](std::size_t, const auto& c) {
    using Field = typename std::remove_cvref_t<decltype(c)>::field_type;
    if constexpr (std::is_same_v<Field, std::string>) {
      leading.push_back({std::string(c.name), "TEXT"});
    } else if constexpr (std::is_same_v<Field, double>) {
      leading.push_back({std::string(c.name), "REAL"});
    } else {
      leading.push_back({std::string(c.name), "INTEGER"});
    }
  });
  return leading;
}

// Each table listed here starts with this id column, which the row descriptions leave out.
const StoredColumn kId{"id", "INTEGER"};

// The score archive's expected columns put src_id between id and the record's own columns.
TEST_F(DbTest, EachTableStoresTheColumnsItsRowDescriptionNames) {
  const struct {
    std::string table;
    std::vector<StoredColumn> expected;
  } cases[] = {
      {"raw_message_logs", described({kId}, kRawLogColumns)},
      {"game_win_archive", described({kId}, kWinArchiveColumns)},
      {"game_score_records", described({kId}, kScoreRecordColumns)},
      {"game_score_archive", described({kId, {"src_id", "INTEGER"}}, kScoreRecordColumns)},
  };
  for (const auto& c : cases) EXPECT_EQ(stored_columns(db(), c.table), c.expected) << c.table;
}

// Writes a record using the description's column list and numbered parameters, then reads the
// archive with the same list; equality of every field shows the archive receives every column.
TEST_F(DbTest, TheScoreArchiveTakesEveryColumnOfARecord) {
  const ScoreRecord record{.room_wxid = "r@chatroom",
                           .operator_wxid = "wx_op",
                           .operator_name = "管理",
                           .target_wxid = "wx_p",
                           .target_name = "阿强",
                           .delta = 50,
                           .balance_after = 150,
                           .operator_balance_after = 850,
                           .source = "群管理员",
                           .create_time = 1700000000};
  auto archived = db().with_lock([&](Locked& l) -> Result<ScoreRecord> {
    auto insert = l.fresh("INSERT INTO game_score_records(" + column_names(kScoreRecordColumns) + ") VALUES(" +
                          numbered_parameters(kScoreRecordColumns.size()) + ")");
    bind_row(insert, 1, record, kScoreRecordColumns);
    insert.exec();
    auto read = l.fresh("SELECT " + column_names(kScoreRecordColumns) + " FROM game_score_archive");
    EXPECT_TRUE(read.executeStep());
    ScoreRecord out;
    read_row(read, 0, out, kScoreRecordColumns);
    return out;
  });
  ASSERT_TRUE(archived) << archived.error().full();
  EXPECT_EQ(*archived, record);
}

}  // namespace
}  // namespace zelk
