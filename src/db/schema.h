#pragma once

namespace zelk {

// Every table, index (but one, see migrations) and the trigger, each with
// IF NOT EXISTS, then the default settings rows. Safe to run on any file.
extern const char* const kSchemaBatch;

}  // namespace zelk
