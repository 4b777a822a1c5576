// Password hashes of the admin accounts. Accounts written by older servers hold one SHA-256 of
// "password.salt"; those still verify, but everything this server stores is PBKDF2-HMAC-SHA-256
// with a random salt, so that a leaked configuration file does not give passwords away cheaply.
#include <sys/random.h>
#include <tomcrypt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "admin/auth_local.h"
#include "admin/sec_crypto.h"
#include "core/arshared.h"

namespace {

constexpr char KDF_PREFIX[] = "pbkdf2-sha256:";
constexpr int KDF_MAX_ROUNDS = 10000000;  // a hand-edited file must not stall a login for minutes
constexpr int SHA256_BYTES = 32;
constexpr int LEGACY_TEXT_CHARS = 1024;

void Auth_ToHex(const unsigned char *bytes, int count, char *out) {
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < count; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  out[2 * count] = '\0';
}

bool Auth_FillRandom(unsigned char *buffer, size_t length) {
  size_t got = 0;
  while (got < length) {
    const ssize_t n = getrandom(buffer + got, length - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool Auth_RandomHex(char *out, int outSize, int bytes) {
  unsigned char raw[64];
  out[0] = '\0';
  if (bytes <= 0 || bytes > static_cast<int>(sizeof(raw)) || outSize < 2 * bytes + 1) return false;
  if (!Auth_FillRandom(raw, static_cast<size_t>(bytes))) return false;
  Auth_ToHex(raw, bytes, out);
  return true;
}

int Auth_KdfRounds(const char *kdf) {
  const size_t prefix = sizeof(KDF_PREFIX) - 1;
  if (strncmp(kdf, KDF_PREFIX, prefix) != 0) return 0;
  const char *digits = kdf + prefix;
  if (!*digits || strlen(digits) > 8) return 0;
  for (const char *p = digits; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
  }
  const int rounds = atoi(digits);
  return rounds >= 1 && rounds <= KDF_MAX_ROUNDS ? rounds : 0;
}

bool Auth_HashPassword(const char *password, const char *salt, const char *kdf, int limit, char out[AUTH_HEX_DIGEST]) {
  out[0] = '\0';
  unsigned char digest[SHA256_BYTES];
  if (!kdf[0]) {
    char text[LEGACY_TEXT_CHARS];
    if (limit > static_cast<int>(sizeof(text))) limit = sizeof(text);
    Com_sprintf(text, limit, "%s.%s", password, salt);
    hash_state md;
    if (sha256_init(&md) != CRYPT_OK ||
        sha256_process(&md, reinterpret_cast<const unsigned char *>(text), strlen(text)) != CRYPT_OK ||
        sha256_done(&md, digest) != CRYPT_OK) {
      return false;
    }
  } else {
    const int rounds = Auth_KdfRounds(kdf);
    if (rounds == 0) return false;
    // The hash registry is the server's own, set up at start; programs that call this before
    // (tests) set it up here in its usual order.
    if (!Sec_Initialized()) Sec_Init();
    const int hash = SEC_HASH_SHA256;
    unsigned long length = sizeof(digest);
    if (hash < 0 ||
        pkcs_5_alg2(reinterpret_cast<const unsigned char *>(password), strlen(password),
                    reinterpret_cast<const unsigned char *>(salt), strlen(salt), rounds, hash, digest,
                    &length) != CRYPT_OK ||
        length != sizeof(digest)) {
      return false;
    }
  }
  Auth_ToHex(digest, SHA256_BYTES, out);
  return true;
}

bool Auth_SetRecordPassword(authAdmin_t *record, const char *password) {
  char salt[2 * AUTH_PBKDF2_SALT_BYTES + 1];
  char hash[AUTH_HEX_DIGEST];
  if (!Auth_RandomHex(salt, sizeof(salt), AUTH_PBKDF2_SALT_BYTES)) return false;
  if (!Auth_HashPassword(password, salt, AUTH_KDF_CURRENT, 0, hash)) return false;
  Ar_strncpyz(record->salt, salt, sizeof(record->salt));
  Ar_strncpyz(record->passwordHash, hash, sizeof(record->passwordHash));
  Ar_strncpyz(record->kdf, AUTH_KDF_CURRENT, sizeof(record->kdf));
  return true;
}
