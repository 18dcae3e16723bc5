#pragma once
// The engine's start, held back for the window's. Launched at setup, node loads its bundle and
// sets itself up for about a second of processor time; on a machine with few processors that
// competes with the window and its web process for the first paint. When start-up asks for it,
// the first engine launched runs stopped (SIGSTOP, through a pidfd) from its launch until it is
// released: by the first request or ping forwarded to it, by the program's end, or when the
// limit has passed. It is then continued (SIGCONT) and runs as it would have from the start, at
// the user's own priority. Nothing else changes: the launch, its process id and its log records
// come at setup as before, and requests wait in its standard input and are answered.
#include <chrono>
#include <string_view>

namespace sidecar {

// Asks that the next engine launched be held, for at most `limit` from now. Once per program;
// a later call does nothing.
void hold_engine_start(std::chrono::milliseconds limit);

// Lets a held engine run (or, when none has been launched yet, keeps the next one from being
// held). `why` goes into the runtime log when an engine was held. Idempotent.
void release_engine_start(std::string_view why);

// Releases the hold as the program ends and joins the thread that bounds it.
void end_engine_start_hold();

namespace detail {
// Called by the launch with the process started (the keeper, when `kept`, whose only child is
// node) before anything is written to it.
void hold_launched_engine(int pid, bool kept);
}  // namespace detail

}  // namespace sidecar
