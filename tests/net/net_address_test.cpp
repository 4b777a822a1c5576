// Network addresses: parsing of every text form (ports, brackets, zones, mapped IPv4, localhost),
// the printed forms and their buffer rules, comparison with and without port and on a prefix, the
// LAN and reserved tests, the host address list with its static IPv6 choice, the DNS cache, and
// the texts of socket errors. No socket is open here: the socket layer has its own tests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/print_capture.h"
#include "net/net.h"
#include "net/net_address_local.h"

namespace {

// Turns address texts into net_address_t values and back, and checks the verdicts given on them.
// Most tests build addresses with the small helpers below or get them from NET_StringToAdr, then
// compare printed text, type and return code. The code under test keeps global state: the
// net_enabled bits, the localIP list with numIP, the DNS cache and the captured console text.
// SetUp therefore resets these before a test starts, and a test that moves the global clock
// com_frameTime puts it back itself. A few tests ask the system for the machine's own name and
// skip themselves when it does not resolve.
class NetAddressTest : public testing::Test {
 protected:
  // Runs once per suite. Both steps look first whether the work is done, because another suite in
  // the same process may already have set up the cvar system or registered net_enabled.
  static void SetUpTestSuite() {
    if (!Cvar_FindVar("cvar_cheats")) Cvar_Init();
    // The value is a bit set: 1 enables IPv4 and 2 enables IPv6, so 3 turns on both families.
    if (!net_enabled) {
      net_enabled = Cvar_RegisterInt("net_enabled", 3, 0, 8, CVAR_ARCHIVE | CVAR_LATCHED, "Enables / Disables Network");
    }
  }
  // The address list and the DNS cache outlive a test, so they are emptied here. A leftover host
  // address would make IsLan true for it, and a leftover cache entry would answer a lookup that
  // should fail.
  void SetUp() override {
    print_capture::Start();
    SetEnabled(3);
    NET_DnsCacheClear();
    NET_ClearLocalAddresses();
  }
  // LocalhostFollowsTheEnabledFamilies ends with IPv6 alone enabled; putting 3 back keeps that
  // from reaching tests outside this fixture.
  void TearDown() override { SetEnabled(3); }
  static void SetEnabled(int bits) { Cvar_SetInt(net_enabled, bits); }
};

// The result is filled with 0xAB before parsing, so a field that NET_StringToAdr forgets to set
// shows up as garbage rather than as a lucky zero. The return code goes to ret when the caller
// passes one.
net_address_t Parse(const char *text, net_address_type_t wanted = NA_UNSPEC, int *ret = nullptr) {
  net_address_t a;
  memset(&a, 0xAB, sizeof(a));
  const int r = NET_StringToAdr(text, &a, wanted);
  if (ret) *ret = r;
  return a;
}

// Takes the port in host order and stores it in network order, as the address structure holds it.
// The remaining twelve bytes of ip, the scope and the socket stay zero.
net_address_t Ip4(int a, int b, int c, int d, int port = PORT_SERVER, int type = NA_IP) {
  net_address_t adr{};
  adr.type = type;
  adr.ip[0] = static_cast<byte>(a);
  adr.ip[1] = static_cast<byte>(b);
  adr.ip[2] = static_cast<byte>(c);
  adr.ip[3] = static_cast<byte>(d);
  adr.port = htons(static_cast<uint16_t>(port));
  return adr;
}

// Bad text is recorded as a test failure but does not stop the test, since a helper that returns a
// value cannot use the fatal assertions.
net_address_t Ip6(const char *text, int port = PORT_SERVER, int type = NA_IP6) {
  net_address_t adr{};
  adr.type = type;
  EXPECT_EQ(inet_pton(AF_INET6, text, adr.ip), 1) << text;
  adr.port = htons(static_cast<uint16_t>(port));
  return adr;
}

// Returns a copy of the printed text, so the result does not depend on how long the printer keeps
// its own buffer.
std::string ParsedText(const char *text, net_address_type_t wanted = NA_UNSPEC) {
  net_address_t a = Parse(text, wanted);
  return NET_AdrToString(&a);
}

// Takes the address by value so that a temporary such as Ip4(10, 0, 0, 1) can be tested, although
// Sys_IsLANAddress wants a pointer.
bool IsLan(net_address_t a) { return Sys_IsLANAddress(&a) != 0; }

// ---- Parsing -----------------------------------------------------------------------------------

struct ParseCase {
  const char *text;
  net_address_type_t wanted;
  // 0 means the text was refused, 1 that it carried a port, and 2 that it had none and PORT_SERVER
  // was filled in.
  int ret;
  // A refused text leaves the type NA_BOT, which is why those rows print as "bot".
  int type;
  const char *printed;  // NET_AdrToString of the result
  // The number after "%" in an IPv6 text, or 0; compared only for texts that parse.
  uint32_t scope;
};

TEST_F(NetAddressTest, ParsesEveryTextForm) {
  const ParseCase cases[] = {
      {"1.2.3.4", NA_UNSPEC, 2, NA_IP, "1.2.3.4:28960", 0},
      {"1.2.3.4:0", NA_UNSPEC, 1, NA_IP, "1.2.3.4:0", 0},
      {"1.2.3.4:27015", NA_IP, 1, NA_IP, "1.2.3.4:27015", 0},
      {"1.2.3.4:65537", NA_UNSPEC, 1, NA_IP, "1.2.3.4:1", 0},  // only the low 16 bits of the port
      {"1.2.3.4:", NA_UNSPEC, 1, NA_IP, "1.2.3.4:0", 0},
      {"[::1]:28960", NA_UNSPEC, 1, NA_IP6, "[::1]:28960", 0},
      {"[::1]:500", NA_IP6, 1, NA_IP6, "[::1]:500", 0},
      {"[::1]", NA_UNSPEC, 2, NA_IP6, "[::1]:28960", 0},
      {"::1", NA_UNSPEC, 2, NA_IP6, "[::1]:28960", 0},
      {"[::1", NA_UNSPEC, 2, NA_IP6, "[::1]:28960", 0},     // no closing bracket: all host
      {"[::1]x", NA_UNSPEC, 2, NA_IP6, "[::1]:28960", 0},   // "]" not followed by ":": no port
      {"::1]:77", NA_UNSPEC, 1, NA_IP6, "[::1]:77", 0},
      // Without brackets the last group is never a port: one address (the 5-digit group makes
      // these two invalid, rather than fe80::1 on port 28960).
      {"::1:28960", NA_UNSPEC, 0, NA_BOT, "bot", 0},
      {"fe80::1:28960", NA_UNSPEC, 0, NA_BOT, "bot", 0},
      {"fe80::1:2896", NA_UNSPEC, 2, NA_IP6, "[fe80::1:2896]:28960", 0},
      {"[fe80::1%3]:500", NA_UNSPEC, 1, NA_IP6, "[fe80::1%3]:500", 3},
      {"fe80::1%3", NA_IP6, 2, NA_IP6, "[fe80::1%3]:28960", 3},
      {"fe80::1%eth0", NA_UNSPEC, 2, NA_IP6, "[fe80::1]:28960", 0},  // a zone by name gives 0
      {"10.1.2.3", NA_IP6, 2, NA_IP6, "[::ffff:10.1.2.3]:28960", 0},
      {"10.1.2.3:7", NA_TCP, 1, NA_TCP, "10.1.2.3:7", 0},
      {"[::1]:7", NA_TCP6, 1, NA_TCP6, "[::1]:7", 0},
      {"LocalHost", NA_UNSPEC, 2, NA_IP6, "[::1]:28960", 0},
      {"localhost:500", NA_IP, 1, NA_IP, "127.0.0.1:500", 0},
      {"LOCALHOST", NA_IP6, 2, NA_IP6, "[::1]:28960", 0},
      {"localhost", NA_TCP, 2, NA_TCP, "127.0.0.1:28960", 0},
      {"::1", NA_IP, 0, NA_BOT, "bot", 0},  // an IPv6 literal is no IPv4 address
      {"[]:5", NA_UNSPEC, 0, NA_BOT, "bot", 0},
  };
  for (const ParseCase &c : cases) {
    int ret = -1;
    net_address_t a = Parse(c.text, c.wanted, &ret);
    EXPECT_EQ(ret, c.ret) << c.text;
    EXPECT_EQ(a.type, c.type) << c.text;
    EXPECT_STREQ(NET_AdrToString(&a), c.printed) << c.text;
    // After a refusal the test asks nothing of the scope, socket and reserved fields, so callers
    // should look at the return code before using them.
    if (c.ret) {
      EXPECT_EQ(a.scope_id, c.scope) << c.text;
      EXPECT_EQ(a.sock, 0) << c.text << ": no socket is open, so none is chosen";
      EXPECT_EQ(a.reserved, 0) << c.text;
    }
  }
}

TEST_F(NetAddressTest, Ipv4AddressUsesOnlyTheFirstFourBytes) {
  net_address_t a = Parse("9.8.7.6");
  // The twelve elements not listed are zero, so the comparison also proves that the parser
  // overwrote the 0xAB filler in the unused part of ip.
  const byte expected[16] = {9, 8, 7, 6};
  EXPECT_EQ(memcmp(a.ip, expected, sizeof(expected)), 0);
  EXPECT_EQ(a.port, htons(PORT_SERVER));
}

TEST_F(NetAddressTest, LocalhostFollowsTheEnabledFamilies) {
  SetEnabled(1);
  EXPECT_EQ(ParsedText("localhost"), "127.0.0.1:28960");
  SetEnabled(2);
  EXPECT_EQ(ParsedText("localhost"), "[::1]:28960");
  EXPECT_EQ(ParsedText("localhost", NA_IP), "127.0.0.1:28960");
}

TEST_F(NetAddressTest, TextLongerThanTheBuffersIsCutNotOverrun) {
  // 3000 characters are far more than a host name may have, so even the shortened name cannot
  // resolve and the result is NA_BOT.
  std::string longHost(3000, 'a');
  net_address_t a = Parse(longHost.c_str());
  EXPECT_EQ(a.type, NA_BOT);
  std::string longPort = "1.2.3.4:" + std::string(2000, '9');
  int ret = 0;
  a = Parse(longPort.c_str(), NA_UNSPEC, &ret);
  // A return of 1 shows the port part was still recognised after the cut. Its value is not
  // checked, as a long run of nines has no meaningful 16-bit port.
  EXPECT_EQ(ret, 1);
  EXPECT_EQ(a.type, NA_IP);
}

// ---- Printing ----------------------------------------------------------------------------------

TEST_F(NetAddressTest, PrintsShortAndMaskedForms) {
  net_address_t v4 = Ip4(192, 0, 2, 77, 27015);
  net_address_t tcp4 = Ip4(192, 0, 2, 77, 80, NA_TCP);
  net_address_t v6 = Ip6("2001:db8:1:2::9", 1234);
  v6.scope_id = 0;
  // A zeroed address has the type that prints as "bot", so forgetting to set the type yields a bot
  // address, not an IPv4 one.
  net_address_t bot{};
  net_address_t loop{};
  loop.type = NA_LOOPBACK;

  EXPECT_STREQ(NET_AdrToStringShort(&v4), "192.0.2.77");
  EXPECT_STREQ(NET_AdrToStringShort(&tcp4), "192.0.2.77");
  EXPECT_STREQ(NET_AdrToStringShort(&v6), "2001:db8:1:2::9");
  EXPECT_STREQ(NET_AdrToStringShort(&bot), "bot");
  EXPECT_STREQ(NET_AdrToStringShort(&loop), "loopback");

  // Masking hides the last two bytes of an IPv4 address but keeps the port, so two clients behind
  // one address can still be told apart in a log.
  EXPECT_STREQ(NET_AdrMaskToString(&v4), "192.0.x.x:27015");
  EXPECT_STREQ(NET_AdrMaskToString(&tcp4), "192.0.x.x:80");
  // For IPv6 the first three 16-bit groups stay and are padded to four digits, without "::"
  // shortening: db8 becomes 0db8 and 1 becomes 0001.
  EXPECT_STREQ(NET_AdrMaskToString(&v6), "[2001:0db8:0001:x:x:x:x:x]:1234");
  EXPECT_STREQ(NET_AdrMaskToString(&bot), "bot");
  EXPECT_STREQ(NET_AdrMaskToString(&loop), "loopback");
  EXPECT_STREQ(NET_AdrToString(&loop), "loopback");
  EXPECT_STREQ(NET_AdrToString(nullptr), "(null)");
}

TEST_F(NetAddressTest, PrinterBufferRules) {
  net_address_t v4 = Ip4(1, 2, 3, 4);
  char buf[64];

  memset(buf, 'z', sizeof(buf));
  EXPECT_EQ(NET_AdrToStringMT(&v4, buf, 47), buf);
  EXPECT_STREQ(buf, "buf < NET_ADDRSTRMAXLEN");
  memset(buf, 'z', sizeof(buf));
  NET_AdrMaskToStringMT(&v4, buf, 10);
  EXPECT_STREQ(buf, "buf < NET");  // cut to the buffer
  // With a size of 10 the error text keeps nine characters and a terminator, filling buf[0] to
  // buf[9]; buf[10] is the first byte that must stay untouched.
  EXPECT_EQ(buf[10], 'z');
  NET_AdrToStringShortMT(&v4, buf, 48);
  EXPECT_STREQ(buf, "1.2.3.4");

  // A null address never touches the buffer; the types with no text leave it as it was.
  strcpy(buf, "untouched");
  EXPECT_STREQ(NET_AdrToStringMT(nullptr, buf, sizeof(buf)), "(null)");
  EXPECT_STREQ(buf, "untouched");
  // For these types the returned buffer still holds whatever was there before, so a caller passing
  // such a type needs to have initialised it.
  for (int type : {NA_BAD, NA_BROADCAST, NA_MULTICAST6, NA_UNSPEC}) {
    net_address_t odd = v4;
    odd.type = type;
    EXPECT_EQ(NET_AdrToStringMT(&odd, buf, sizeof(buf)), buf);
    EXPECT_STREQ(buf, "untouched") << type;
  }
}

TEST_F(NetAddressTest, ConnectionStringWithoutAnOpenSocketShowsNullLocalSide) {
  net_address_t v4 = Ip4(1, 2, 3, 4, 5000);
  // This number belongs to no open socket of the net layer, so the local side has no address to
  // print and shows as "(null)".
  v4.sock = 12345;
  EXPECT_STREQ(NET_AdrToConnectionString(&v4), "1.2.3.4:5000<=>(null)");
  EXPECT_STREQ(NET_AdrToConnectionStringMask(&v4), "1.2.x.x:5000<=>(null)");
  EXPECT_STREQ(NET_AdrToConnectionStringShort(&v4), "1.2.3.4<=>(null)");
  // The shared 48-byte buffer cuts a long remote side.
  net_address_t v6 = Ip6("2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff", 65535);
  std::string text = NET_AdrToConnectionString(&v6);
  // The remote side takes 46 characters: 38 for the address, 2 brackets and 6 for ":65535". That
  // leaves room for the "<" of "<=>" and the terminator, 48 bytes in all.
  EXPECT_EQ(text.size(), 47u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("[2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff]:65535<", 0), 0u) << text;
}

// ---- Comparison and classification -------------------------------------------------------------

TEST_F(NetAddressTest, ComparesWithAndWithoutPort) {
  net_address_t a = Ip4(10, 0, 0, 1, 1000);
  net_address_t b = Ip4(10, 0, 0, 1, 2000);
  EXPECT_TRUE(NET_CompareBaseAdr(&a, &b));
  EXPECT_FALSE(NET_CompareAdr(&a, &b));
  b.port = a.port;
  EXPECT_TRUE(NET_CompareAdr(&a, &b));
  // Same bytes and same port as a, so nothing but the type can make the comparison fail.
  net_address_t tcp = a;
  tcp.type = NA_TCP;
  EXPECT_FALSE(NET_CompareBaseAdr(&a, &tcp)) << "types differ";

  net_address_t l1{}, l2{};
  l1.type = l2.type = NA_LOOPBACK;
  l1.port = 1;
  l2.port = 2;
  // Loopback addresses are equal by type alone: ports 1 and 2 make no difference, even to
  // NET_CompareAdr.
  EXPECT_TRUE(NET_CompareBaseAdr(&l1, &l2));
  EXPECT_TRUE(NET_CompareAdr(&l1, &l2));

  net_address_t v6a = Ip6("2001:db8::1", 1), v6b = Ip6("2001:db8::1", 2), v6c = Ip6("2001:db8::2", 1);
  EXPECT_TRUE(NET_CompareBaseAdr(&v6a, &v6b));
  EXPECT_FALSE(NET_CompareAdr(&v6a, &v6b));
  EXPECT_FALSE(NET_CompareBaseAdr(&v6a, &v6c));
}

TEST_F(NetAddressTest, BotAddressesNeverCompareEqualAndSayWhy) {
  net_address_t b1{}, b2{};
  // Empties the capture, so the message found below must come from the two comparisons.
  print_capture::Take();
  EXPECT_FALSE(NET_CompareBaseAdr(&b1, &b2));
  EXPECT_FALSE(NET_CompareAdr(&b1, &b2));
  EXPECT_NE(print_capture::Take().find("NET_CompareBaseAdr: bad address type\n"), std::string::npos);
}

// Compares whole bytes first and then the leading bits of the next one. With 12 bits, 0x10 and
// 0x1F both give 0x10 under the mask 0xF0 and match, while 0x20 does not. At 127 bits ::2 and ::3
// match because they differ in the last bit alone, but ::1 and ::2 also differ in the bit before
// it.
TEST_F(NetAddressTest, ComparesOnAPrefixOfBits) {
  struct MaskCase {
    net_address_t a, b;
    int bits;
    bool equal;
  } cases[] = {
      {Ip4(10, 0, 0, 1), Ip4(99, 9, 9, 9), 0, true},
      {Ip4(10, 0x10, 0, 1), Ip4(10, 0x1F, 7, 7), 12, true},   // byte 0 and the top 4 bits of byte 1
      {Ip4(10, 0x10, 0, 1), Ip4(10, 0x20, 0, 1), 12, false},
      {Ip4(10, 1, 2, 3), Ip4(10, 1, 2, 4), 24, true},
      {Ip4(10, 1, 2, 3), Ip4(10, 1, 2, 4), 32, false},
      {Ip4(10, 1, 2, 3), Ip4(10, 1, 2, 4), 1000, false},      // more than 32 bits means 32
      {Ip4(10, 1, 2, 3), Ip4(10, 1, 2, 3), -1, true},
      {Ip6("2001:db8::1"), Ip6("2001:db8:ffff::1"), 32, true},
      {Ip6("2001:db8::2"), Ip6("2001:db8::3"), 127, true},
      {Ip6("2001:db8::1"), Ip6("2001:db8::2"), 127, false},
      {Ip6("2001:db8::1"), Ip6("2001:db8::2"), 128, false},
      {Ip6("2001:db8::1"), Ip6("2001:db8::2"), 200, false},   // more than 128 bits means 128
      {Ip6("2001:db8::1"), Ip6("3001:db8::1"), 0, true},
  };
  for (const MaskCase &c : cases) {
    EXPECT_EQ(NET_CompareBaseAdrMask(&c.a, &c.b, c.bits) != 0, c.equal)
        << NET_AdrToString(&c.a) << " / " << NET_AdrToString(&c.b) << " bits " << c.bits;
  }
}

// The rows sit on both sides of the range edges: 172.15 and 172.32 around 172.16 to 172.31, and
// febf and fec0 at the end of the link-local range. A mask that is one bit too wide or too narrow
// fails here.
TEST_F(NetAddressTest, ClassifiesLanAndReservedAddresses) {
  struct ClassCase {
    net_address_t adr;
    bool lan;
    bool reserved;
  } cases[] = {
      {Ip4(10, 200, 1, 1), true, true},
      {Ip4(172, 15, 0, 1), false, false},
      {Ip4(172, 16, 0, 1), true, true},
      {Ip4(172, 31, 255, 255), true, true},
      {Ip4(172, 32, 0, 1), false, false},
      {Ip4(192, 168, 4, 4), true, true},
      {Ip4(192, 169, 0, 1), false, false},
      {Ip4(127, 0, 0, 1), true, true},
      {Ip4(8, 8, 8, 8), false, false},
      {Ip4(10, 0, 0, 1, 80, NA_TCP), true, false},  // TCP types are LAN by range, never reserved
      {Ip6("fe80::1"), true, true},
      {Ip6("febf::1"), true, true},
      {Ip6("fec0::1"), false, false},
      {Ip6("fc00::1"), true, true},
      {Ip6("fdff::1"), true, true},
      {Ip6("::1"), false, true},   // loopback is reserved, but not on the LAN test's list
      {Ip6("2001:db8::1"), false, false},
  };
  for (const ClassCase &c : cases) {
    EXPECT_EQ(Sys_IsLANAddress(&c.adr) != 0, c.lan) << NET_AdrToString(&c.adr);
    EXPECT_EQ(Sys_IsReservedAddress(&c.adr) != 0, c.reserved) << NET_AdrToString(&c.adr);
  }
  net_address_t loop{};
  loop.type = NA_LOOPBACK;
  EXPECT_TRUE(Sys_IsLANAddress(&loop));
  EXPECT_TRUE(Sys_IsReservedAddress(&loop));
  EXPECT_TRUE(NET_IsLocalAddress(loop));
  EXPECT_FALSE(NET_IsLocalAddress(Ip4(127, 0, 0, 1)));
}

// ---- Host address list -------------------------------------------------------------------------

sockaddr_storage V4Sockaddr(const char *text) {
  // Expects a numeric literal, as inet_pton resolves no names. The port stays 0.
  sockaddr_storage s{};
  auto *sin = reinterpret_cast<sockaddr_in *>(&s);
  sin->sin_family = AF_INET;
  inet_pton(AF_INET, text, &sin->sin_addr);
  return s;
}

sockaddr_storage V6Sockaddr(const char *text) {
  sockaddr_storage s{};
  auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&s);
  sin6->sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &sin6->sin6_addr);
  return s;
}

void AddHost(const sockaddr_storage &s) { NET_AddLocalAddress("", reinterpret_cast<const sockaddr *>(&s)); }

// The addresses come from documentation ranges, outside the private ones, so the host list is the
// one thing that can make them LAN. An entry matches its own type: NA_IP does not cover NA_TCP
// with the same bytes.
TEST_F(NetAddressTest, HostAddressesAreLanExactlyForTheirOwnType) {
  sockaddr_storage mine = V4Sockaddr("198.51.100.7");
  sockaddr_storage mine6 = V6Sockaddr("2001:db8::7");
  AddHost(mine);
  AddHost(mine6);
  EXPECT_TRUE(IsLan(Ip4(198, 51, 100, 7)));
  EXPECT_FALSE(IsLan(Ip4(198, 51, 100, 8))) << "all-ones netmask";
  EXPECT_FALSE(IsLan(Ip4(198, 51, 100, 7, 1, NA_TCP)));
  EXPECT_TRUE(IsLan(Ip6("2001:db8::7")));
  EXPECT_FALSE(IsLan(Ip6("2001:db8::7", 1, NA_TCP6)));

  localIP[0].type = 0;  // cleared from the list
  // Index 0 is the IPv4 entry because it was added first to a list that SetUp had emptied.
  EXPECT_FALSE(IsLan(Ip4(198, 51, 100, 7)));
}

// Adding to a full list drops the new address and keeps the old ones.
TEST_F(NetAddressTest, TheListHoldsThirtyTwoAddresses) {
  for (int i = 0; i < 33; ++i) {
    char text[32];
    snprintf(text, sizeof(text), "198.51.100.%d", i + 1);
    AddHost(V4Sockaddr(text));
  }
  EXPECT_EQ(numIP, 32);
  EXPECT_TRUE(IsLan(Ip4(198, 51, 100, 32)));
  EXPECT_FALSE(IsLan(Ip4(198, 51, 100, 33))) << "the 33rd was ignored";

  sockaddr_storage unix{};
  unix.ss_family = AF_UNIX;
  // The list is full at this point and would ignore any address; it has to be empty for the test
  // to show that the AF_UNIX family is what gets refused.
  NET_ClearLocalAddresses();
  AddHost(unix);
  NET_AddLocalAddress(nullptr, reinterpret_cast<const sockaddr *>(&unix));
  EXPECT_EQ(numIP, 0);
}

TEST_F(NetAddressTest, ChoosesStaticIpv6Addresses) {
  struct StaticCase {
    const char *text;
    bool isStatic;
  } cases[] = {
      {"2001:db8::1", true},                                // adjacent zero bytes in the identifier
      {"2001:db8:0:1:21a:2bff:fe3c:4d5e", true},            // built from a hardware address
      {"2001:db8:0:1:a1b2:c3d4:e5f6:1789", true},           // same identifier as the link-local one
      {"2001:db8:0:1:a1b2:c3d4:e5f6:9999", false},          // random-looking identifier
      {"fd00::1", false},                                   // unique-local
      {"fe80::a1b2:c3d4:e5f6:1789", false},                 // link-local itself
      {"::1", false},                                       // zero network prefix
  };
  // The order matters: the check below pairs localIP[i] with cases[i]. The IPv4 address added
  // afterwards lands at index 7, past that loop, and must not raise the count of 3.
  for (const StaticCase &c : cases) AddHost(V6Sockaddr(c.text));
  AddHost(V4Sockaddr("198.51.100.1"));
  EXPECT_EQ(NET_MarkStaticIPv6Addresses(), 3);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(localIP[i].isStatic != 0, cases[i].isStatic) << cases[i].text;

  net_address_t adr;
  // Works as an iterator: start with 0 and pass each return value back in. A hit at index i
  // returns i + 1, so the static entries at 0, 1 and 2 give 1, 2 and 3, and 0 means there are no
  // more.
  int next = NET_GetStaticIPv6Address(&adr, 0);
  EXPECT_EQ(next, 1);
  // The address is handed out as a TCP one with port and socket still zero, whatever type its list
  // entry has.
  EXPECT_EQ(adr.type, NA_TCP6);
  EXPECT_EQ(adr.port, 0);
  EXPECT_EQ(adr.sock, 0);
  EXPECT_STREQ(NET_AdrToStringShort(&adr), "2001:db8::1");
  next = NET_GetStaticIPv6Address(&adr, next);
  EXPECT_EQ(next, 2);
  next = NET_GetStaticIPv6Address(&adr, next);
  EXPECT_EQ(next, 3);
  EXPECT_STREQ(NET_AdrToStringShort(&adr), "2001:db8:0:1:a1b2:c3d4:e5f6:1789");
  EXPECT_EQ(NET_GetStaticIPv6Address(&adr, next), 0);
}

// Resolves the host name independently first, then expects NET_GetLocalAddress to have printed the
// same IPv4 addresses. What it finds depends on the machine, so the test compares against the
// resolver rather than fixed values.
TEST_F(NetAddressTest, DiscoversTheHostAddressesOfItsName) {
  char hostname[256];
  ASSERT_EQ(gethostname(hostname, sizeof(hostname)), 0);
  addrinfo hints{};
  // Naming one socket type keeps getaddrinfo from returning the same address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo *res = nullptr;
  if (getaddrinfo(hostname, nullptr, &hints, &res) != 0) GTEST_SKIP() << "the host name does not resolve here";
  std::vector<std::string> expected;
  for (addrinfo *r = res; r; r = r->ai_next) {
    char text[64];
    NET_SockaddrToNumericHost(r->ai_addr, text, sizeof(text));
    expected.push_back(std::string(r->ai_family == AF_INET ? "IP: " : "IP6: ") + text + "\n");
  }
  freeaddrinfo(res);

  print_capture::Take();
  NET_GetLocalAddress();
  const std::string out = print_capture::Take();
  EXPECT_NE(out.find(std::string("Hostname: ") + hostname + "\n"), std::string::npos) << out;
  ASSERT_GE(numIP, 1);
  bool anyV4 = false;
  for (int i = 0; i < numIP; ++i) anyV4 = anyV4 || localIP[i].type == NA_IP;
  if (anyV4) {
    // Loopback is always among the IPv4 entries, from the name or added as "localhost".
    EXPECT_TRUE(IsLan(Ip4(127, 0, 0, 1)));
  }
  for (const std::string &line : expected) {
    if (line.rfind("IP6: ", 0) == 0) continue;  // IPv6 lines may be cleared by the static choice
    EXPECT_NE(out.find(line), std::string::npos) << line << " in " << out;
  }
}

// ---- DNS cache ---------------------------------------------------------------------------------

TEST_F(NetAddressTest, CacheKeysOnHashAndTheTailAsWritten) {
  const byte v4[4] = {1, 2, 3, 4};
  const byte v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
  // Sized for IPv6; an IPv4 lookup fills the first four bytes.
  byte out[16];
  NET_DnsCacheStore("Master.Example.COM", AF_INET, v4);
  ASSERT_TRUE(NET_DnsCacheLookup("Master.Example.COM", AF_INET, out));
  EXPECT_EQ(memcmp(out, v4, 4), 0);
  EXPECT_FALSE(NET_DnsCacheLookup("master.example.com", AF_INET, out)) << "same hash, other tail";
  EXPECT_FALSE(NET_DnsCacheLookup("Master.Example.COM", AF_INET6, out)) << "no IPv6 address cached";
  EXPECT_FALSE(NET_DnsCacheLookup("Master.Example.COM", AF_UNSPEC, out));

  // Storing a second family under the same name adds to what is known about it instead of
  // replacing the IPv4 address.
  NET_DnsCacheStore("Master.Example.COM", AF_INET6, v6);
  ASSERT_TRUE(NET_DnsCacheLookup("Master.Example.COM", AF_INET6, out));
  EXPECT_EQ(memcmp(out, v6, 16), 0);
  ASSERT_TRUE(NET_DnsCacheLookup("Master.Example.COM", AF_INET, out)) << "the other family stays";
  EXPECT_EQ(memcmp(out, v4, 4), 0);

  // Equal tails of different names: the hash tells them apart.
  NET_DnsCacheStore("aaaa.long-name-tail.org", AF_INET, v4);
  EXPECT_FALSE(NET_DnsCacheLookup("bbbb.long-name-tail.org", AF_INET, out));
}

TEST_F(NetAddressTest, CacheReplacesTheLeastRecentlyUsedEntry) {
  // com_frameTime is the clock by which entries age. It is global, so its value is kept to be
  // restored at the end.
  const long long savedTime = com_frameTime;
  byte addr[4] = {10, 0, 0, 0};
  byte out[4];
  for (int i = 0; i < NET_DNS_CACHE_ENTRIES; ++i) {
    // Distinct times give the entries a strict order, with host0 the oldest, and fill the cache
    // exactly.
    com_frameTime = 1000 + i;
    addr[3] = static_cast<byte>(i);
    NET_DnsCacheStore(("host" + std::to_string(i)).c_str(), AF_INET, addr);
  }
  com_frameTime = 5000;
  // A successful lookup counts as use and renews the entry's time. host0 moves from 1000 to 5000,
  // which leaves host1, at 1001, as the next to be replaced.
  ASSERT_TRUE(NET_DnsCacheLookup("host0", AF_INET, out));  // host0 is now the most recent
  com_frameTime = 5001;
  addr[3] = 99;
  NET_DnsCacheStore("newcomer", AF_INET, addr);
  EXPECT_TRUE(NET_DnsCacheLookup("host0", AF_INET, out));
  EXPECT_FALSE(NET_DnsCacheLookup("host1", AF_INET, out)) << "host1 was the least recently used";
  ASSERT_TRUE(NET_DnsCacheLookup("newcomer", AF_INET, out));
  EXPECT_EQ(out[3], 99);
  for (int i = 2; i < NET_DNS_CACHE_ENTRIES; ++i) {
    EXPECT_TRUE(NET_DnsCacheLookup(("host" + std::to_string(i)).c_str(), AF_INET, out)) << i;
  }
  com_frameTime = savedTime;
}

TEST_F(NetAddressTest, ResolvedNamesAreCachedAndServedFromTheCache) {
  char hostname[256];
  ASSERT_EQ(gethostname(hostname, sizeof(hostname)), 0);
  net_address_t a;
  if (!Sys_StringToAdr(hostname, &a, NA_IP)) GTEST_SKIP() << "the host name has no IPv4 address here";
  EXPECT_EQ(a.type, NA_IP);
  EXPECT_EQ(a.port, 0);
  byte out[4];
  // Resolving the name must itself have stored the answer, since SetUp emptied the cache.
  ASSERT_TRUE(NET_DnsCacheLookup(hostname, AF_INET, out));
  EXPECT_EQ(memcmp(out, a.ip, 4), 0);

  // A cached answer wins over the resolver: plant one and ask again.
  const byte planted[4] = {203, 0, 113, 5};
  NET_DnsCacheStore(hostname, AF_INET, planted);
  ASSERT_TRUE(Sys_StringToAdr(hostname, &a, NA_IP));
  EXPECT_STREQ(NET_AdrToStringShort(&a), "203.0.113.5");
}

// ---- Errors and the hash -----------------------------------------------------------------------

TEST_F(NetAddressTest, SocketErrorsCarryTheSystemsTextAndTheirWinsockNumbers) {
  EXPECT_STREQ(NET_ErrorCodeString(EADDRINUSE), "Address already in use");
  EXPECT_STREQ(NET_ErrorCodeString(EAGAIN), "Resource temporarily unavailable");
  EXPECT_STREQ(NET_ErrorCodeString(ECONNREFUSED), "Connection refused");
  EXPECT_STREQ(NET_ErrorCodeString(EPERM), "Operation not permitted") << "no Winsock number, still its text";
  // Zero has its own text, not the one the C library gives for it.
  EXPECT_STREQ(NET_ErrorCodeString(0), "NO ERROR");
  EXPECT_EQ(NET_WinsockError(EAFNOSUPPORT), 10047);
  EXPECT_EQ(NET_WinsockError(EPERM), 0);

  // The error a real socket call leaves behind.
  int a = socket(AF_INET, SOCK_DGRAM, 0);
  int b = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(a, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)), 0);
  socklen_t len = sizeof(sin);
  // Port 0 let the system pick a free port. Reading it back into sin makes the second bind ask for
  // the same address and port, which fails with EADDRINUSE.
  getsockname(a, reinterpret_cast<sockaddr *>(&sin), &len);
  ASSERT_NE(bind(b, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)), 0);
  // The text comes from the error left by the last failed call, so no other system call may come
  // between the bind and this line.
  EXPECT_STREQ(NET_ErrorString(), "Address already in use");
  char buf[8];
  // Eight bytes hold the seven letters of "Address" and the terminator.
  EXPECT_STREQ(NET_ErrorStringMT(buf, sizeof(buf)), "Address");
  close(a);
  close(b);
}

TEST_F(NetAddressTest, MurmurHash1MatchesItsPublishedVerificationValue) {
  // The verification procedure of the hash's reference test suite: keys 0..255 bytes long, key
  // byte i = i, seed 256 - length; the 256 hashes hashed again with seed 0.
  byte key[256];
  uint32_t hashes[256];
  for (int i = 0; i < 256; ++i) {
    key[i] = static_cast<byte>(i);
    // Hashes bytes 0 to i - 1, so the byte just stored takes part from the next round on; round 0
    // hashes an empty key with seed 256.
    hashes[i] = MurmurHash1(key, i, static_cast<uint32_t>(256 - i));
  }
  // The 256 results are hashed as 1024 raw bytes, so one wrong hash at any length changes the
  // final value.
  EXPECT_EQ(MurmurHash1(hashes, sizeof(hashes), 0), 0x9EA7D056u);
}

}  // namespace
