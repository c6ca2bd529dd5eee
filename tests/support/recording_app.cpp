/*
 * Records an App's page events for tests. The constructor subscribes a callback that appends each
 * event under `mu_` and then fires the `Notifier`. The accessors return copies taken under the
 * lock, and `until` rechecks its predicate after each notification.
 */
#include "support/recording_app.h"

namespace zelk::testing {

RecordingApp::RecordingApp(App app) : app_(std::move(app)) {
  subscription_ = app_.subscribe([this](std::string_view name, std::string_view payload) {
    {
      std::lock_guard hold(mu_);
      // `nlohmann::json::parse` throws on a payload that is not JSON, inside the subscriber
      // callback.
      events_.push_back(PageEvent{std::string(name), nlohmann::json::parse(payload), std::string(payload)});
    }
    // Notified after the lock is released.
    changed_.notify();
  });
}

// Unsubscribes so the callback never touches a destroyed object.
RecordingApp::~RecordingApp() { app_.unsubscribe(subscription_); }

std::vector<PageEvent> RecordingApp::events() const {
  std::lock_guard hold(mu_);
  return events_;
}

std::vector<PageEvent> RecordingApp::events(std::string_view name) const {
  std::vector<PageEvent> out;
  // `events()` returns a copy, so moving its elements out is fine.
  for (auto& e : events()) {
    if (e.name == name) out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> RecordingApp::logs() const {
  std::vector<std::pair<std::string, std::string>> out;
  // `at` throws when a "bot:log" payload lacks "level" or "msg".
  for (const auto& e : events("bot:log")) out.emplace_back(e.payload.at("level"), e.payload.at("msg"));
  return out;
}

bool RecordingApp::has_log(std::string_view level, std::string_view msg) const { return count_log(level, msg) > 0; }

std::size_t RecordingApp::count_log(std::string_view level, std::string_view msg) const {
  std::size_t n = 0;
  for (const auto& [l, m] : logs()) n += (l == level && m == msg) ? 1 : 0;
  return n;
}

boost::asio::awaitable<void> RecordingApp::until(std::function<bool()> pred) {
  while (!pred()) co_await changed_.wait();
}

}  // namespace zelk::testing
