/*
 * Turns a BotStatus into the ordered JSON payload, writing the phase as its text name.
 */
#include "state/bot_status.h"

#include <string_view>

#include <nlohmann/json.hpp>

namespace zelk {

namespace {

std::string_view to_text(BotPhase phase) {
  switch (phase) {
    case BotPhase::kIdle:
      return "idle";
    case BotPhase::kListening:
      return "listening";
    case BotPhase::kInjected:
      return "injected";
    case BotPhase::kLoggedIn:
      return "logged_in";
  }
  // Reached only by a value outside the four enumerators, for example one cast from 7, which is
  // shown as idle.
  return "idle";
}

}  // namespace

nlohmann::ordered_json BotStatus::to_json() const {
  // ordered_json keeps insertion order, so the keys come out in the order they are assigned below.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["state"] = to_text(state);
  j["api_port"] = api_port;
  j["listen_port"] = listen_port;
  j["callback_url"] = callback_url;
  j["injected_pid"] = injected_pid;
  j["logged_in_wxid"] = logged_in_wxid;
  j["nickname"] = nickname;
  j["head_url"] = head_url;
  j["wx_account"] = wx_account;
  j["signature"] = signature;
  j["city"] = city;
  j["province"] = province;
  j["country"] = country;
  j["sex"] = sex;
  j["phone"] = phone;
  j["connected"] = connected;
  j["sends_unanswered_since"] = sends_unanswered_since;
  return j;
}

}  // namespace zelk
