// Registers the hashes the server relies on (SHA-1, SHA-256, Tiger) with libtomcrypt and runs
// each one's known-answer self-test, so that a broken crypto library stops the server at start
// instead of producing wrong identities later.
#include "admin/sec_crypto.h"

#include <tomcrypt.h>

#include "core/common.h"

namespace {

struct SecHash {
  const ltc_hash_descriptor *desc;
  const char *name;
};

}  // namespace

void Sec_Init() {
  const SecHash hashes[] = {{&sha1_desc, "SHA1"}, {&sha256_desc, "SHA256"}, {&tiger_desc, "TIGER"}};

  Com_Printf(CON_CHANNEL_SYSTEM, "--- Crypto Initializing ---\n");
  for (const SecHash &hash : hashes) {
    if (register_hash(hash.desc) == -1) Com_Error(ERR_FATAL, "Couldn't register hash function %s", hash.name);
  }
  for (const SecHash &hash : hashes) {
    int result = hash.desc->test();
    bool passed = result == CRYPT_OK || result == CRYPT_NOP;
    Com_Printf(CON_CHANNEL_SYSTEM, "Testing %s hash function - %s.\n", hash.name, passed ? "positive" : "negative");
    if (!passed) {
      Com_Error(ERR_FATAL, "Sec module failed to initialize! Error code: %s. Shutting down...\n",
                error_to_string(result));
    }
  }
  Com_Printf(CON_CHANNEL_SYSTEM, "--- Crypto Initialization Complete ---\n");
}
