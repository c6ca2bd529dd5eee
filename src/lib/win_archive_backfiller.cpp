/*
 * Runs the win archive backfill on a jthread. Each step processes one chunk and reports whether
 * rounds remain, and the stop token is checked before every chunk. A failure goes to the callback
 * and ends the thread. The destructor requests a stop and then joins.
 */
#include "lib/win_archive_backfiller.h"

#include <utility>

#include "db/database.h"

namespace zelk {
namespace {

void run_backfill(const std::stop_token& stop, Database& db, const WinArchiveBackfiller::Failed& failed,
                  const WinArchiveBackfiller::Options& options) {
  WinArchiveBackfill backfill(db, options.chunk_rounds);
  while (!stop.stop_requested()) {
    Result<bool> more = backfill.step();
    if (!more) {
      if (failed) failed(more.error());
      return;
    }
    if (!*more) return;
    // Runs only after a chunk that left rounds to do, so the last chunk skips it.
    if (options.after_chunk) options.after_chunk();
  }
}

}  // namespace

WinArchiveBackfiller::WinArchiveBackfiller(std::shared_ptr<Database> db, Failed failed, Options options)
    : thread_([db = std::move(db), failed = std::move(failed), options = std::move(options)](std::stop_token stop) {
        run_backfill(stop, *db, failed, options);
      }) {}

WinArchiveBackfiller::WinArchiveBackfiller(std::shared_ptr<Database> db, Failed failed)
    : WinArchiveBackfiller(std::move(db), std::move(failed), Options{}) {}

WinArchiveBackfiller::~WinArchiveBackfiller() {
  request_stop();
  wait();
}

void WinArchiveBackfiller::request_stop() { thread_.request_stop(); }

void WinArchiveBackfiller::wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace zelk
