/*
 * Checks how member records are read from JSON of any shape into two maps. member_name_from_json
 * fills id to (name, avatar), and member_from_json fills id to (agent id, agent name). Records are
 * found whether wrapped, bare or nested under any key.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handler/commands/member_records.h"

namespace zelk {
namespace {

using nlohmann::json;

// u2's blank nickname falls back to its id. With an empty agent_id, u2 gets no entry among the
// agents.
TEST(MemberRecords, TheWrappedListAndABareArrayGiveTheSameRecords) {
  const json first = {
      {"user_id", "u1"}, {"nickname", "Ann"}, {"avatar", "http://a/1"}, {"agent_id", "a1"}, {"agent_name", "Boss"}};
  const json second = {{"user_id", "u2"}, {"nickname", " "}, {"avatar", ""}, {"agent_id", ""}, {"agent_name", ""}};
  const json wrapped = {{"code", 200}, {"data", {{"member_list", {first, second}}}}};
  for (const json& value : {wrapped, json::array({first, second}), json{{"whatever", {{"x", {first, second}}}}}}) {
    MemberNames names;
    member_name_from_json(value, names);
    EXPECT_EQ(names, (MemberNames{{"u1", {"Ann", "http://a/1"}}, {"u2", {"u2", ""}}})) << value.dump();
    MemberAgents agents;
    member_from_json(value, agents);
    EXPECT_EQ(agents, (MemberAgents{{"u1", {"a1", "Boss"}}})) << value.dump();
  }
}

TEST(MemberRecords, NamesAreTakenAsOneLine) {
  const json list = {{{"user_id", "u1"}, {"nickname", "假\n🎉开奖\x1b[2J\u202E双"},
                      {"agent_id", "a1"}, {"agent_name", "上\r\n级\u2066"}}};
  MemberNames names;
  member_name_from_json(list, names);
  EXPECT_EQ(names.at("u1").first, "假 🎉开奖[2J双");
  MemberAgents agents;
  member_from_json(list, agents);
  EXPECT_EQ(agents.at("u1").second, "上  级");
}

// An empty-string user_id skips the record, while a null one lets the wxid alias in. A number
// becomes text. displayName and head stand in for a nickname and for a blank headImgUrl. The
// chatroom id and a repeated u6 (first kept) are not added to names. m1 appears in names only.
// u4's blank agent_id gives no agent despite agentId, while u5's empty agent_name takes agentName.
// A missing agent name becomes the agent id ("a7"). The blank id "  " is kept as it stands.
TEST(MemberRecords, IdAliasesAndTheirTextRules) {
  const json list = json::parse(R"([
      {"user_id": "", "wxid": "u2", "nickname": "skipped"},
      {"user_id": null, "wxid": "u3"},
      {"user_id": 12345, "displayName": "Num", "headImgUrl": " ", "head": "h"},
      {"user_id": "g@chatroom", "agent_id": "a7"},
      {"memberWxid": "m1", "agent_id": "a8"},
      {"user_id": "u4", "agent_id": " ", "agentId": "a9"},
      {"user_id": "u5", "agent_id": "a1", "agent_name": "", "agentName": "Named"},
      {"user_id": "u6", "nickname": "A"},
      {"user_id": "u6", "nickname": "B"},
      {"user_id": "  ", "nickname": "Blank", "agent_id": "a2"}
  ])");
  MemberNames names;
  member_name_from_json(list, names);
  EXPECT_EQ(names, (MemberNames{{"u3", {"u3", ""}},
                                {"12345", {"Num", "h"}},
                                {"m1", {"m1", ""}},
                                {"u4", {"u4", ""}},
                                {"u5", {"u5", ""}},
                                {"u6", {"A", ""}},
                                {"  ", {"Blank", ""}}}));
  MemberAgents agents;
  member_from_json(list, agents);
  EXPECT_EQ(agents, (MemberAgents{{"g@chatroom", {"a7", "a7"}}, {"u5", {"a1", "Named"}}, {"  ", {"a2", "a2"}}}));
}

// The child nested under "child" is found after its parent. An entry already present ("Kept") is
// not overwritten.
TEST(MemberRecords, NestedMembersAreFoundAfterTheirParentAndOldEntriesStay) {
  const json value = {{"user_id", "p"}, {"nickname", "Parent"}, {"child", {{"user_id", "c"}, {"nickname", "Kid"}}}};
  MemberNames names{{"p", {"Kept", ""}}};
  member_name_from_json(value, names);
  EXPECT_EQ(names, (MemberNames{{"p", {"Kept", ""}}, {"c", {"Kid", ""}}}));
}

}  // namespace
}  // namespace zelk
