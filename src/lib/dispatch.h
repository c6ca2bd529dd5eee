#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/ipc.h"

namespace zelk {

struct HandlerCtx;

namespace commands {
struct CommandEntry;
}

// The one handler of every command the page calls (see CommandHandler):
// matches the name exactly against the command table, takes the command's
// context, shared states and arguments from `ctx` (the one the program built
// at start-up) and the payload, and runs it.
// Immediate commands answer before this returns; task commands answer from a
// detached task on the application's runtime, which is started here.
// Returns false, without answering, for a name outside the table. Keeps no
// state of its own.
bool dispatch_command(const HandlerCtx& ctx, IpcCall& call);

// The command table, in the order the page's features list them.
std::span<const commands::CommandEntry> command_table();

}  // namespace zelk
