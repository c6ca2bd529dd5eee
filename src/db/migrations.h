#pragma once

#include "util/error.h"

namespace zelk {

class Database;

// Brings a file of any earlier layout to the current one, right after the
// schema batch, at every opening. Every step checks its own condition (the
// columns present, a one-time flag, the data), so running it again is safe.
[[nodiscard]] Result<void> run_migrations(Database& db);

}  // namespace zelk
