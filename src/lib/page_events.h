#pragma once

namespace zelk {

class App;

// "data:changed" with {}: the page reloads what it shows. Sent after a
// stored change; a page that misses it only shows older data until the next
// refresh, so a failure to deliver it is never reported.
void emit_data_changed(const App& app);

}  // namespace zelk
