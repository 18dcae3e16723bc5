#pragma once
// Files and attachments: the attachment parse command and its cache, the page's file access,
// clipboard files, pickers and opening paths.
//
// Every command here is reached through the dispatcher; the parse runs as a task and blocks
// that task's thread for its OCR requests and conversions, the others answer inside the call.
namespace core {
class Dispatcher;
}

namespace attachments {

void register_commands(core::Dispatcher& dispatcher);

}  // namespace attachments
