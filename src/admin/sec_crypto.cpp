// Registers the hashes the server relies on (SHA-1, SHA-256, Tiger) with libtomcrypt and runs
// each one's known-answer self-test, so that a broken crypto library stops the server at start
// instead of producing wrong identities later; hashing and the client signature check.
#include "admin/sec_crypto.h"

// Debian builds libtomcrypt with libtommath as its math back end; the define exposes it.
#define LTM_DESC
#include <tomcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"

// Computes and checks digests and RSA signatures through libtomcrypt's global registries. Sec_Init
// has to run first: it fills the hash slots, and until it has set the initialized flag the hashing
// calls and Sec_VerifyHash return 0. Hashing of memory and of files shares one entry check and one
// exit, with only the feeding of the data in between, and leaves its failures in SecCryptErr. The
// update check joins both halves: the PEM key becomes DER, the public-key operation recovers the
// signed text, and that text is compared with a fresh SHA-256 hex digest.
int SecCryptErr;
// -1 means not registered yet. SecHashStart refuses negative indexes, so hashing with one of these
// before Sec_Init ends as an argument error.
int SEC_HASH_SHA1 = -1;
int SEC_HASH_SHA256 = -1;
int SEC_HASH_TIGER = -1;

namespace {

// One row of the start-up table; slot points at the public index variable that Sec_Init fills once
// the hash has passed its test.
struct SecHash {
  const ltc_hash_descriptor *desc;
  const char *name;
  int *slot;
};

int initialized;
constexpr int SEC_SHA1_SLOT = 0;  // the signature check names the hash in registry slot 0

// Indexed directly by error code, so the order is fixed: entry 13 is CRYPT_MEM and entry 16 is
// CRYPT_INVALID_ARG, the same numbers as SEC_ERR_MEM and SEC_ERR_INVALID_ARG.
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
  // SHA-1 has to stay first: registration takes the first free slot, and signing and signature
  // checks name the hash by the fixed SEC_SHA1_SLOT, not by SEC_HASH_SHA1.
  const SecHash hashes[] = {{&sha1_desc, "SHA1", &SEC_HASH_SHA1},
                            {&sha256_desc, "SHA256", &SEC_HASH_SHA256},
                            {&tiger_desc, "TIGER", &SEC_HASH_TIGER}};

  // The RSA functions do their big-number work through ltc_mp, so it has to be set before the
  // first key is imported or used.
  ltc_mp = ltm_desc;
  Com_Printf(CON_CHANNEL_SYSTEM, "--- Crypto Initializing ---\n");
  for (const SecHash &hash : hashes) {
    if (register_hash(hash.desc) == -1) Com_Error(ERR_FATAL, "Couldn't register hash function %s", hash.name);
  }
  for (const SecHash &hash : hashes) {
    int result = hash.desc->test();
    // CRYPT_NOP is what a libtomcrypt built without self-tests returns; it means not tested, not
    // failed.
    bool passed = result == CRYPT_OK || result == CRYPT_NOP;
    Com_Printf(CON_CHANNEL_SYSTEM, "Testing %s hash function - %s.\n", hash.name, passed ? "positive" : "negative");
    if (!passed) {
      Com_Error(ERR_FATAL, "Sec module failed to initialize! Error code: %s. Shutting down...\n",
                Sec_CryptErrStr(result));
    }
    *hash.slot = find_hash(hash.desc->name);
  }
  // Set last, after every slot has been filled, because the hashing calls take this flag as proof
  // that the registry is ready.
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
  // Two digits per byte plus the terminator: a 32-byte SHA-256 digest needs 65 characters, so a
  // capacity of 64 is refused before anything is written.
  if (outLength < 2 * length + 1) {
    SecCryptErr = SEC_ERR_MEM;
    return 0;
  }
  for (long i = 0; i < length; ++i) {
    // High half first: byte 0x3f gives 0x3f >> 4 = 3 and 0x3f & 15 = 15, hence "3f".
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 15];
  }
  out[2 * length] = 0;
  return 1;
}

namespace {

// The checks both hashing calls share; the hash's descriptor, or null with SecCryptErr set (left
// unchanged before Sec_Init).
const ltc_hash_descriptor *SecHashStart(int hashIndex, bool argumentsGiven, const long *outLength) {
  // The range test comes before the registry is touched. An index inside the range can still name
  // an empty slot, which hash_is_valid catches below.
  if (!argumentsGiven || !outLength || *outLength <= 0 || hashIndex < 0 || hashIndex >= SEC_HASH_SLOTS) {
    SecCryptErr = SEC_ERR_INVALID_ARG;
    return nullptr;
  }
  if (!initialized) return nullptr;
  if (hash_is_valid(hashIndex) != CRYPT_OK) {
    SecCryptErr = SEC_ERR_INVALID_ARG;
    return nullptr;
  }
  SecCryptErr = CRYPT_OK;
  // Compares with the raw digest size in both modes. Hex output needs more, so a capacity of 40
  // for SHA-256 passes here (32 bytes) and is refused later by Sec_BinaryToHex, with the same
  // SEC_ERR_MEM.
  if (*outLength < static_cast<long>(hash_descriptor[hashIndex].hashsize)) {
    SecCryptErr = SEC_ERR_MEM;
    return nullptr;
  }
  return &hash_descriptor[hashIndex];
}

// The digest into out: raw with its size, or as hex text.
int SecHashFinish(int err, const std::vector<unsigned char> &digest, void *out, long *outLength, arboolean raw) {
  if (err != CRYPT_OK) {
    SecCryptErr = err;
    return 0;
  }
  if (raw) {
    memcpy(out, digest.data(), digest.size());
    *outLength = static_cast<long>(digest.size());
    return 1;
  }
  // In hex mode *outLength is only read as the capacity; it is not changed to the text's length.
  return Sec_BinaryToHex(digest.data(), static_cast<long>(digest.size()), static_cast<char *>(out), *outLength);
}

}  // namespace

int Sec_HashMemory(int hashIndex, const void *data, long length, void *out, long *outLength, arboolean raw) {
  const ltc_hash_descriptor *desc = SecHashStart(hashIndex, data && out && length > 0, outLength);
  if (!desc) return 0;
  // The digest goes to a buffer of its own first, so the caller's buffer stays untouched when a
  // hashing step fails.
  std::vector<unsigned char> digest(desc->hashsize);
  hash_state state;
  int err = desc->init(&state);
  if (err == CRYPT_OK) {
    err = desc->process(&state, static_cast<const unsigned char *>(data), static_cast<unsigned long>(length));
  }
  if (err == CRYPT_OK) err = desc->done(&state, digest.data());
  return SecHashFinish(err, digest, out, outLength, raw);
}

int Sec_VerifyHash(const byte *signature, unsigned long signatureLength, void *key, const byte *hash,
                   unsigned long hashLength) {
  if (!signature || !key || !hash || !initialized) return 0;
  int valid = 0;
  // Two results come back: err tells whether the check could be carried out, valid whether the
  // signature matched. A mismatch can leave err at CRYPT_OK, so both are tested.
  const int err = rsa_verify_hash_ex(signature, signatureLength, hash, hashLength, LTC_PKCS_1_V1_5, SEC_SHA1_SLOT, 0,
                                     &valid, static_cast<rsa_key *>(key));
  return err == CRYPT_OK && valid == 1 ? 1 : 0;
}

// ---- files, keys, the update signature -----------------------------------------------------------

namespace {

constexpr long SEC_FILE_READ_BYTES = 1024;
constexpr int SEC_PEM_MAX_CHARS = 32768;
constexpr long SEC_DER_BYTES = 16384;
constexpr long SEC_SIGNATURE_BYTES = 131072;
constexpr long SEC_RECOVERED_BYTES = 16383;
constexpr int SEC_RSA_EXPONENT = 65537;
constexpr int SEC_MALLOC_EXIT_CODE = 666;

// The key that update files are signed with (RSA-2048, SubjectPublicKeyInfo). Whoever signs
// updates holds the private half; operators who sign their own replace the setting.
const char SEC_UPDATE_KEY_PEM[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA0kswxtIQZKhXy6Buc4FT\n"
    "MXPtVbzZoxj3kXGZuqrWPzDGBL8VmH/u6lrSJo5YyYzEbnMOhghpkhKjJxgfzYXc\n"
    "qrEjwnV6hoIaGQvgKCp+GCltXUIAlZ9BOnfvHVZJN/utlfdd0Pko903LbV1jg6Ud\n"
    "F5xWsLrIFjAOv2PDe+B9nQptjinSAYSN5BQjEZv60jVAK691KKLaBlYPHipcacYy\n"
    "SwZwhKHOugLFR/5dwT2fDJR47CgXZQj2AK/rxEKLo6oWmDCH9qv8Y80xOviyjr2+\n"
    "UOXtJPuCC57xdE9JAIUhD74LwQ52zGZTrAEZdIIkcGGchctR2f59m0ZFlPASXD5e\n"
    "mQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

cvar_record_t *sec_updateSigningKey;

const char *Sec_UpdateKeyPem() {
  // Registered on first use. The string is read again on each call, so a changed setting counts
  // from the next signature check on.
  if (!sec_updateSigningKey) {
    sec_updateSigningKey = Cvar_RegisterString("sec_updateSigningKey", SEC_UPDATE_KEY_PEM, 0,
                                               "Public key (PEM) that update files must be signed with");
  }
  return sec_updateSigningKey->current.string;
}

}  // namespace

void *Sec_Malloc(size_t size) {
  // malloc(0) may return null, which would look like exhausted memory; asking for one byte avoids
  // that.
  void *p = malloc(size ? size : 1);
  if (!p) {
    fputs("ERROR: Sec_Malloc - No memory!\nTerminating...", stdout);
    // POSIX hands the parent only the low eight bits of the status, so 666 is seen as 666 - 512 =
    // 154.
    exit(SEC_MALLOC_EXIT_CODE);
  }
  return p;
}

int Sec_HashFile(int hashIndex, const char *path, void *out, long *outLength, arboolean raw) {
  const ltc_hash_descriptor *desc = SecHashStart(hashIndex, path && out, outLength);
  if (!desc) return 0;
  FILE *f = fopen(path, "rb");
  if (!f) {
    SecCryptErr = SEC_ERR_INVALID_ARG;
    return 0;
  }
  hash_state state;
  unsigned char buffer[SEC_FILE_READ_BYTES];
  int err = desc->init(&state);
  // A piece shorter than 1024 bytes ends the loop. 2500 bytes are read as 1024, 1024 and 452; 2048
  // bytes need a third read that returns 0 and is not hashed. An empty file therefore gives the
  // digest of no data, whereas Sec_HashMemory refuses length 0.
  for (size_t n = SEC_FILE_READ_BYTES; err == CRYPT_OK && n == SEC_FILE_READ_BYTES;) {
    n = fread(buffer, 1, sizeof(buffer), f);
    if (n) err = desc->process(&state, buffer, static_cast<unsigned long>(n));
  }
  fclose(f);
  std::vector<unsigned char> digest(desc->hashsize);
  if (err == CRYPT_OK) err = desc->done(&state, digest.data());
  return SecHashFinish(err, digest, out, outLength, raw);
}

int Sec_Pem2Der(const char *pem, byte *out, unsigned long *outLength) {
  // The end of the BEGIN line is found by its last two dashes and the line break, in either
  // line-end style. pem must not be null; on entry *outLength is the capacity of out, afterwards
  // the decoded size.
  const char *lf = strstr(pem, "--\n");
  const char *crlf = strstr(pem, "--\r\n");
  if (!lf && !crlf) return CRYPT_INVALID_PACKET;
  // Takes whichever match comes first and steps over it: 3 characters for "--\n", 4 for "--\r\n".
  const char *p = lf && (!crlf || lf < crlf) ? lf + 3 : crlf + 4;
  std::string body;
  // Standard base64 has no '-', so the first one belongs to the END line. Line breaks and spaces
  // fall outside '!' to 'z' and are dropped.
  for (; *p && *p != '-' && static_cast<int>(body.size()) < SEC_PEM_MAX_CHARS; ++p) {
    if (*p >= '!' && *p <= 'z') body.push_back(*p);
  }
  return base64_decode(reinterpret_cast<const unsigned char *>(body.data()), body.size(), out, outLength);
}

int rsa_decrypt_puplickey_nnj(const byte *in, unsigned long inLength, byte *out, unsigned long *outLength,
                              int *status, void *key) {
  LTC_ARGCHK(in != nullptr);
  LTC_ARGCHK(out != nullptr);
  LTC_ARGCHK(outLength != nullptr);
  LTC_ARGCHK(status != nullptr);
  LTC_ARGCHK(key != nullptr);
  rsa_key *rsa = static_cast<rsa_key *>(key);
  *status = 0;
  const unsigned long modulusBytes = static_cast<unsigned long>(ltc_mp.unsigned_size(rsa->N));
  // An RSA signature is exactly as long as the modulus: 256 bytes for a 2048-bit key. *status is
  // already 0 here, so an early return also reads as not valid.
  if (inLength != modulusBytes) return CRYPT_INVALID_PACKET;
  unsigned char *block = static_cast<unsigned char *>(malloc(inLength));
  if (!block) return CRYPT_MEM;
  unsigned long blockLength = inLength;
  int err = ltc_mp.rsa_me(in, inLength, block, &blockLength, PK_PUBLIC, rsa);
  if (err == CRYPT_OK) {
    // EMSA is the padding type for signatures. What remains in out is the signed message itself,
    // with no hash identifier looked for or removed.
    err = pkcs_1_v1_5_decode(block, blockLength, LTC_PKCS_1_EMSA, static_cast<unsigned long>(ltc_mp.count_bits(rsa->N)),
                             out, outLength, status);
  }
  free(block);
  return err;
}

int Sec_VerifyMemory(const char *signatureText, const void *data, long length) {
  static byte der[SEC_DER_BYTES];
  unsigned long derLength = sizeof(der);
  if (Sec_Pem2Der(Sec_UpdateKeyPem(), der, &derLength) != CRYPT_OK) {
    Com_PrintError(CON_CHANNEL_SYSTEM, "Pem to Der conversion failed\n");
    return 0;
  }
  std::vector<byte> signature(SEC_SIGNATURE_BYTES);
  unsigned long signatureLength = SEC_SIGNATURE_BYTES;
  // The null test stands first so that strlen is not reached without a text.
  if (!signatureText || base64_decode(reinterpret_cast<const unsigned char *>(signatureText), strlen(signatureText),
                                      signature.data(), &signatureLength) != CRYPT_OK) {
    Com_DPrintf(CON_CHANNEL_SYSTEM, "Not a valid base64 text\n");
    return 0;
  }
  rsa_key key;
  int err = rsa_import(der, derLength, &key);
  if (err != CRYPT_OK) {
    Com_PrintError(CON_CHANNEL_SYSTEM, "rsa_import failed with error code %d:%s\n", err, Sec_CryptErrStr(err));
    return 0;
  }
  // One byte more than the capacity passed on, so that the terminator written below fits even
  // after a message of the full 16383 bytes.
  std::vector<byte> message(SEC_RECOVERED_BYTES + 1);
  unsigned long messageLength = SEC_RECOVERED_BYTES;
  int valid = 0;
  err = rsa_decrypt_puplickey_nnj(signature.data(), signatureLength, message.data(), &messageLength, &valid, &key);
  // Freed before the result is looked at, so the returns below have no key to release.
  rsa_free(&key);
  if (err != CRYPT_OK || messageLength > SEC_RECOVERED_BYTES) {
    Com_PrintError(CON_CHANNEL_SYSTEM, "rsa_decrypt_puplickey_nnj failed with error code %d:%s\n", err,
                   Sec_CryptErrStr(err));
    return 0;
  }
  if (!valid) return 0;
  message[messageLength] = 0;
  char digest[1025];
  long digestCapacity = sizeof(digest);
  // Asks for hex text because the signer signed the digest's hex form. Data of length 0 is refused
  // by Sec_HashMemory, so an empty file cannot pass this check.
  if (!Sec_HashMemory(SEC_HASH_SHA256, data, length, digest, &digestCapacity, qfalse)) {
    Com_PrintError(CON_CHANNEL_SYSTEM, "Hashing has failed with errorcode %s\n", Sec_CryptErrStr(SecCryptErr));
    return 0;
  }
  // Ignores case, so a digest signed in upper-case hex matches the lower-case one made here.
  return Ar_stricmp(reinterpret_cast<const char *>(message.data()), digest) == 0 ? 1 : 0;
}

int Sec_MakeRsaKey(int sizeBytes, void *key) {
  // Registered once and remembered. sprng reads the system's random source and keeps no state,
  // hence the null state passed to rsa_make_key.
  static int prng = -1;
  if (prng < 0) {
    register_prng(&sprng_desc);
    prng = find_prng("sprng");
  }
  return rsa_make_key(nullptr, prng, sizeBytes, SEC_RSA_EXPONENT, static_cast<rsa_key *>(key));
}

int Sec_SignHash(const byte *hash, unsigned long hashLength, byte *signature, unsigned long *signatureLength,
                 void *key) {
  // PKCS #1 v1.5 signature padding uses no random bytes, so no generator is passed.
  return rsa_sign_hash_ex(hash, hashLength, signature, signatureLength, LTC_PKCS_1_V1_5, nullptr, 0, SEC_SHA1_SLOT, 0,
                          static_cast<rsa_key *>(key));
}
