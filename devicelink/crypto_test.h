#pragma once

// Local self-check of the session primitives: two graphs agree a key over Curve25519, the
// first message protected by a random key, then exchange the confirmation message.
void crypto_testing();
// The same check with its outcome.
bool crypto_self_check();
