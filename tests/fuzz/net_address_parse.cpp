// Fuzz target of the address parser: arbitrary text (after one byte choosing the wanted type)
// through NET_StringToAdr, then every printer; a parsed address printed in full must parse back
// into the same address. Names never reach the network: the resolver here always fails.
#include <netdb.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_engine.h"
#include "net/net_address.h"
#include "net/net_address_local.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

int NoResolver(const char *, const char *, const addrinfo *, addrinfo **res) {
  *res = nullptr;
  return EAI_NONAME;
}

const net_address_type_t wantedTypes[] = {NA_UNSPEC, NA_IP, NA_IP6, NA_TCP, NA_TCP6, NA_BOT, NA_LOOPBACK};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = FuzzEngine_InitThreads();
  (void)initialized;
  net_resolver = NoResolver;
  if (size < 1) return 0;

  const net_address_type_t wanted = wantedTypes[data[0] % (sizeof(wantedTypes) / sizeof(wantedTypes[0]))];
  std::vector<char> text(data + 1, data + size);
  text.push_back('\0');

  net_address_t a;
  memset(&a, 0x5A, sizeof(a));
  const int ret = NET_StringToAdr(text.data(), &a, wanted);
  Check(ret >= 0 && ret <= 2);
  if (ret == 0) {
    Check(a.type == NA_BOT);
    return 0;
  }
  Check(a.type >= NA_IP && a.type <= NA_TCP6);
  Check(a.sock == 0);  // no socket is open in this program

  char buf[NET_ADDRSTRMAXLEN];
  const char *full = NET_AdrToStringMT(&a, buf, sizeof(buf));
  Check(strlen(full) < sizeof(buf));
  char shortBuf[NET_ADDRSTRMAXLEN];
  Check(strlen(NET_AdrToStringShortMT(&a, shortBuf, sizeof(shortBuf))) < sizeof(shortBuf));
  char maskBuf[NET_ADDRSTRMAXLEN];
  Check(strlen(NET_AdrMaskToStringMT(&a, maskBuf, sizeof(maskBuf))) < sizeof(maskBuf));
  Check(strlen(NET_AdrToConnectionString(&a)) < NET_ADDRSTRMAXLEN);

  net_address_t back;
  Check(NET_StringToAdr(full, &back, static_cast<net_address_type_t>(a.type)) == 1);
  Check(NET_CompareAdr(&a, &back));
  Check(a.scope_id == back.scope_id);
  Check(NET_CompareBaseAdrMask(&a, &back, data[0]));
  (void)Sys_IsLANAddress(&a);
  return 0;
}
