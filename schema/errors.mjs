// The error codes of the wire, in two separate sets: the shell's codes (a failed command or
// built-in; the page sees them as `Error.code`) and the engine's method error codes (the `code` of
// a "methodError" event). Each has a stable snake_case name; the order is the order of the native
// enum. Add a code only when some caller needs to tell it apart from the others.

/** core::ErrorCode, the page's SHELL_ERROR_CODES and the table in docs/shell-bridge.md (the meanings are that table's). */
export const SHELL_ERROR_CODES = [
  {
    name: "failed",
    meaning: "anything without a more specific code",
  },
  {
    name: "channel_closed",
    meaning: "the engine is not running (\"channel closed\"), or a newer request of the same kind displaced a waiting one (\"... response channel closed\"): the call is over without a result",
  },
  {
    name: "unknown_command",
    meaning: "neither a program command nor a built-in of that name",
  },
  {
    name: "invalid_argument",
    meaning: "an argument that could not be decoded, or a malformed message",
  },
  {
    name: "not_available",
    meaning: "a command of the table that this build does not have (\"command <name> is not available in this build\"), or a granted built-in without a meaning here",
  },
  {
    name: "not_allowed",
    meaning: "refused by a permission: the built-in ACL, the file scope (\"forbidden path: ...\"), a URL scheme, the origin check",
  },
  {
    name: "not_found",
    meaning: "a file that does not exist",
  },
  {
    name: "timeout",
    meaning: "the engine did not answer in time (\"timed out waiting for ...\")",
  },
  {
    name: "internal",
    meaning: "a fault of the program itself (a command that ended without an answer, state that is not set up)",
  },
  {
    name: "unauthorized",
    meaning: "a cloud service refused the sign-in token or key (it answered HTTP 401)",
  },
  {
    name: "network",
    meaning: "a service could not be reached, or answered with another HTTP error or a body that could not be read",
  },
  {
    name: "io",
    meaning: "reading or writing a local file, folder or pipe failed (other than a missing file)",
  },
];

/** The engine's RequestError codes (METHOD_ERROR_CODES), read by the page's methodError route. */
export const METHOD_ERROR_CODES = [
  { name: "unknown_method", meaning: "no handler has this name" },
  { name: "invalid_params", meaning: "a parameter is missing, of the wrong type or out of range" },
  { name: "not_found", meaning: "the session, job, task, server or entry named does not exist" },
  { name: "busy", meaning: "the session is answering; the request would disturb the running turn" },
  { name: "save_failed", meaning: "the change was made but could not be written to disk" },
  { name: "unsupported", meaning: "this engine does not do what was asked" },
  {
    name: "failed",
    meaning: "the request was carried out and did not succeed (a merge, an undo, a connection)",
  },
  { name: "internal", meaning: "an exception no handler expected" },
];
