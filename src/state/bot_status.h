#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zelk {

// The phase of the link to the chat service. "injected" is part of the
// vocabulary the page understands; nothing here enters it.
// In the record it is "idle", "listening", "injected", "logged_in".
enum class BotPhase : std::uint8_t { kIdle = 0, kListening = 1, kInjected = 2, kLoggedIn = 3 };

// What the operator is told about the link. The page reads the whole record,
// so the fields that never change here stay in it with their reset values.
// Field order is the order of the JSON keys.
struct BotStatus {
  BotPhase state = BotPhase::kIdle;
  std::uint16_t api_port = 0;
  std::uint16_t listen_port = 0;
  std::string callback_url;
  std::uint32_t injected_pid = 0;
  std::string logged_in_wxid;
  std::string nickname;
  std::string head_url;
  std::string wx_account;
  std::string signature;
  std::string city;
  std::string province;
  std::string country;
  std::string sex;
  std::string phone;
  bool connected = false;
  // Since when (unix seconds) the chat client has left the bot's sends
  // unanswered, so that the groups are not reached although the link may
  // say connected; 0 while sends are answered.
  std::int64_t sends_unanswered_since = 0;

  // The seventeen keys in field order; the payload of "bot:state".
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const BotStatus&, const BotStatus&) = default;
};

}  // namespace zelk
