#pragma once

#include <string>
#include <unordered_map>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace zelk {

// Collectors of member records from a group's member list in whatever shape
// it comes: they search the whole value, at any depth, for objects that
// describe a member, under the key names of several member-list conventions.
// Entries already in the map are never replaced (the first record of an id
// wins); pass a fresh map for the records of one value only. Ids are kept as
// they stand (never trimmed); the caller skips blank ones.

// member id -> (name, avatar). The name falls back to the id, the avatar to
// the empty text. Group ids (ending "@chatroom") give no record.
using MemberNames = std::unordered_map<std::string, std::pair<std::string, std::string>>;
void member_name_from_json(const nlohmann::json& value, MemberNames& names);

// member id -> (agent id, agent name) for members with a non-blank agent id;
// the agent name falls back to the agent id.
using MemberAgents = std::unordered_map<std::string, std::pair<std::string, std::string>>;
void member_from_json(const nlohmann::json& value, MemberAgents& agents);

}  // namespace zelk
