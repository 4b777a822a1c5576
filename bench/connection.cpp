// The connection road's two costly steps. Reading one client packet of 32 user commands (the
// Huffman decode, the unscrambling, the keyed deltas and the game's think hook for each command),
// in microseconds per packet (the Time column): 64 clients sending 30 packets a second need 1,920 packets a second.
// Writing a full gamestate of 2,000 configstrings and 1,023 baselines (every entity but the world's
// first, which carries none), in milliseconds (the Time column), with its size beside zlib level 6
// of the same bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "core/sys_thread.h"
#include "game/game.h"
#include "net/huffman.h"
#include "net/msg_delta.h"
#include "net/netchan.h"
#include "script/scr_stringlist.h"
#include "server/server_local.h"
#include "server/sv_connect.h"
#include "server/sv_content.h"
#include "server/sv_gamestate.h"
#include "server/sv_netchan.h"
#include "server/sv_packet.h"

namespace {

constexpr int kCommands = 32;
constexpr int kConfigstrings = 2000;
// Goes only into the XOR key over the coded bytes; kAck goes into that key and into the delta key
// as well. The packet is built from the client's own fields, so both sides agree as long as Client
// fills them before MovePacket runs.
constexpr int kChallenge = 0x2468;
constexpr int kAck = 17;

gentity_s entities[MAX_GENTITIES_GAME];

// Both benchmarks call this first. The initializer of the function-local static runs once per
// process, so later calls cost only a check and leave the server state as it stands.
void EngineOnce() {
  static bool ready = [] {
    bench_engine::StartServerCore();
    sv.state = SS_GAME;
    sv.serverId = 0x7000;
    sv.checksumFeed = 0x1234567;
    sv.emptyConfigString = static_cast<uint16_t>(SL_GetString("", 0));
    // Every slot starts at the one shared empty string's id; FillGamestate later replaces
    // kConfigstrings of them from CS_MODELS on.
    for (uint16_t &id : sv.configstrings) id = sv.emptyConfigString;
    for (int i = 0; i < GAME_INITIAL_ENTITIES; ++i) entities[i].s.number = i;
    SV_LocateGameData(entities, GAME_INITIAL_ENTITIES, sizeof(gentity_s),
                      static_cast<gclient_s *>(G_GetPlayerState(0)), G_GetClientSize());
    svs.time = 100000;
    Cvar_SetBool(sv_pure, 0);
    return true;
  }();
  (void)ready;
}

// Both benchmarks reuse slot 0 and differ only in the state passed. Needs EngineOnce first,
// because ackedServerId is taken from sv.serverId: 0x7000 | 1 gives 0x7001. Fields not set here
// keep what the previous run left.
client_s *Client(int state) {
  client_s *cl = &svs.clients[0];
  cl->state = state;
  cl->challenge = kChallenge;
  cl->ackedServerId = sv.serverId | 1;
  cl->messageAcknowledge = kAck;
  cl->gamestateState = 2;
  cl->gentity = &entities[0];
  cl->netchan.remoteAddress.type = NA_LOOPBACK;
  return cl;
}

// Only the key's lowest bit matters: with an odd key a 1 is sent as 0, and the same XOR on reading
// brings it back.
void KeyBit(msg_t *m, int value, int key) { MSG_WriteBits(m, (value ^ key) & 1, 1); }

// A move with every command in the full form: new time, movement, an angle and buttons.
std::vector<byte> MovePacket(const client_s *cl) {
  // Must equal the key the reader derives from the same server and client state, or the keyed
  // fields decode to other values.
  const int key = sv.checksumFeed ^ cl->messageAcknowledge ^ Com_HashKey("", 32);
  std::vector<byte> ops(4096);
  msg_t m;
  MSG_Init(&m, ops.data(), static_cast<int>(ops.size()));
  MSG_WriteBits(&m, CLC_MOVE, CLC_OP_BITS);
  MSG_WriteByte(&m, kCommands);
  for (int i = 0; i < kCommands; ++i) {
    const int time = 50000 + i * 16;
    MSG_WriteBit0(&m);
    MSG_WriteLong(&m, time);
    KeyBit(&m, 1, key);
    KeyBit(&m, 1, key);
    KeyBit(&m, i & 1, key);
    MSG_WriteBit1(&m);
    MSG_WriteShort(&m, (i * 300) ^ key);
    MSG_WriteBit0(&m);
    MSG_WriteBit1(&m);
    // Two signed bytes share one 16-bit field: 100 is 0x64 and -20 is 0xEC, so the value before
    // keying is 0xEC64. The key is masked to 16 bits to match the field.
    MSG_WriteBits(&m, ((100 & 0xFF) | ((-20 & 0xFF) << 8)) ^ (key & 0xFFFF), 16);
    // The buttons' key also takes in the command's time, so equal buttons are coded differently
    // from one command to the next.
    const int k = key ^ time;
    MSG_WriteBit0(&m);
    MSG_WriteBit1(&m);
    MSG_WriteBits(&m, (i & 1) ^ k, 20);  // button bit 1 only: no melee or location fields
    MSG_WriteBit0(&m);
    MSG_WriteBit0(&m);
  }
  for (int i = 0; i < 4; ++i) MSG_WriteLong(&m, 0);
  ops.resize(static_cast<size_t>(m.curSize));
  // Room for 11 bits per input byte, rounded up, plus a spare byte: 100 bytes give 1107 / 8 + 1 =
  // 139.
  std::vector<byte> coded((11 * ops.size() + 7) / 8 + 1);
  const int n = MSG_WriteBitsCompress(ops.data(), coded.data(), static_cast<int>(ops.size()));
  coded.resize(static_cast<size_t>(n));
  // Scrambling comes after compression because the receiving side undoes it first. Here the key is
  // 0x2468 ^ 0x7001 ^ 0x11 = 0x5478.
  SV_NetchanXorBytes(coded.data(), n, cl->challenge ^ cl->ackedServerId ^ cl->messageAcknowledge, "");
  return coded;
}

void BM_ReadClientPacket32(benchmark::State &state) {
  EngineOnce();
  client_s *cl = Client(CS_ACTIVE);
  const std::vector<byte> packet = MovePacket(cl);
  std::vector<byte> work(packet.size());
  int ran = 0;
  for (auto _ : state) {
    // Decoding changes the bytes in place, so each iteration needs a fresh coded copy; the copy is
    // part of the measured time.
    std::memcpy(work.data(), packet.data(), packet.size());
    // The same command times, 50000 to 50496, come back in each iteration, so the last command's
    // time must return to 0 for them to be newer again.
    cl->lastUserCmd.serverTime = 0;
    cl->userCmdCount = 0;
    SV_Netchan_Decode(cl, work.data(), static_cast<int>(work.size()));
    msg_t msg;
    MSG_InitReadOnly(&msg, work.data(), static_cast<int>(work.size()));
    MSG_BeginReading(&msg);
    SV_ExecuteClientMessage(cl, &msg);
    ran = cl->userCmdCount;
    benchmark::DoNotOptimize(cl->lastUserCmd);
  }
  // Guards against timing a packet that was rejected or cut short, which would look fast. It
  // checks the last iteration's count.
  if (ran != kCommands) state.SkipWithError("not every user command ran");
  state.counters["packet_bytes"] = static_cast<double>(packet.size());
  state.SetLabel("need: 1920 packets/s (64 clients x 30 Hz)");
}
BENCHMARK(BM_ReadClientPacket32)->Unit(benchmark::kMicrosecond);

void FillGamestate() {
  // The library may call a benchmark function several times while it settles the iteration count;
  // the strings and baselines need filling only once.
  static bool filled = false;
  if (filled) return;
  filled = true;
  char text[256];
  // For example, i = 14 gives "xmodel/prop_0014" with the info-string tail, since 14 divides by 2
  // and 7 but not by 3.
  for (int i = 0; i < kConfigstrings; ++i) {
    // Model, sound and effect names and info strings, as a map's configstrings hold them.
    std::snprintf(text, sizeof(text), "%s/%s_%04d%s", i % 3 ? "xmodel" : "fx/impacts", i % 2 ? "vehicle" : "prop",
                  i, i % 7 ? "" : "\\name\\value\\other\\text");
    sv.configstrings[CS_MODELS + i] = static_cast<uint16_t>(SL_GetString(text, 0));
  }
  for (int n = 1; n < MAX_GENTITIES; ++n) {
    entityState_s &b = sv.svEntities[n].baseline;
    b.number = n;
    b.eType = n % 17;
    // Spreads the entities over -2000 to 1999: n = 400 gives 5200 % 4000 - 2000 = -800.
    b.lerp.pos.trBase[0] = static_cast<float>(n * 13 % 4000) - 2000.0f;
    b.lerp.pos.trBase[1] = static_cast<float>(n * 7 % 4000) - 2000.0f;
    b.lerp.pos.trBase[2] = static_cast<float>(n % 300);
    b.lerp.apos.trBase[1] = static_cast<float>(n % 360);
    b.index = n % 512;
    b.solid = n % 5 ? 0x400000 : 0;
    b.clientNum = 64;
  }
}

std::vector<byte> gamestateBytes;

void BM_WriteGamestate(benchmark::State &state) {
  EngineOnce();
  FillGamestate();
  client_s *cl = Client(CS_CONNECTED);
  // Static, so repeated calls share one allocation; MSG_Init points each iteration's message at
  // its start again.
  static std::vector<byte> buffer(131072);
  int bytes = 0;
  for (auto _ : state) {
    msg_t msg;
    MSG_Init(&msg, buffer.data(), static_cast<int>(buffer.size()));
    MSG_WriteLong(&msg, 0);
    MSG_WriteLong(&msg, RELIABLE_MSG_GAMESTATE);
    SV_WriteGameState(&msg, cl);
    bytes = msg.curSize;
    // A message that did not fit would give a false size and time, so it is reported as an error.
    if (msg.overflowed) state.SkipWithError("gamestate overflowed its buffer");
    benchmark::DoNotOptimize(buffer.data());
  }
  gamestateBytes.assign(buffer.begin(), buffer.begin() + bytes);
  // compress2 reads zipped as the output's capacity and overwrites it with the compressed length,
  // so the vector has to be sized before the call.
  uLongf zipped = compressBound(static_cast<uLong>(bytes));
  std::vector<Bytef> z(zipped);
  compress2(z.data(), &zipped, gamestateBytes.data(), static_cast<uLong>(bytes), 6);
  state.counters["gamestate_bytes"] = static_cast<double>(bytes);
  state.counters["zlib6_bytes"] = static_cast<double>(zipped);
  // Compressed size over original size: 0.25 would mean zlib leaves a quarter of the bytes.
  state.counters["zlib6_ratio"] = static_cast<double>(zipped) / static_cast<double>(bytes);
  state.SetLabel("2000 configstrings, 1023 baselines; zlib level 6 of the same bytes beside it");
}
BENCHMARK(BM_WriteGamestate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
