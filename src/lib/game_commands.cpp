#include "lib/game_commands.h"

#include <functional>
#include <optional>
#include <vector>

#include "avatar/avatar_cache.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/game_state.h"
#include "db/rounds.h"
#include "db/settings.h"
#include "lib/page_events.h"
#include "platform/app.h"
#include "result_image/trend_images.h"
#include "runtime/blocking_pool.h"
#include "util/base64.h"

namespace zelk {

namespace {

// The preview shows what the trend chart would: the current session among
// the newest rounds.
constexpr std::int64_t kPreviewRounds = 120;

// The chart of `faces` as a data URL; the rendering failure with its causes.
Result<std::string> preview_data_url(const std::vector<std::int64_t>& faces) {
  auto image = render_dice_trend_image(faces);
  if (!image) return Error(image.error().full());
  return ok_text("data:image/png;base64," + base64_encode(image->png));
}

}  // namespace

Result<GameConfig> get_game_config(Database& db, std::string room_wxid) { return store::get_game_config(db, room_wxid); }

Result<GameConfig> save_game_config(const App& app, Database& db, GameConfig config) {
  auto stored = store::save_game_config(db, config);
  if (stored) emit_data_changed(app);
  return stored;
}

Result<std::string> get_play_kind(Database& db, std::string room_wxid) {
  return ok_text(std::string(play_kind_word(store::play_kind(db, room_wxid))));
}

Result<void> set_play_kind(const App& app, Database& db, std::string room_wxid, std::string kind) {
  auto stored = store::set_play_kind(db, room_wxid, kind);
  if (stored) emit_data_changed(app);
  return stored;
}

Result<std::string> resolve_primary_room(Database& db, std::string room_wxid) {
  return ok_text(store::resolve_primary_room(db, room_wxid));
}

Result<std::int64_t> start_game_session(const App& app, Database& db, std::string room_wxid) {
  auto session = store::start_game_session(db, room_wxid);
  if (session) emit_data_changed(app);
  return session;
}

boost::asio::awaitable<Result<std::string>> preview_dice_trend(std::shared_ptr<Database> db, std::string room_wxid) {
  const std::string dice_room = room_for_mode(base_room_id(room_wxid), game_kind_word(GameKind::kDice));
  auto config = store::get_game_config(*db, dice_room);
  const std::int64_t session = config ? config->session_no : 1;  // unreadable: the first session, unreported
  auto rounds = store::list_rounds(*db, dice_room, kPreviewRounds);
  if (!rounds) co_return rounds.error();
  const std::vector<std::int64_t> faces = dice_faces_of_session(*rounds, session);

  // Rendering a long session takes a while: on the blocking pool, so that
  // the page's other calls are answered meanwhile.
  std::optional<Result<std::string>> answer;
  std::function<void()> job = [&answer, &faces] { answer.emplace(preview_data_url(faces)); };
  auto rendering = run_blocking(std::move(job));
  auto ran = co_await std::move(rendering);
  if (!ran) co_return std::move(ran).error();
  co_return std::move(*answer);
}

}  // namespace zelk
