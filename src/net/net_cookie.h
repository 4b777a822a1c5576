// Challenge cookies: a 32-bit number computed from a peer's address, port and a secret drawn at
// start-up, so a challenge can be handed out and checked later without keeping any state. Also the
// bare SHA-1 compression step the cookie is built on (libtomcrypt keeps its own private).
// Threads: NET_CookieInit on the main thread at start-up; afterwards any thread may compute cookies
// (the secret is only read).
#pragma once

#include <cstdint>

#include "core/q_shared.h"
#include "net/net_address.h"

enum {
  NET_COOKIE_SECRET_BYTES = 58,  // fills the 64-byte block after an IPv4 address and port
  SHA1_BLOCK_BYTES = 64,
  SHA1_STATE_WORDS = 5,
  SHA1_WORK_WORDS = 80,
};

// Random bytes drawn once per process; never printed or stored.
extern byte net_cookieSecret[NET_COOKIE_SECRET_BYTES];

void NET_CookieInit();
// The cookie of an IPv4 or IPv6 address with its port; 0 for every other address type.
uint32_t NET_CookieHash(const net_address_t *address);

// The SHA-1 initial state.
void sha_init(uint32_t state[SHA1_STATE_WORDS]);
// One SHA-1 compression of a 64-byte block into state; work is the caller's 80-word schedule.
// No padding and no length block: the bare step.
void sha_transform(uint32_t state[SHA1_STATE_WORDS], const byte block[SHA1_BLOCK_BYTES],
                   uint32_t work[SHA1_WORK_WORDS]);
