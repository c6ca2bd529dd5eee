#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "db/migrations.h"
#include "util/error.h"

namespace zelk {

class Database;

// The win archive's backfill on a thread of its own, a chunk under each hold
// of the store (WinArchiveBackfill), while the program and the page work:
// before each chunk, every caller waiting for the store has its turn.
// Owned by the program's root: a stop asked for ends the thread after the
// chunk it is on, and the destructor asks for one and joins, so the program
// never ends in the middle of a chunk's transaction. A stop part-way is taken
// up at the next start: every chunk moves the checked mark with its rows. A
// failure ends the thread and is handed to `failed` on it; the archive's
// reads then keep saying that it is not complete.
class WinArchiveBackfiller {
 public:
  using Failed = std::function<void(const Error& why)>;

  struct Options {
    std::size_t chunk_rounds = WinArchiveBackfill::kChunkRounds;
    // Called on the backfill's thread after each chunk that leaves rounds to
    // do, before the stop is looked at (tests hold the thread there).
    std::function<void()> after_chunk{};
  };

  // Starts the thread at once.
  WinArchiveBackfiller(std::shared_ptr<Database> db, Failed failed, Options options);
  WinArchiveBackfiller(std::shared_ptr<Database> db, Failed failed);
  ~WinArchiveBackfiller();
  WinArchiveBackfiller(const WinArchiveBackfiller&) = delete;
  WinArchiveBackfiller& operator=(const WinArchiveBackfiller&) = delete;

  // Asks the thread to end after its current chunk; returns at once.
  void request_stop();
  // Returns once the thread has ended: the archive is complete, a stop was
  // asked for, or a chunk failed. For the owner's thread only.
  void wait();

 private:
  std::jthread thread_;
};

}  // namespace zelk
