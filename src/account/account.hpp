#pragma once
// Sign-in through the default browser (a loopback callback server), sign-out, the credentials in
// the desktop keyring and the clients of the identity service.
namespace core {
class Dispatcher;
}

namespace account {

// Binds the credential, sign-in, sign-out and identity-service commands.
void register_commands(core::Dispatcher& dispatcher);

}  // namespace account
