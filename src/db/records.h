#pragma once

#include <optional>
#include <string>
#include <unordered_set>

namespace zelk {

// The records that Database's operations take and give, declared so that
// db/database.h needs none of the areas' headers: a change to one area
// rebuilds only the sources that use it. Each record is defined in the header
// of its area, which a caller includes for the records it uses.

struct AgentMemberStat;        // db/agent_stats.h
struct AgentTreeMemberStat;    // db/agent_stats.h
struct PlayerBetRecord;        // db/bet_records.h
struct GameBet;                // db/bets.h
struct LiveBetSummary;         // db/bets.h
struct RoundRefund;            // db/bets.h
struct TakenBetMessage;        // db/bets.h
struct BillSummary;            // db/bill.h
struct ActiveGameRoom;         // db/game_config.h
struct GameConfig;             // db/game_config.h
struct LotteryDraw;            // db/lottery_draws.h
struct MonitorRoom;            // db/monitor_rooms.h
struct RoomSighting;           // db/monitor_rooms.h
struct GamePlayer;             // db/players.h
struct PlayerLifetimeStat;     // db/players.h
struct MonitorStats;           // db/raw_log.h
struct RawMessageLog;          // db/raw_log.h
struct GameRound;              // db/rounds.h
struct SettledRound;           // db/rounds.h
struct WinArchiveEntry;        // db/rounds.h
struct ScoreRecord;            // db/score_records.h
struct ScoreSummary;           // db/score_records.h
struct ScoreTransferBalances;  // db/score_transfer.h
struct AppSettings;            // db/settings.h

// Player ids of one room, in no particular order.
using PlayerIdSet = std::unordered_set<std::string>;

// What Database::settle_round gives: none when nothing was settled and
// nothing written (the game is off, or a lottery room had no bets), else the
// round as stored with the details it was stored with (db/rounds.h).
using RoundSettlement = std::optional<SettledRound>;

}  // namespace zelk
