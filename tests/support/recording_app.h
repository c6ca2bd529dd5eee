#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "platform/app.h"
#include "runtime/notifier.h"

namespace zelk::testing {

struct PageEvent {
  std::string name;
  nlohmann::json payload;
  std::string text;  // the payload as it was sent, key order included
};

// Records every page event of an application handle, for assertions.
class RecordingApp {
 public:
  explicit RecordingApp(App app);
  ~RecordingApp();
  RecordingApp(const RecordingApp&) = delete;
  RecordingApp& operator=(const RecordingApp&) = delete;

  const App& app() const { return app_; }

  std::vector<PageEvent> events() const;
  std::vector<PageEvent> events(std::string_view name) const;
  // The "bot:log" lines as (level, msg).
  std::vector<std::pair<std::string, std::string>> logs() const;
  bool has_log(std::string_view level, std::string_view msg) const;
  std::size_t count_log(std::string_view level, std::string_view msg) const;

  // Returns once `pred` holds; checked now and after every later event.
  // One waiter at a time.
  boost::asio::awaitable<void> until(std::function<bool()> pred);

 private:
  App app_;
  std::uint64_t subscription_;
  mutable std::mutex mu_;
  std::vector<PageEvent> events_;  // guarded by mu_
  Notifier changed_;
};

}  // namespace zelk::testing
