/*
 * Sends the page's data:changed event with an empty JSON object.
 */
#include "lib/page_events.h"

#include <nlohmann/json.hpp>

#include "platform/app.h"

namespace zelk {

void emit_data_changed(const App& app) { app.emit("data:changed", nlohmann::json::object()); }

}  // namespace zelk
