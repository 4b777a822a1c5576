// Cryptographic helpers over libtomcrypt (libtommath as its big-number back end): the hash
// registry with its start-up self-tests, hashing to hex text or raw bytes with a kept last-error
// code, error names, and the RSA PKCS #1 v1.5 signature check of connecting clients' identities.
// Sec_Init: main thread at start-up; afterwards any thread (the registry is not changed again).
// SecCryptErr is one process-wide value: a caller on a busy server may see another thread's code.
#pragma once

#include <cstddef>

#include "core/q_shared.h"

extern int SecCryptErr;
// Registry slots of the three hashes; 0, 1 and 2 after Sec_Init.
extern int SEC_HASH_SHA1;
extern int SEC_HASH_SHA256;
extern int SEC_HASH_TIGER;

enum {
  SEC_ERR_INVALID_ARG = 16,
  SEC_ERR_MEM = 13,
  SEC_HASH_SLOTS = 32,
};

void Sec_Init();
int Sec_Initialized();
// 1 on success. *outLength is the capacity of out; raw mode sets it to the digest size. Hex mode
// writes lower-case hex digits and a terminator.
int Sec_HashMemory(int hashIndex, const void *data, long length, void *out, long *outLength, arboolean raw);
int Sec_BinaryToHex(const byte *data, long length, char *out, long outLength);
const char *Sec_CryptErrStr(int code);
// 1 when signature is an RSA PKCS #1 v1.5 signature of the SHA-1 hash under the public key.
int Sec_VerifyHash(const byte *signature, unsigned long signatureLength, void *key, const byte *hash,
                   unsigned long hashLength);

// Allocates or ends the process (exit code 666) when memory is exhausted.
void *Sec_Malloc(size_t size);
// As Sec_HashMemory, over the file at an operating-system path read in 1024-byte pieces; a file
// that cannot be opened sets SecCryptErr 16.
int Sec_HashFile(int hashIndex, const char *path, void *out, long *outLength, arboolean raw);
// DER bytes of the first PEM block; a libtomcrypt error code.
int Sec_Pem2Der(const char *pem, byte *out, unsigned long *outLength);
// RSA public-key operation and PKCS #1 v1.5 signature-block decoding; a libtomcrypt error code,
// *status 1 when the block was valid.
int rsa_decrypt_puplickey_nnj(const byte *in, unsigned long inLength, byte *out, unsigned long *outLength,
                              int *status, void *key);
// 1 when the base64 text is the update key's signature of the SHA-256 hex digest of the data.
// The key is the setting sec_updateSigningKey (PEM), by default the project's update key.
int Sec_VerifyMemory(const char *signatureText, const void *data, long length);
// Not called by the server: a key of sizeBytes with exponent 65537, and a PKCS #1 v1.5 signature
// over a SHA-1 hash.
int Sec_MakeRsaKey(int sizeBytes, void *key);
int Sec_SignHash(const byte *hash, unsigned long hashLength, byte *signature, unsigned long *signatureLength,
                 void *key);
