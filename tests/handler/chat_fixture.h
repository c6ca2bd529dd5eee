#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>

#include "db/database.h"
#include "db/db_fixture.h"
#include "db/game_config.h"
#include "db/game_state.h"
#include "db/players.h"
#include "db/score_transfer.h"
#include "handler/chat_actions.h"
#include "handler/chat_message.h"

namespace zelk::testing {

// Runs in a fixed local zone (draw times are local texts) and puts the
// process's TZ back afterwards.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  std::optional<std::string> saved_;
};

// A store with one group whose players the chat commands serve.
class ChatDbTest : public DbTest {
 protected:
  static constexpr const char* kRoom = "R:g1";

  // Switches the room's game on at `issue`; returns the stored configuration.
  GameConfig open_game(const std::string& room, std::int64_t issue, double bet_max = 0) {
    GameConfig config;
    config.room_wxid = room;
    config.enabled = true;
    config.bet_max = bet_max;
    auto saved = store::save_game_config(db(), config);
    EXPECT_TRUE(saved) << saved.error().full();
    EXPECT_TRUE(store::set_current_issue(db(), room, issue));
    auto stored = store::get_game_config(db(), room);
    EXPECT_TRUE(stored);
    return stored ? *stored : config;
  }

  // Points from the back office: no checks, the row made when missing.
  void grant(const std::string& room, const std::string& player, const std::string& name, double points) {
    auto done = store::adjust_score(db(), room, player, name, points, "super_admin", "后台", "后台");
    ASSERT_TRUE(done) << done.error().full();
  }

  double score(const std::string& room, const std::string& player) {
    auto s = store::player_score(db(), room, player);
    EXPECT_TRUE(s);
    return s ? *s : -1;
  }

  static ChatMessage message(const std::string& sender, const std::string& name, const std::string& text,
                             const std::string& room = kRoom) {
    ChatMessage m;
    m.conversation_id = room;
    m.sender = sender;
    m.sender_name = name;
    m.raw_content = text;
    m.text = text;
    return m;
  }
};

inline ChatAction mention(const std::string& target, const std::string& id, const std::string& text) {
  return ChatAction::mention_reply(target, id, text);
}
inline ChatAction log_line(const std::string& level, const std::string& text) { return ChatAction::log(level, text); }

}  // namespace zelk::testing

namespace zelk {
// Found by GoogleTest through argument-dependent lookup.
inline void PrintTo(const ChatAction& a, std::ostream* os) {
  *os << "{kind " << static_cast<int>(a.kind) << ", target \"" << a.target << "\", mention/level \"" << a.mention
      << "\", text \"" << a.text << "\"}";
}
}  // namespace zelk
