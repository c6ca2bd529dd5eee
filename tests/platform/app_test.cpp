/*
 * Exercises App through its public calls: shared state looked up by type, events fanned out to
 * subscribers, resource paths held inside the resource folder, the data folder picked from the
 * environment, and an exception escaping a spawned task turned into an error log. Each test builds
 * its own io_context and App, and RecordingApp watches what the App emits.
 */
#include "platform/app.h"

#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

// Registered as shared state only so it can be found again by its type.
struct Counter {
  int n = 0;
};

TEST(App, SharedStatesAreFoundByTheirType) {
  boost::asio::io_context io;
  App app = App::create(io.get_executor(), {});
  auto counter = std::make_shared<Counter>();
  app.manage(counter);
  EXPECT_EQ(app.state<Counter>(), counter);
  EXPECT_EQ(app.try_state<std::string>(), nullptr);
  // Asking state<T> for an unregistered type is expected to abort with a message naming the type,
  // where try_state gives null.
  EXPECT_DEATH(app.state<std::string>(), "shared state not registered: std::");
}

TEST(App, EventsReachSubscribersUntilTheyLeave) {
  boost::asio::io_context io;
  App app = App::create(io.get_executor(), {});
  testing::RecordingApp rec(app);
  emit_log(app, "warn", "断开");
  // ordered_json keeps insertion order, so z before a in the expected string shows the payload is
  // passed on unsorted.
  nlohmann::ordered_json ordered;
  ordered["z"] = 1;
  ordered["a"] = 2;
  std::string raw;
  const auto id = app.subscribe([&](std::string_view, std::string_view payload) { raw = payload; });
  app.emit("bot:state", ordered);
  app.unsubscribe(id);
  app.emit("bot:state", nlohmann::json{{"after", true}});

  EXPECT_EQ(raw, R"({"z":1,"a":2})") << "a record keeps its field order";
  // Three events reach rec, which never unsubscribes: the log, the first bot:state and the one
  // sent after the lambda left.
  ASSERT_EQ(rec.events().size(), 3u);
  EXPECT_EQ(rec.logs(), (std::vector<std::pair<std::string, std::string>>{{"warn", "断开"}}));
}

TEST(App, ResourcesResolveOnlyInsideTheResourceFolder) {
  boost::asio::io_context io;
  testing::TempDir dir;
  App app = App::create(io.get_executor(), {.resource_dir = dir.path(), .data_dir = dir / "data"});
  auto kesp = app.resolve_resource("kesp");
  ASSERT_TRUE(kesp);
  EXPECT_EQ(*kesp, dir / "kesp");
  // Both a climb out of the folder and an absolute path are expected to be refused.
  EXPECT_FALSE(app.resolve_resource("../kesp"));
  EXPECT_FALSE(app.resolve_resource("/etc"));
  EXPECT_EQ(app.app_data_dir(), dir / "data");
  // An App with no resource_dir resolves nothing.
  EXPECT_FALSE(App::create(io.get_executor(), {}).resolve_resource("kesp"));
}

TEST(App, DataFolderFollowsAppdataThenTheConfigFolder) {
  testing::ScopedEnv appdata("APPDATA", "/srv/appdata");
  EXPECT_EQ(default_app_paths().data_dir, std::filesystem::path("/srv/appdata/local.vond.assistant"));
  // APPDATA holding only spaces counts as unset, so with XDG_CONFIG_HOME given as nullopt the path
  // falls back to HOME/.config.
  testing::ScopedEnv blank("APPDATA", "  ");
  testing::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  testing::ScopedEnv home("HOME", "/home/op");
  EXPECT_EQ(default_app_paths().data_dir, std::filesystem::path("/home/op/.config/local.vond.assistant"));
}

TEST(App, WhatEscapesATaskIsLoggedAsAnError) {
  boost::asio::io_context io;
  App app = App::create(io.get_executor(), {});
  testing::RecordingApp rec(app);
  app.spawn("demo", []() -> boost::asio::awaitable<void> {
    throw std::runtime_error("boom");
    // The co_return only makes the lambda a coroutine; the throw always comes first, and io.run()
    // drives the task until it ends.
    co_return;
  });
  io.run();
  EXPECT_EQ(rec.logs(), (std::vector<std::pair<std::string, std::string>>{{"error", "后台任务 demo 异常结束：boom"}}));
}

}  // namespace
}  // namespace zelk
