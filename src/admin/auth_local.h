// Password hashing of the admin accounts, over libtomcrypt and the system's random source. Main
// thread only (the hash registry is filled on first use).
#pragma once

#include <cstddef>

#include "admin/admin.h"

enum { AUTH_HEX_DIGEST = 65 };  // 64 hexadecimal digits of a SHA-256 digest and the terminator

// The form new and changed passwords are stored in, as the account line names it.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
#define AUTH_KDF_CURRENT "pbkdf2-sha256:1"
#else
#define AUTH_KDF_CURRENT "pbkdf2-sha256:100000"
#endif

// Fills out with 2 * bytes lower-case hexadecimal digits from getrandom; false (out empty) when
// the system source fails. outSize must hold them and the terminator.
bool Auth_RandomHex(char *out, int outSize, int bytes);
// The hash of a password in the record's form: kdf "" is one SHA-256 of "password.salt" (the text
// cut to limit - 1 characters), "pbkdf2-sha256:<rounds>" derives 32 bytes from the password and
// the salt text. Lower-case hexadecimal; false for an unknown form or a failed hash.
bool Auth_HashPassword(const char *password, const char *salt, const char *kdf, int limit, char out[AUTH_HEX_DIGEST]);
// Rounds of a derived form; 0 for the single SHA-256 form and for anything unknown.
int Auth_KdfRounds(const char *kdf);
// A new salt and hash of the password in the current form, into the record.
bool Auth_SetRecordPassword(authAdmin_t *record, const char *password);
