/*
 * Fills one dispatcher with the account commands by passing it to four registration functions in
 * turn.
 */
#include "account.hpp"
#include "credentials.hpp"
#include "identity_client.hpp"
#include "login_flow.hpp"
#include "meterly_client.hpp"

namespace account {

void register_commands(core::Dispatcher& d) {
  register_credential_commands(d);
  register_login_commands(d);
  register_identity_commands(d);
  register_meterly_commands(d);
}

}  // namespace account
