// Registers the hashes the server relies on (SHA-1, SHA-256, Tiger) with libtomcrypt and runs
// each one's known-answer self-test, so that a broken crypto library stops the server at start
// instead of producing wrong identities later; hashing and the client signature check.
#include "admin/sec_crypto.h"

// Debian builds libtomcrypt with libtommath as its math back end; the define exposes it.
#define LTM_DESC
#include <tomcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/arshared.h"
#include "core/common.h"

int SecCryptErr;
int SEC_HASH_SHA1 = -1;
int SEC_HASH_SHA256 = -1;
int SEC_HASH_TIGER = -1;

namespace {

struct SecHash {
  const ltc_hash_descriptor *desc;
  const char *name;
  int *slot;
};

int initialized;
constexpr int SEC_SHA1_SLOT = 0;  // the signature check names the hash in registry slot 0

const char *const cryptErrorNames[] = {
    "CRYPT_OK",
    "CRYPT_ERROR",
    "CRYPT_NOP",
    "CRYPT_INVALID_KEYSIZE",
    "CRYPT_INVALID_ROUNDS",
    "CRYPT_FAIL_TESTVECTOR",
    "CRYPT_BUFFER_OVERFLOW",
    "CRYPT_INVALID_PACKET",
    "CRYPT_INVALID_PRNGSIZE",
    "CRYPT_ERROR_READPRNG",
    "CRYPT_INVALID_CIPHER",
    "CRYPT_INVALID_HASH",
    "CRYPT_INVALID_PRNG",
    "CRYPT_MEM",
    "CRYPT_PK_TYPE_MISMATCH",
    "CRYPT_PK_NOT_PRIVE",
    "CRYPT_INVALID_ARG",
    "CRYPT_FILE_NOTFOUND",
    "CRYPT_PK_INVALID_TYPE",
    "CRYPT_PK_INVALID_SYSTEM",
    "CRYPT_PK_DUP",
    "CRYPT_NO_FOUND",
    "CRYPT_INVALID_SIZE",
    "CRYPT_INVALID_PRIME_SIZE",
    "CRYPT_PK_INVALID_PADDING",
};

}  // namespace

void Sec_Init() {
  const SecHash hashes[] = {{&sha1_desc, "SHA1", &SEC_HASH_SHA1},
                            {&sha256_desc, "SHA256", &SEC_HASH_SHA256},
                            {&tiger_desc, "TIGER", &SEC_HASH_TIGER}};

  ltc_mp = ltm_desc;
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
                Sec_CryptErrStr(result));
    }
    *hash.slot = find_hash(hash.desc->name);
  }
  initialized = 1;
  Com_Printf(CON_CHANNEL_SYSTEM, "--- Crypto Initialization Complete ---\n");
}

int Sec_Initialized() { return initialized; }

const char *Sec_CryptErrStr(int code) {
  if (code < 0 || code >= static_cast<int>(sizeof(cryptErrorNames) / sizeof(cryptErrorNames[0]))) {
    return "Unknown error";
  }
  return cryptErrorNames[code];
}

int Sec_BinaryToHex(const byte *data, long length, char *out, long outLength) {
  static const char digits[] = "0123456789abcdef";
  if (outLength < 2 * length + 1) {
    SecCryptErr = SEC_ERR_MEM;
    return 0;
  }
  for (long i = 0; i < length; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 15];
  }
  out[2 * length] = 0;
  return 1;
}

int Sec_HashMemory(int hashIndex, const void *data, long length, void *out, long *outLength, arboolean raw) {
  if (!data || !out || !outLength || *outLength <= 0 || length <= 0 || hashIndex < 0 || hashIndex >= SEC_HASH_SLOTS) {
    SecCryptErr = SEC_ERR_INVALID_ARG;
    return 0;
  }
  if (!initialized) return 0;
  if (hash_is_valid(hashIndex) != CRYPT_OK) {
    SecCryptErr = SEC_ERR_INVALID_ARG;
    return 0;
  }
  SecCryptErr = CRYPT_OK;
  const ltc_hash_descriptor &desc = hash_descriptor[hashIndex];
  const long digestSize = static_cast<long>(desc.hashsize);
  if (*outLength < digestSize) {
    SecCryptErr = SEC_ERR_MEM;
    return 0;
  }
  std::vector<unsigned char> digest(static_cast<size_t>(digestSize));
  hash_state state;
  int err = desc.init(&state);
  if (err == CRYPT_OK) err = desc.process(&state, static_cast<const unsigned char *>(data), static_cast<unsigned long>(length));
  if (err == CRYPT_OK) err = desc.done(&state, digest.data());
  if (err != CRYPT_OK) {
    SecCryptErr = err;
    return 0;
  }
  if (raw) {
    memcpy(out, digest.data(), digest.size());
    *outLength = digestSize;
    return 1;
  }
  return Sec_BinaryToHex(digest.data(), digestSize, static_cast<char *>(out), *outLength);
}

int Sec_VerifyHash(const byte *signature, unsigned long signatureLength, void *key, const byte *hash,
                   unsigned long hashLength) {
  if (!signature || !key || !hash || !initialized) return 0;
  int valid = 0;
  const int err = rsa_verify_hash_ex(signature, signatureLength, hash, hashLength, LTC_PKCS_1_V1_5, SEC_SHA1_SLOT, 0,
                                     &valid, static_cast<rsa_key *>(key));
  return err == CRYPT_OK && valid == 1 ? 1 : 0;
}
