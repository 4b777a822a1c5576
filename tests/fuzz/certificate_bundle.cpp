// The trusted-root bundle named by SSL_CERT_FILE comes from outside the program: its PEM reader
// must take any bytes, and every block it hands on must lie inside the decoded buffer.
#include <cstdint>
#include <cstring>

#include "core/sys_platform.h"

namespace {

int TouchEveryByte(void *context, const unsigned char *der, size_t length) {
  unsigned *sum = static_cast<unsigned *>(context);
  for (size_t i = 0; i < length; ++i) *sum += der[i];
  return length & 1;  // accept some, refuse others
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  unsigned sum = 0;
  int accepted = Sys_ParseCertificateBundle(reinterpret_cast<const char *>(data), size, &sum, TouchEveryByte);
  if (accepted < 0) __builtin_trap();
  return 0;
}
