#pragma once

#include <cstdint>

#include "db/settings.h"

namespace zelk {

class Locked;

// The raw message log's limits (raw_log_retention_days, raw_log_max_count,
// raw_log_max_json_chars) with the read defaults of AppSettings, read under
// the caller's hold without reading, let alone unsealing, the rest of the
// settings: they are read at every logged message.
struct RawLogLimits {
  std::int64_t retention_days = AppSettings{}.raw_log_retention_days;
  std::int64_t max_count = AppSettings{}.raw_log_max_count;
  std::int64_t max_json_chars = AppSettings{}.raw_log_max_json_chars;
};
RawLogLimits raw_log_limits_locked(Locked& locked);

}  // namespace zelk
