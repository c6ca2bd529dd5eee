#pragma once

// The set-up the intake's benchmarks share: a store of kRigGroups monitored
// groups, each with an enabled game at issue 1 and players holding plenty of
// points; the program's intake (dispatcher, shard workers with their group
// commit, group and bet handlers) on a runtime of its own, against a chat
// client that answers at once and a lottery whose issue 1 is open; and the
// check afterwards that every stake sent was stored.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "bench_support.h"
#include "handler/chat_message.h"

namespace zelk {
class App;
class Database;
struct HandlerCtx;
}  // namespace zelk

namespace zelk::bench {

inline constexpr int kRigGroups = 64;
inline constexpr int kRigPlayersPerGroup = 50;

// Who the players of the groups are: the same kRigPlayersPerGroup in every
// group (each holding a row in all of them, whose figures every bet keeps
// equal), or players of one group each.
enum class Players { kInEveryGroup, kOneGroupEach };

std::string group_id(int g);
std::string player_id(Players players, int g, int p);

// The store's file in `dir`, opened (and made) as the program opens it.
std::shared_ptr<Database> open_bench_store(const ScratchDir& dir);

// kRigGroups monitored groups, each with an enabled game at issue 1 and
// kRigPlayersPerGroup players holding plenty of points.
void open_games(Database& db, Players players);

// A number of its own for every run of the process: the seen-ids store is
// process-wide, so the message ids of one run must never be those of
// another, whichever benchmark or repetition made them.
int next_run();

// Bet message number `seq` of run `run`, as the listener reads it off the
// event stream: `stake` points on 单 or 双 in turn, in group seq % kRigGroups,
// by the players of the groups in turn.
IncomingText bet_text(int run, int seq, Players players, double stake);

// The number of a message of bet_text in its run.
int seq_of(const ChatMessage& message);

// The intake of the program around `db`, with the program's shared states,
// a chat client that answers every send at once and a lottery whose issue 1
// is open with its draw far beyond the run. A log line of any level but
// "ok" is a complaint: the first is kept (BENCH_TRACE set in the
// environment prints every line). Not for use by several threads at once,
// except that push() may be called from one thread while the runtime runs.
class IntakeRig {
 public:
  // Told on a runtime thread of each message whose handling has ended (its
  // bet stored and answered), by its number in the run.
  using Handled = std::function<void(int seq)>;

  explicit IntakeRig(std::shared_ptr<Database> db);
  // Stops the intake and the runtime when stop() was not called.
  ~IntakeRig();
  IntakeRig(const IntakeRig&) = delete;
  IntakeRig& operator=(const IntakeRig&) = delete;

  const App& app() const;
  // The context the intake's handlers and the page's commands run with.
  const HandlerCtx& ctx() const;
  boost::asio::any_io_executor executor() const;

  // Starts the intake workers, then `threads` runtime threads.
  void start(unsigned threads, Handled handled = {});
  // Into the intake channel, without waiting.
  void push(ChatMessage message) const;
  // Returns once `count` messages have been handled.
  void wait_handled(int count) const;
  // Stops the intake and the runtime and joins the runtime's threads.
  void stop();

  // Aborts, naming the first complaint, unless the groups' open bets stake
  // `expected` points in all: a run that stored other stakes than it sent
  // measured something else.
  void check_staked(double expected) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelk::bench
