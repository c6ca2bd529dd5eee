/*
 * Emits one "data:changed" per batch, only if a finish noted a change.
 */
#include "handler/intake/page_change_batch.h"

#include <nlohmann/json.hpp>

#include "platform/app.h"

namespace zelk {

void PageChangeBatch::send(const App& app) {
  // exchange reads and clears the flag together, so later sends stay silent until note.
  if (changed_.exchange(false)) app.emit("data:changed", nlohmann::json::object());
}

}  // namespace zelk
