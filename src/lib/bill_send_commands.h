#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/result_records.h"
#include "util/error.h"

namespace zelk {

class App;
class Database;
class LotteryClient;
class Sleeper;
class WxApiClient;

// How close_bill waits for the second after the click: an optional shared
// state; without it, real time. Tests register one so that no close waits.
struct BillCloseTiming {
  std::shared_ptr<Sleeper> sleeper{};
};

// The operator's image sends and the closing of a bill: task command bodies
// (see command_kit.h), each running to its end inside its own task, where
// it also renders and writes its files. Images go to the room's base room
// only (its id without "#dice"), never to a linked room, and through
// WxApiClient::send_image_bytes (the bytes just written, not read back)
// whatever the image settings say. A store failure
// answers its error's own message; a rendering, writing or sending failure
// answers the error with its causes. Log lines ("ok") and events follow
// success only. Files written stay on disk whatever happens afterwards.

// Answered when a send is asked for while the chat client is not connected.
inline constexpr const char* kNotConnectedForGroup = "Marlo API 未连接，无法发送到群";

// Sends the settlement picture of the room's newest settled round again.
// The round is looked for before the connection is tested.
boost::asio::awaitable<Result<void>> send_bill_image(App app, std::shared_ptr<Database> db,
                                                     std::shared_ptr<WxApiClient> wx, std::string room_wxid);

// Closes the room's current bill: takes the cut time first (the second after
// the click, since rounds are stamped in whole seconds and one settled in the
// click's second, before it, must be in this bill), waits until the clock
// has reached it (so a round settled later in that second has been stored
// before the bill is read), computes the bill of the rounds settled before
// it, renders its image, writes its
// workbook, sends the image when `send_to_group` is true (only then is the
// connection tested), opens the next period at the cut time itself, shows
// the workbook's folder, logs and sends "data:changed". Every round is thus
// in exactly one bill, also one settled while this runs. A failing step
// leaves the period open.
boost::asio::awaitable<Result<BillExport>> close_bill(App app, std::shared_ptr<Database> db,
                                                      std::shared_ptr<WxApiClient> wx, std::string room_wxid,
                                                      std::optional<bool> send_to_group);
// The same with the cut given: the bill closed is that of the rounds settled
// before `cut` (unix seconds), and the next period starts at `cut`.
boost::asio::awaitable<Result<BillExport>> close_bill_at(App app, std::shared_ptr<Database> db,
                                                         std::shared_ptr<WxApiClient> wx, std::string room_wxid,
                                                         bool send_to_group, std::int64_t cut);

// Renders the room's trend chart as the players get it and sends it: a dice
// room's chart of its newest 120 rounds (any session), else the chart of
// the newest 120 stored draws of the current lottery after refreshing
// today's and yesterday's draws. Tests the connection first, before
// fetching anything. Answers "已发送走势图".
boost::asio::awaitable<Result<std::string>> test_send_trend_image(App app, std::shared_ptr<Database> db,
                                                                  std::shared_ptr<WxApiClient> wx,
                                                                  std::shared_ptr<LotteryClient> lottery,
                                                                  std::string room_wxid);

}  // namespace zelk
