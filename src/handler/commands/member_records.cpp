/*
 * Gathers member records from member-list JSON of any shape by walking every object at any depth.
 * For the id, name, avatar and agent fields it tries fixed lists of alternative key names in list
 * order. member_name_from_json fills id to (name, avatar) and member_from_json fills id to (agent
 * id, agent name). Both skip ids already present, so the first object met in walk order wins.
 */
#include "handler/commands/member_records.h"

#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "handler/json_get.h"
#include "util/text.h"

namespace zelk {
namespace {

using Aliases = std::span<const std::string_view>;

// memberWxid is in this list but not in the agent-id list, so an object keyed only by it gives a
// name record but never an agent record.
constexpr std::string_view kNameIdAliases[] = {"user_id",    "userName",  "username", "wxid",
                                               "memberWxid", "user_name", "UserName"};
constexpr std::string_view kAgentIdAliases[] = {"user_id", "userName", "username", "wxid", "user_name", "UserName"};
// Earlier keys take precedence: an object with both room_nickname and nickName is named by its
// room_nickname.
constexpr std::string_view kNameAliases[] = {"room_nickname", "displayName", "display_name", "nickName",
                                             "nickname",      "realname",    "remark",       "remarkName",
                                             "RemarkName",    "alias",       "username"};
constexpr std::string_view kAvatarAliases[] = {"smallHeadImgUrl", "bigHeadImgUrl", "headImgUrl",
                                               "head_url",        "avatar",        "head"};
constexpr std::string_view kAgentAliases[] = {"agent_id", "agentId", "agentID"};
constexpr std::string_view kAgentNameAliases[] = {"agent_name", "agentName"};

// The first alias whose value has a text form, even an empty one.
std::optional<std::string> first_text(const nlohmann::json& object, Aliases aliases) {
  for (std::string_view key : aliases) {
    auto it = object.find(key);
    if (it == object.end()) continue;
    // An empty text still returns here and ends the search. member_name_from_json then rejects the
    // empty id instead of trying the later aliases.
    if (auto text = json_as_string(*it)) return text;
  }
  return std::nullopt;
}

// The first alias whose text is not blank, unchanged.
std::optional<std::string> first_non_blank(const nlohmann::json& object, Aliases aliases) {
  for (std::string_view key : aliases) {
    auto it = object.find(key);
    if (it == object.end()) continue;
    // Blank values are passed over so that the next alias gets its turn. The text that wins is
    // returned untrimmed.
    if (auto text = json_as_string(*it); text && !is_blank(*text)) return text;
  }
  return std::nullopt;
}

// Arrays element by element; objects examined first, then each value in the
// byte order of the keys (nlohmann::json keeps them sorted).
template <class Examine>
void walk(const nlohmann::json& value, const Examine& examine) {
  if (value.is_array()) {
    for (const auto& element : value) walk(element, examine);
  } else if (value.is_object()) {
    // The object is examined before its children, so an outer record wins over one nested inside
    // it for the same id.
    examine(value);
    for (const auto& [key, member] : value.items()) walk(member, examine);
  }
}

}  // namespace

void member_name_from_json(const nlohmann::json& value, MemberNames& names) {
  walk(value, [&names](const nlohmann::json& object) {
    auto id = first_text(object, kNameIdAliases);
    // Ids ending in "@chatroom" are rejected here, so a room's own object in the list yields no
    // member.
    if (!id || id->empty() || id->ends_with("@chatroom")) return;
    if (names.contains(*id)) return;
    // Without a non-blank name alias, the id itself becomes the name and passes through
    // one_line_name like any other name.
    std::string name = one_line_name(first_non_blank(object, kNameAliases).value_or(*id));
    std::string avatar = first_non_blank(object, kAvatarAliases).value_or("");
    names.emplace(std::move(*id), std::make_pair(std::move(name), std::move(avatar)));
  });
}

void member_from_json(const nlohmann::json& value, MemberAgents& agents) {
  walk(value, [&agents](const nlohmann::json& object) {
    auto id = first_text(object, kAgentIdAliases);
    std::string agent_id = first_text(object, kAgentAliases).value_or("");
    // A record needs both an id and a non-blank agent id. The agent id is kept with its white
    // space as given.
    if (!id || id->empty() || is_blank(agent_id)) return;
    if (agents.contains(*id)) return;
    std::string agent_name = one_line_name(first_non_blank(object, kAgentNameAliases).value_or(agent_id));
    agents.emplace(std::move(*id), std::make_pair(std::move(agent_id), std::move(agent_name)));
  });
}

}  // namespace zelk
