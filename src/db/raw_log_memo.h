#pragma once

#include <cstdint>
#include <optional>

#include "db/settings.h"

namespace zelk {

// What the raw log's inserts keep between holds, with the connection, so
// that a logged message reads neither the settings nor the whole log: the
// limits as last read, and the span of the log's ids when it is known to
// have no gaps. Only raw_log.cpp deletes log rows and keeps the span; the
// settings' one write path forgets the limits (Locked::forget_raw_log_limits),
// and every rollback forgets both, since what it undoes may be what they were
// learnt from.
struct RawLogMemo {
  std::optional<RawLogLimits> limits;
  // Set when the log's rows are exactly the ids low..high, none missing
  // (no rows at all when high < low).
  bool ids_known = false;
  std::int64_t low = 1, high = 0;

  void forget() { *this = RawLogMemo{}; }
};

}  // namespace zelk
