// Cryptographic services: hashing files, PEM to DER, and the update-signature check against a key
// the test makes (its public half in the setting, its private half signing the SHA-256 digest).
#include <gtest/gtest.h>
#include <tomcrypt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "admin/sec_crypto.h"
#include "core/arcommon_mem.h"
#include "core/cvar.h"
#include "support/scratch.h"

namespace {

// Checks the hashing, key-format and signature services by running them on known inputs and on RSA
// keys. The suite set-up prepares zone memory, the settings and the crypto module once, in that
// order, and the tests share that state. In the update check a fresh key's public half goes into
// sec_updateSigningKey as PEM text, its private half signs a digest, and Sec_VerifyMemory must
// accept the exact data and reject changed data or a changed signature.
class SecCryptoTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool initialized = false;
    if (!initialized) {
      Com_InitSmallZoneMemory();
      if (!Cvar_FindVar("cvar_cheats")) Cvar_Init();
      Sec_Init();
      initialized = true;
    }
  }
};

// Allows 4/3 of the input plus 8 characters for padding and the terminator: 256 bytes need 344 +
// 1, and the buffer has 341 + 8 = 349. The encoder then reports the real length.
std::string Base64(const unsigned char *data, unsigned long length) {
  std::string out(4 * length / 3 + 8, '\0');
  unsigned long outLength = out.size();
  base64_encode(data, length, reinterpret_cast<unsigned char *>(&out[0]), &outLength);
  out.resize(outLength);
  return out;
}

TEST_F(SecCryptoTest, HashFileAndMissingFile) {
  const std::string dir = zarvo_test::MakeScratchFolder("sec-XXXXXX");
  const std::string path = dir + "/abc.txt";
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("abc", f);
  fclose(f);
  char hex[65];
  long cap = sizeof(hex);
  ASSERT_TRUE(Sec_HashFile(SEC_HASH_SHA256, path.c_str(), hex, &cap, qfalse));
  EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  cap = sizeof(hex);
  EXPECT_FALSE(Sec_HashFile(SEC_HASH_SHA256, (dir + "/missing").c_str(), hex, &cap, qfalse));
  EXPECT_EQ(SecCryptErr, 16);
}

TEST_F(SecCryptoTest, TheDefaultUpdateKeyIsAnRsa2048PublicKey) {
  // This call must stay ahead of the Cvar_VariableString read below, because it also registers the
  // setting with its default key.
  EXPECT_FALSE(Sec_VerifyMemory("not base64 !!!", "x", 1));
  byte der[4096];
  unsigned long length = sizeof(der);
  EXPECT_EQ(Sec_Pem2Der("no lines here", der, &length), CRYPT_INVALID_PACKET);
  length = sizeof(der);
  ASSERT_EQ(Sec_Pem2Der(Cvar_VariableString("sec_updateSigningKey"), der, &length), CRYPT_OK);
  rsa_key key;
  ASSERT_EQ(rsa_import(der, length, &key), CRYPT_OK);
  EXPECT_EQ(rsa_get_size(&key), 256);
  rsa_free(&key);
}

TEST_F(SecCryptoTest, UpdateSignatureOverTheSha256Digest) {
  rsa_key key;
  ASSERT_EQ(Sec_MakeRsaKey(128, &key), CRYPT_OK);
  unsigned char der[1024];
  unsigned long derLength = sizeof(der);
  ASSERT_EQ(rsa_export(der, &derLength, PK_PUBLIC | PK_STD, &key), CRYPT_OK);
  std::string pem = "-----BEGIN PUBLIC KEY-----\n" + Base64(der, derLength) + "\n-----END PUBLIC KEY-----\n";
  Sec_VerifyMemory("", "", 0);  // registers the setting
  Cvar_Set("sec_updateSigningKey", pem.c_str());

  const char data[] = "update file contents";
  char digest[65];
  long cap = sizeof(digest);
  ASSERT_TRUE(Sec_HashMemory(SEC_HASH_SHA256, data, sizeof(data) - 1, digest, &cap, qfalse));
  unsigned char signature[512];
  unsigned long signatureLength = sizeof(signature);
  // Signs the 64 hex characters, not the 32 raw digest bytes. NA1 padding adds no hash identifier
  // around them.
  ASSERT_EQ(rsa_sign_hash_ex(reinterpret_cast<unsigned char *>(digest), 64, signature, &signatureLength,
                             LTC_PKCS_1_V1_5_NA1, nullptr, 0, 0, 0, &key),
            CRYPT_OK);
  const std::string text = Base64(signature, signatureLength);
  EXPECT_TRUE(Sec_VerifyMemory(text.c_str(), data, sizeof(data) - 1));
  EXPECT_FALSE(Sec_VerifyMemory(text.c_str(), data, sizeof(data) - 2));
  signature[10] ^= 1;
  EXPECT_FALSE(Sec_VerifyMemory(Base64(signature, signatureLength).c_str(), data, sizeof(data) - 1));

  // The connect check's signature form: PKCS #1 v1.5 over a SHA-1 hash.
  byte hash[20] = {1, 2, 3};
  // Starts again from the full buffer size, since signatureLength now holds the length of the
  // first signature.
  unsigned long sigLength = sizeof(signature);
  ASSERT_EQ(Sec_SignHash(hash, sizeof(hash), signature, &sigLength, &key), CRYPT_OK);
  EXPECT_TRUE(Sec_VerifyHash(signature, sigLength, &key, hash, sizeof(hash)));
  hash[0] ^= 1;
  EXPECT_FALSE(Sec_VerifyHash(signature, sigLength, &key, hash, sizeof(hash)));
  rsa_free(&key);
  // The setting outlives this test, and the default-key test reads it.
  Cvar_Reset("sec_updateSigningKey");
}

}  // namespace
