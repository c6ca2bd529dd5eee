#pragma once

namespace zelk {

// The start-up sequence of the program: opens the store, builds and registers
// the nine shared states, serves the page and its command bridge on
// 127.0.0.1, opens the window "main" on the page where a display is present
// and the build has a window, starts the background tasks (setup_hook) and
// hands the calling thread to the window's event loop, or else to the async
// runtime, for the life of the process. Closing the window ends the process
// with status 0.
//
// Options: "--headless" (serve only, no window), "--port N" (default 8780, 0
// takes a free port). Without a window it prints the page address with its
// secret on a line of its own once the server listens. Returns only on a
// start-up failure: the exit status (101 for a fatal failure, whose text went
// to stderr; 2 for a bad command line).
int run(int argc, char** argv);

}  // namespace zelk
