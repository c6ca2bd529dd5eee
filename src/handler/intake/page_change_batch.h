#pragma once

#include <atomic>

namespace zelk {

class App;

// The "data:changed" of one intake batch: the events of a batch share one
// commit, so the page needs to reload once for all of them, not once per
// event. The batch's finishes note their changes; the worker sends the one
// event after the last finish. Thread-safe: finishes may resume on any thread.
class PageChangeBatch {
 public:
  void note() { changed_ = true; }
  // Sends "data:changed" {} when a change was noted since the last send.
  void send(const App& app);

 private:
  std::atomic<bool> changed_{false};
};

}  // namespace zelk
