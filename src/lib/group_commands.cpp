#include "lib/group_commands.h"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/game_config.h"
#include "db/monitor_rooms.h"
#include "db/players.h"
#include "db/roles.h"
#include "handler/commands/member_records.h"
#include "lib/page_events.h"
#include "platform/app.h"
#include "util/json_members.h"
#include "util/text.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

// data.group_list of the group answer; anything else is no group at all.
const json& group_list(const json& answer) {
  static const json kNone = json::array();
  if (!answer.is_object()) return kNone;
  auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return kNone;
  auto list = data->find("group_list");
  return list != data->end() && list->is_array() ? *list : kNone;
}

// The operator's remarks by room id. The store's update of a listed room
// replaces the remark along with the name, so the fetch hands each stored
// remark back rather than wiping what he typed. Unreadable rooms: none kept.
std::unordered_map<std::string, std::string> stored_remarks(Database& db) {
  std::unordered_map<std::string, std::string> remarks;
  auto rooms = store::list_rooms(db);
  if (!rooms) return remarks;
  for (auto& room : *rooms) remarks.emplace(std::move(room.room_wxid), std::move(room.remark));
  return remarks;
}

// data.left_out of the group answer: the groups past the list's cap.
std::uint64_t left_out_of(const json& answer) {
  if (!answer.is_object()) return 0;
  auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return 0;
  auto n = data->find("left_out");
  return n != data->end() && n->is_number_unsigned() ? n->get<std::uint64_t>() : 0;
}

}  // namespace

asio::awaitable<Result<std::int64_t>> fetch_joined_groups(App app, std::shared_ptr<Database> db,
                                                          std::shared_ptr<WxApiClient> wx) {
  auto request = wx->groups();
  auto answer = co_await std::move(request);
  if (!answer) co_return answer.error();

  const json& groups = group_list(*answer);
  const std::uint64_t left_out = left_out_of(*answer);
  if (left_out > 0) {
    emit_log(app, "warn", fmt::format("群列表超过 {} 个，只取前 {} 个，其余 {} 个未取；已有群聊不删除", kMaxGroups,
                                      kMaxGroups, left_out));
  }
  const auto remarks = groups.empty() ? std::unordered_map<std::string, std::string>() : stored_remarks(*db);
  std::unordered_set<std::string> seen;
  std::int64_t count = 0;
  for (const json& entry : groups) {
    MonitorRoom room;
    room.room_wxid = trimmed(text_member(entry, "conversation_id"));
    room.room_name = trimmed(one_line_name(text_member(entry, "room_name")));
    room.room_avatar = trimmed(text_member(entry, "avatar"));
    room.enabled = false;  // the store keeps a stored room's switch
    if (auto it = remarks.find(room.room_wxid); it != remarks.end()) room.remark = it->second;
    seen.insert(room.room_wxid);
    // A room that cannot be stored is left out of the count; the others still go.
    if (store::upsert_room(*db, room)) ++count;
  }

  // An empty list more likely means a client that is not ready than an
  // account without groups: nothing is removed then; nor after a list cut
  // short, which does not say which groups are gone.
  if (!seen.empty() && left_out == 0) {
    if (auto rooms = store::list_rooms(*db)) {
      for (const MonitorRoom& room : *rooms) {
        if (seen.contains(room.room_wxid)) continue;
        (void)store::delete_room(*db, room.id);  // one that stays is removed by the next fetch
      }
    }
  }
  emit_data_changed(app);
  co_return count;
}

asio::awaitable<Result<std::int64_t>> refresh_game_members(App app, std::shared_ptr<Database> db,
                                                           std::shared_ptr<WxApiClient> wx, std::string room_wxid) {
  if (!wx->is_connected()) co_return Error("Marlo API 未连接");
  if (is_blank(room_wxid)) co_return Error("请先选择群聊");

  const std::vector<std::string> rooms = store::game_rooms(*db, room_wxid);
  std::int64_t stored = 0;
  std::uint64_t with_inviter = 0;
  bool answered = false;
  std::optional<std::string> last_failure;
  for (const std::string& room : rooms) {
    auto request = wx->group_members(room);
    auto members = co_await std::move(request);
    if (!members) {
      last_failure = members.error().full();
      emit_log(app, "warn", fmt::format("群 {} 成员接口不可用({})", room, *last_failure));
      continue;
    }
    answered = true;
    MemberNames names;
    member_name_from_json(*members, names);
    MemberAgents inviters;
    member_from_json(*members, inviters);
    for (const auto& [id, record] : names) {
      if (is_blank(id)) continue;
      auto player = store::ensure_player_with_avatar(*db, room_wxid, id, record.first, record.second);
      if (!player) co_return player.error();
      // The home room and the agent are extras of a stored player: losing
      // one is repaired by the next refresh, so it does not end this one.
      (void)store::add_home_room(*db, room_wxid, id, room);
      if (auto it = inviters.find(id); it != inviters.end()) {
        (void)store::link_player_agent(*db, room_wxid, id, it->second.first, it->second.second);
      }
      ++stored;
    }
    with_inviter += inviters.size();
  }

  if (with_inviter > 0) emit_log(app, "ok", fmt::format("已同步 {} 人的上下级关系", with_inviter));
  if (stored > 0) {
    const std::string label = rooms.size() > 1 ? fmt::format("{} 个群", rooms.size()) : room_wxid;
    emit_log(app, "ok", fmt::format("已刷新群成员 {} 人：{}", stored, label));
    emit_data_changed(app);
    co_return stored;
  }

  auto players = store::list_players(*db, room_wxid);
  const auto gathered = static_cast<std::int64_t>(players ? players->size() : 0);  // unreadable: none counted
  const std::string why =
      answered ? fmt::format("Talvi群成员接口无数据，当前已从消息累积 {} 人（成员会随发言自动补全）", gathered)
               : fmt::format("Talvi群成员接口不可用({})，改用消息累积名单：当前 {} 人（群内有人发言即自动补全）",
                             last_failure.value_or(""), gathered);
  emit_log(app, "warn", why);
  emit_data_changed(app);
  co_return gathered;
}

}  // namespace zelk
