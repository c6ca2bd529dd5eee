#pragma once

namespace zelk {

// Every table, index (but one, see migrations) and the trigger, each with
// IF NOT EXISTS. Safe to run on any file. The rows a fresh file starts with
// are written by the migrations (store_fresh_settings in db/settings.h).
extern const char* const kSchemaBatch;

}  // namespace zelk
