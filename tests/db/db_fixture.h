#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/temp_dir.h"

namespace zelk::testing {

// A store on a fresh file in a temporary folder.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(dir_ / "data" / "vond_assistant.db");
    ASSERT_TRUE(opened) << opened.error().full();
    db_ = std::move(*opened);
  }

  Database& db() { return *db_; }
  std::filesystem::path db_path() const { return dir_ / "data" / "vond_assistant.db"; }

  TempDir dir_;
  std::shared_ptr<Database> db_;
};

}  // namespace zelk::testing
