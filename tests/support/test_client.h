// A headless game client for process tests, built on the project's own codec: it asks for a
// challenge, connects with a signed identity (an RSA key it makes, a PKCS #1 v1.5 signature over
// the challenge), speaks the net channel (scrambled, Huffman-coded messages), the reliable
// transport (the stats exchange and the gamestate) and sends user commands and client commands.
// The codec it shares with the server is pinned by the golden tests of tests/net.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <tomcrypt.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "admin/sec_crypto.h"
#include "core/common_helpers.h"
#include "net/huffman.h"
#include "net/msg.h"
#include "net/msg_delta.h"
#include "net/netchan.h"
#include "server/sv_client.h"
#include "server/sv_connect.h"
#include "server/sv_gamestate.h"
#include "server/sv_netchan.h"
#include "server/server_local.h"

namespace test_client {

constexpr int kReliableMarker = -16;
constexpr int kOobMarker = -1;
constexpr int kFragmentBytes = 1200;
constexpr int kWindow = 4;  // the server holds this many fragments beyond its delivery point

// The client's RSA runs on the server's math back end: its self-tests run once per process.
inline void InitCrypto() {
  static bool done = false;
  if (!done) Sec_Init();
  done = true;
}

inline std::string Oob(const std::string &text) { return std::string(4, '\xff') + text; }

// The client's RSA identity: the PKCS #1 public key it sends and its GUID.
class Identity {
 public:
  Identity() {
    register_prng(&sprng_desc);
    register_hash(&sha1_desc);
    ok_ = rsa_make_key(nullptr, find_prng("sprng"), 128, 65537, &key_) == CRYPT_OK;
    if (!ok_) return;
    unsigned char der[1024];
    unsigned long length = sizeof(der);
    ok_ = rsa_export(der, &length, PK_PUBLIC, &key_) == CRYPT_OK;
    publicKey_.assign(der, der + length);
    unsigned char hash[20];
    unsigned long hashLength = sizeof(hash);
    hash_memory(find_hash("sha1"), der, length, hash, &hashLength);
    uint64_t guid = 0;
    for (int i = 7; i >= 0; --i) guid = guid << 8 | hash[i];
    char text[17];
    snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(guid));
    guid_ = text;
    guidValue_ = guid;
  }
  ~Identity() {
    if (ok_) rsa_free(&key_);
  }
  Identity(const Identity &) = delete;
  Identity &operator=(const Identity &) = delete;

  bool ok() const { return ok_; }
  const std::string &guid() const { return guid_; }
  uint64_t guidValue() const { return guidValue_; }

  // base64 of {key length (big-endian 16 bits), key, signature of SHA-1(challenge text)}.
  std::string Proof(const std::string &challengeText, bool breakSignature = false) const {
    unsigned char hash[20];
    unsigned long hashLength = sizeof(hash);
    hash_memory(find_hash("sha1"), reinterpret_cast<const unsigned char *>(challengeText.data()),
                challengeText.size(), hash, &hashLength);
    unsigned char sig[512];
    unsigned long sigLength = sizeof(sig);
    rsa_sign_hash_ex(hash, hashLength, sig, &sigLength, LTC_PKCS_1_V1_5, nullptr, find_prng("sprng"),
                     find_hash("sha1"), 0, const_cast<rsa_key *>(&key_));
    if (breakSignature) sig[sigLength / 2] ^= 0x40;
    std::vector<unsigned char> block;
    block.push_back(static_cast<unsigned char>(publicKey_.size() >> 8));
    block.push_back(static_cast<unsigned char>(publicKey_.size() & 0xFF));
    block.insert(block.end(), publicKey_.begin(), publicKey_.end());
    block.insert(block.end(), sig, sig + sigLength);
    unsigned char text[4096];
    unsigned long textLength = sizeof(text);
    base64_encode(block.data(), block.size(), text, &textLength);
    return std::string(reinterpret_cast<char *>(text), textLength);
  }

 private:
  bool ok_ = false;
  rsa_key key_{};
  std::vector<unsigned char> publicKey_;
  std::string guid_;
  uint64_t guidValue_ = 0;
};

struct Gamestate {
  bool received = false;
  int serverCommandSequence = 0;
  std::map<int, std::string> configstrings;
  int baselines = 0;
  std::vector<std::string> names;
  int configDataSequence = 0;
  int clientNum = -1;
  int checksumFeed = 0;
};

// A gamestate message as the server writes it (from its svc_gamestate byte on): the configstrings,
// the baselines (into baselines, MAX_GENTITIES entries), the names and the trailer; false when it
// ended before the trailer.
inline bool ReadGamestate(const std::string &body, Gamestate *gamestate, entityState_s *baselines) {
  msg_t m;
  MSG_InitReadOnly(&m, reinterpret_cast<const byte *>(body.data()), static_cast<int>(body.size()));
  MSG_BeginReading(&m);
  if (MSG_ReadByte(&m) != SVC_GAMESTATE) return false;
  gamestate->serverCommandSequence = MSG_ReadLong(&m);
  if (MSG_ReadByte(&m) != SVC_CONFIGSTRING) return false;
  const int count = MSG_ReadLong(&m);
  static char text[MSG_BIG_STRING_CHARS];
  for (int i = 0; i < count && !m.overflowed; ++i) {
    const int index = MSG_ReadLong(&m);
    MSG_ReadString(&m, text, sizeof(text));
    gamestate->configstrings[index] = text;
  }
  MSG_ClearLastReferencedEntity(&m);
  static const entityState_s nullState{};
  for (;;) {
    const int op = MSG_ReadByte(&m);
    if (op == SVC_BASELINE) {
      const int number = MSG_ReadEntityIndex(&m, ENTITY_NUM_BITS);
      entityState_s state;
      MSG_ReadDeltaEntity(&m, -1, &nullState, &state, static_cast<unsigned>(number));
      if (number >= 0 && number < MAX_GENTITIES) baselines[number] = state;
      ++gamestate->baselines;
    } else if (op == SVC_CONFIGCLIENT) {
      MSG_ReadByte(&m);
      char name[64], clan[64];
      MSG_ReadString(&m, name, sizeof(name));
      MSG_ReadString(&m, clan, sizeof(clan));
      gamestate->names.emplace_back(name);
    } else {
      break;
    }
    if (m.overflowed) return false;
  }
  gamestate->configDataSequence = MSG_ReadLong(&m);
  gamestate->clientNum = MSG_ReadLong(&m);
  gamestate->checksumFeed = MSG_ReadLong(&m);
  gamestate->received = !m.overflowed;
  return true;
}

// One snapshot as the client decoded it: the delta applied to the base it names.
struct Snapshot {
  int sequence = 0;
  int serverTime = 0;
  int deltaNum = 0;  // packets back to the base; 0 for a full snapshot
  int flags = 0;
  bool valid = false;  // false when the base it names was not kept
  int padBytes = 0;    // zero bytes before the end of the message
  playerState_s ps{};
  std::map<int, entityState_s> entities;
  std::map<int, clientState_s> clients;
};

class Client {
 public:
  explicit Client(int port, int qport = 1234) : port_(port), qport_(qport) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof(local));
  }
  // Over a socket made elsewhere (a network namespace's), sending to host.
  Client(int port, int fd, std::string host, int qport) : fd_(fd), port_(port), qport_(qport), host_(std::move(host)) {}
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  void SendRaw(const std::string &bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port_));
    inet_pton(AF_INET, host_.c_str(), &to.sin_addr);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
  }

  // The next out-of-band text within timeoutMs (other datagrams are handled on the way), or "".
  std::string NextOob(int timeoutMs = 2000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      std::string d;
      if (!Receive(&d, Remaining(end))) break;
      if (Long(d, 0) == kOobMarker) return d.substr(4);
      Handle(d);
    }
    return "";
  }

  // Out-of-band texts that come within quietMs of each other.
  std::vector<std::string> OobTexts(int quietMs = 500) {
    std::vector<std::string> out;
    for (std::string t; !(t = NextOob(quietMs)).empty();) out.push_back(t);
    return out;
  }

  // The challenge the server hands out, 0 when none came.
  // Other out-of-band text is passed over: a server of another test may still be sending to a
  // client that had this port before.
  int GetChallenge(int number = 7) {
    SendRaw(Oob("getchallenge " + std::to_string(number)));
    const auto end = Clock::now() + std::chrono::milliseconds(2000);
    while (Clock::now() < end) {
      const std::string reply = NextOob(Remaining(end));
      int cookie = 0, echoed = 0;
      if (sscanf(reply.c_str(), "challengeResponse %d %d", &cookie, &echoed) == 2 && echoed == number) return cookie;
      if (reply.empty()) break;
    }
    return 0;
  }

  std::string Userinfo(int challenge, const std::string &guid, const std::string &extra = "") const {
    return "\\name\\" + name + "\\protocol\\21\\qport\\" + std::to_string(qport_) + "\\challenge\\" +
           std::to_string(challenge) + "\\pbguid\\" + guid + "\\rate\\" + rate + "\\snaps\\" + snaps + extra;
  }

  // Sends connect and returns the reply text.
  std::string Connect(const Identity &id, const std::string &extra = "", bool breakSignature = false) {
    challenge_ = GetChallenge();
    const std::string challengeText = std::to_string(challenge_);
    // Quoted: base64 text may hold "//", which starts a comment outside quotes.
    SendRaw(Oob("connect \"" + Userinfo(challenge_, id.guid(), extra) + "\" \"" +
                id.Proof(challengeText, breakSignature) + "\""));
    return NextOob();
  }

  // ---- the net channel ----

  // One client message: header, then the operations Huffman-coded and scrambled.
  void SendMessage(const std::vector<byte> &ops) {
    byte coded[8192];
    const int codedLength = MSG_WriteBitsCompress(ops.data(), coded, static_cast<int>(ops.size()));
    const std::string acked = serverCommands_[reliableAck_ & (MAX_RELIABLE_COMMANDS - 1)];
    SV_NetchanXorBytes(coded, codedLength, challenge_ ^ serverId_ ^ messageAck_, acked.c_str());
    std::string packet;
    PutLong(&packet, outgoing_++);
    PutShort(&packet, qport_);
    PutLong(&packet, serverId_);
    PutLong(&packet, messageAck_);
    PutLong(&packet, reliableAck_);
    PutLong(&packet, configDataAck_);
    packet.append(reinterpret_cast<char *>(coded), static_cast<size_t>(codedLength));
    SendRaw(packet);
  }

  std::vector<byte> ClientCommand(const std::string &text) {
    ++commandSequence_;
    lastCommand_ = text;
    return Ops([&](msg_t *m) {
      MSG_WriteBits(m, CLC_CLIENTCOMMAND, CLC_OP_BITS);
      MSG_WriteLong(m, commandSequence_);
      MSG_WriteString(m, text.c_str());
      MSG_WriteBits(m, CLC_EOF, CLC_OP_BITS);
    });
  }

  // A move of count commands, times from firstTime on, in the high-precision encoding. As a game
  // client does, it asks for a delta only while its newest snapshot decoded.
  std::vector<byte> Move(int count, int firstTime, int forward = 0, int right = 0) {
    const int key = gamestate.checksumFeed ^ messageAck_ ^
                    Com_HashKey(serverCommands_[reliableAck_ & (MAX_RELIABLE_COMMANDS - 1)].c_str(), 32);
    const bool delta = !snapshots.empty() && snapshots.back().valid && snapshots.back().sequence == messageAck_;
    return Ops([&](msg_t *m) {
      MSG_WriteBits(m, delta ? CLC_MOVE : CLC_MOVENODELTA, CLC_OP_BITS);
      MSG_WriteByte(m, count);
      for (int i = 0; i < count; ++i) WriteCommand(m, key, firstTime + i, forward, right);
      // The client predicts nothing: it names a time no player state has (-1), so that the
      // server always sends the origin and velocity, which its decoder needs.
      for (int i = 0; i < 3; ++i) MSG_WriteLong(m, 0);
      MSG_WriteLong(m, -1);
    });
  }

  std::vector<byte> End() {
    return Ops([](msg_t *m) { MSG_WriteBits(m, CLC_EOF, CLC_OP_BITS); });
  }

  // Handles what arrives for waitMs: channel messages, the reliable stream, acknowledgements.
  void Pump(int waitMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
    std::string d;
    while (Receive(&d, Remaining(end))) Handle(d);
    FlushReliable();
  }

  // Sends an end-of-message packet and pumps until the gamestate came (the server asks for the
  // stats first and sends the gamestate on a later packet).
  bool AwaitGamestate(int timeoutMs = 8000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!gamestate.received && Clock::now() < end) {
      SendMessage(End());
      Pump(100);
    }
    if (gamestate.received) serverId_ = ServerId();
    return gamestate.received;
  }

  // Plays for ms: a move (acknowledging what came) every moveEveryMs, handling what arrives.
  void Play(int ms, int moveEveryMs = 25) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      moveTime_ += moveEveryMs;
      SendMessage(Move(1, moveTime_, forwardMove, rightMove));
      Pump(moveEveryMs < Remaining(end) ? moveEveryMs : Remaining(end));
    }
  }

  // ---- what was received ----
  std::vector<Snapshot> snapshots;  // in arrival order
  int messagesWithoutSnapshot = 0;
  Gamestate gamestate;
  std::vector<std::string> reliableTypes;  // "9" for the stats request, "1" for the gamestate
  std::vector<std::string> commands;       // server commands in order
  std::string name = "Tester";
  std::string rate = "25000";
  std::string snaps = "20";
  bool answerStatsEncrypted = true;
  // What every command holds: the buttons pressed (bit 0 is attack), the view angles in the
  // command's 16-bit units (the server adds the player state's delta angles) and the weapon.
  int buttons = 0;
  int forwardMove = 0;  // the movement of the commands Play sends (-127..127)
  int rightMove = 0;
  int angles[2] = {0, 0};
  int weapon = 0;  // the weapon the player wants in hand; 0 keeps the one in hand
  bool followWeaponSelect = true;  // a selection command from the game sets weapon

  // Turns the view to the absolute pitch and yaw (degrees) through the delta angles of the newest
  // decoded player state.
  void AimAt(float pitch, float yaw) {
    const playerState_s *ps = nullptr;
    for (auto it = snapshots.rbegin(); it != snapshots.rend() && !ps; ++it)
      if (it->valid) ps = &it->ps;
    const float base[2] = {ps ? ps->delta_angles[0] : 0.0f, ps ? ps->delta_angles[1] : 0.0f};
    const float want[2] = {pitch, yaw};
    for (int i = 0; i < 2; ++i) angles[i] = static_cast<int>(std::lround((want[i] - base[i]) * 65536.0f / 360.0f)) & 0xFFFF;
  }
  int statsRequests = 0;
  std::vector<std::string> downloadMessages;  // download traffic: the bytes after the type

  // Queues one typed message (the type, then body) on the reliable stream; it leaves with the
  // next pump.
  void QueueReliable(int type, const std::string &body) {
    std::string message;
    PutLong(&message, static_cast<int>(body.size()) + 4);
    PutLong(&message, type);
    txStream_ += message + body;
  }

  int challenge() const { return challenge_; }
  void setMoveTime(int t) { moveTime_ = t; }
  int moveTime() const { return moveTime_; }
  // The state of both streams, for failure messages.
  std::string Describe() const {
    return "stats requests " + std::to_string(statsRequests) + ", reliable messages " +
           std::to_string(reliableTypes.size()) + ", fragments in " + std::to_string(rxNext_) + ", acknowledged out " +
           std::to_string(txAcked_) + " of " + std::to_string(txFragments_.size()) +
           ", channel messages " + std::to_string(channelMessages_);
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Rounded up: a wait cut down to 0 in the last fraction of a millisecond returns at once, and
  // the loops that play or pump until a deadline would then send back to back, hundreds of
  // datagrams that overflow the server's receive buffer when it is slow to be scheduled (and
  // the next datagram of any client, such as a challenge request, is lost with them).
  static int Remaining(Clock::time_point end) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }

  bool Receive(std::string *out, int timeoutMs) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[65536];
    const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
    if (n < 0) return false;
    out->assign(buf, static_cast<size_t>(n));
    return true;
  }

  static int Long(const std::string &d, size_t at) {
    if (d.size() < at + 4) return 0;
    int v;
    std::memcpy(&v, d.data() + at, 4);
    return v;
  }
  static void PutLong(std::string *s, int v) { s->append(reinterpret_cast<const char *>(&v), 4); }
  static void PutShort(std::string *s, int v) {
    const int16_t x = static_cast<int16_t>(v);
    s->append(reinterpret_cast<const char *>(&x), 2);
  }

  template <typename F>
  static std::vector<byte> Ops(F write) {
    std::vector<byte> buffer(4096);
    msg_t m;
    MSG_Init(&m, buffer.data(), static_cast<int>(buffer.size()));
    write(&m);
    buffer.resize(static_cast<size_t>(m.curSize));
    return buffer;
  }

  static void KeyBit(msg_t *m, int value, int key) { MSG_WriteBits(m, (value ^ key) & 1, 1); }

  // The full form with the movement, the buttons and the view angles, and nothing else new.
  void WriteCommand(msg_t *m, int key, int serverTime, int forward, int right) const {
    const int timeKey = key ^ serverTime;
    MSG_WriteBit0(m);
    MSG_WriteLong(m, serverTime);
    KeyBit(m, 1, key);            // changed
    KeyBit(m, 1, key);            // full form
    KeyBit(m, buttons & 1, key);  // button bit 0
    for (int angle : angles) {
      MSG_WriteBit1(m);
      MSG_WriteShort(m, (angle ^ key) & 0xFFFF);
    }
    MSG_WriteBit1(m);
    MSG_WriteBits(m, ((forward & 0xFF) | (right & 0xFF) << 8) ^ (key & 0xFFFF), 16);
    MSG_WriteBit0(m);  // angle 2
    MSG_WriteBit1(m);  // the other buttons
    MSG_WriteBits(m, ((buttons >> 1) ^ timeKey) & 0xFFFFF, 20);
    if (weapon) {
      MSG_WriteBit1(m);
      MSG_WriteBits(m, (weapon ^ timeKey) & 0x7F, 7);
    } else {
      MSG_WriteBit0(m);  // the weapon in hand
    }
    MSG_WriteBit0(m);  // offhand
  }

  int ServerId() const {
    const auto it = gamestate.configstrings.find(1);
    if (it == gamestate.configstrings.end()) return 0;
    const std::string &info = it->second;
    const std::string key = "\\sv_serverid\\";
    const size_t at = info.find(key);
    return at == std::string::npos ? 0 : atoi(info.c_str() + at + key.size());
  }

  void Handle(const std::string &d) {
    const int first = Long(d, 0);
    if (first == kOobMarker) return;
    if (first == kReliableMarker) {
      HandleReliable(d);
      return;
    }
    HandleChannel(d);
  }

  // A fragment of a long message (its sequence, offset, length and bytes): the message is handled
  // once its last fragment (one shorter than a full one) came after all the others in order; a
  // fragment missing from the run drops the message, as the server's own channel does.
  void GatherFragment(const std::string &d, int sequence) {
    if (d.size() < 10) return;
    const int start = Long(d, 4);
    const int length = static_cast<uint16_t>(static_cast<byte>(d[8]) | static_cast<byte>(d[9]) << 8);
    if (d.size() < 10 + static_cast<size_t>(length)) return;
    if (sequence != fragmentSequence_) {
      fragmentSequence_ = sequence;
      fragments_.clear();
      if (start != 0) fragmentSequence_ = -1;
    }
    if (fragmentSequence_ != sequence || static_cast<size_t>(start) != fragments_.size()) {
      fragmentSequence_ = -1;
      return;
    }
    fragments_.append(d, 10, static_cast<size_t>(length));
    if (length == FRAGMENT_SIZE) return;
    std::string whole;
    PutLong(&whole, sequence);
    whole += fragments_;
    fragmentSequence_ = -1;
    fragments_.clear();
    HandleChannel(whole);
  }

  void HandleChannel(const std::string &d) {
    if (d.size() < 8) return;
    const int sequence = Long(d, 0);
    if (sequence & FRAGMENT_BIT) {
      GatherFragment(d, sequence & ~FRAGMENT_BIT);
      return;
    }
    messageAck_ = sequence;
    ++channelMessages_;
    std::vector<byte> body(d.begin() + 4, d.end());
    SV_NetchanXorBytes(body.data() + 4, static_cast<int>(body.size()) - 4, challenge_ ^ sequence,
                       lastCommand_.c_str());
    std::vector<byte> plain(65536);
    const int n = MSG_ReadBitsCompress(body.data() + 4, static_cast<int>(body.size()) - 4, plain.data(),
                                       static_cast<int>(plain.size()));
    msg_t m;
    MSG_InitReadOnly(&m, plain.data(), n);
    MSG_BeginReading(&m);
    MSG_ClearLastReferencedEntity(&m);  // entity numbers are coded from the message's start
    for (;;) {
      const int op = MSG_ReadByte(&m);
      if (op == SVC_SERVERCOMMAND) {
        const int seq = MSG_ReadLong(&m);
        char text[MAX_RELIABLE_COMMAND_CHARS];
        MSG_ReadString(&m, text, sizeof(text));
        if (seq > reliableAck_) {
          serverCommands_[seq & (MAX_RELIABLE_COMMANDS - 1)] = text;
          commands.emplace_back(text);
          reliableAck_ = seq;
          // As a game client does, it takes up the weapon the game selects for it.
          int selected = 0;
          if (followWeaponSelect && sscanf(text, "a %d", &selected) == 1) weapon = selected;
        }
      } else if (op == SVC_CONFIGCLIENT) {
        configDataAck_ = MSG_ReadLong(&m);
        MSG_ReadByte(&m);
        char text[64];
        MSG_ReadString(&m, text, sizeof(text));
        MSG_ReadString(&m, text, sizeof(text));
      } else if (op == SVC_SNAPSHOT) {
        ParseSnapshot(&m, sequence);
        return;
      } else {
        break;
      }
      if (m.overflowed) break;
    }
    ++messagesWithoutSnapshot;
  }

  void ParseSnapshot(msg_t *m, int sequence) {
    Snapshot snap;
    snap.sequence = sequence;
    snap.serverTime = MSG_ReadLong(m);
    snap.deltaNum = MSG_ReadByte(m);
    snap.flags = MSG_ReadByte(m);
    const Snapshot *base = nullptr;
    if (snap.deltaNum) {
      for (const Snapshot &s : snapshots) {
        if (s.sequence == sequence - snap.deltaNum && s.valid) base = &s;
      }
      if (!base) {
        snapshots.push_back(snap);
        return;
      }
    }
    const int time = base ? base->serverTime : 0;
    // A client's origin and velocity come whole, not against the base (as a game client reads them).
    // A player state sent as cached (no origin and velocity, as a dropped client's last message
    // has it) is not decoded here: the snapshot stays invalid.
    msg_t peek = *m;
    if (MSG_ReadBit(&peek) == 0) {
      snapshots.push_back(snap);
      return;
    }
    MSG_ReadDeltaPlayerstate(0, m, time, base ? &base->ps : nullptr, &snap.ps, qtrue);
    if (base) snap.entities = base->entities;
    for (;;) {
      const int number = MSG_ReadEntityIndex(m, ENTITY_NUM_BITS);
      if (m->overflowed || number == MAX_GENTITIES - 1) break;
      const auto old = snap.entities.find(number);
      const entityState_s &from = old != snap.entities.end() ? old->second : baselines_[number];
      entityState_s to{};
      if (MSG_ReadDeltaEntity(m, time, &from, &to, static_cast<unsigned>(number))) {
        snap.entities.erase(number);
      } else {
        snap.entities[number] = to;
      }
    }
    if (base) snap.clients = base->clients;
    while (!m->overflowed && MSG_ReadBit(m) == 1) {
      const int number = MSG_ReadEntityIndex(m, CLIENT_NUM_BITS);
      const auto old = snap.clients.find(number);
      clientState_s to{};
      if (MSG_ReadDeltaClient(m, time, old != snap.clients.end() ? &old->second : nullptr, &to,
                              static_cast<unsigned>(number))) {
        snap.clients.erase(number);
      } else {
        snap.clients[number] = to;
      }
    }
    int op;
    while (!m->overflowed && (op = MSG_ReadByte(m)) == 0) ++snap.padBytes;
    snap.valid = !m->overflowed && op == SVC_EOF;
    snapshots.push_back(std::move(snap));
    // Enough history for any base the server may name (it keeps 32 frames).
    if (snapshots.size() > 64) snapshots.erase(snapshots.begin());
  }

  void HandleReliable(const std::string &d) {
    msg_t m;
    MSG_InitReadOnly(&m, reinterpret_cast<const byte *>(d.data()), static_cast<int>(d.size()));
    MSG_BeginReading(&m);
    MSG_ReadLong(&m);
    MSG_ReadShort(&m);
    const int seq = MSG_ReadLong(&m);
    const int ack = MSG_ReadLong(&m);
    MSG_ReadByte(&m);
    const int ranges = MSG_ReadByte(&m);
    for (int i = 0; i < ranges; ++i) MSG_ReadShort(&m), MSG_ReadShort(&m);
    MSG_ReadShort(&m);
    const int length = MSG_ReadShort(&m);
    if (m.overflowed || length < 0) return;
    if (ack > txAcked_) txAcked_ = ack;
    if (seq >= 0 && seq >= rxNext_ && length > 0) {
      std::string data(static_cast<size_t>(length), '\0');
      MSG_ReadData(&m, data.data(), length);
      rxFragments_[seq] = data;
      while (rxFragments_.count(rxNext_)) {
        rxStream_ += rxFragments_[rxNext_];
        rxFragments_.erase(rxNext_++);
      }
      ParseReliableStream();
    }
    ackDue_ = true;
  }

  void ParseReliableStream() {
    while (rxStream_.size() >= 4) {
      const int length = Long(rxStream_, 0);
      if (length < 0 || rxStream_.size() < static_cast<size_t>(length) + 4) return;
      const std::string message = rxStream_.substr(4, static_cast<size_t>(length));
      rxStream_.erase(0, static_cast<size_t>(length) + 4);
      const int type = Long(message, 0);
      reliableTypes.push_back(std::to_string(type));
      if (type == RELIABLE_MSG_STATS) {
        ++statsRequests;
        AnswerStats();
      } else if (type == RELIABLE_MSG_GAMESTATE) {
        ParseGamestate(message.substr(4));
      } else if (type == RELIABLE_MSG_DOWNLOAD) {
        downloadMessages.push_back(message.substr(4));
      }
    }
  }

  void AnswerStats() {
    std::string message;
    PutLong(&message, 0);
    PutLong(&message, RELIABLE_MSG_STATS);
    message.push_back(answerStatsEncrypted ? 2 : 1);
    PutLong(&message, CLIENT_STATS_BYTES);
    std::vector<byte> block(CLIENT_STATS_BYTES);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<byte>(i * 7);
    if (answerStatsEncrypted) SV_EncryptStats(challenge_, block.data(), static_cast<int>(block.size()));
    message.append(reinterpret_cast<char *>(block.data()), block.size());
    const int length = static_cast<int>(message.size()) - 4;
    std::memcpy(&message[0], &length, 4);
    txStream_ += message;
  }

  void ParseGamestate(const std::string &body) {
    if (ReadGamestate(body, &gamestate, baselines_)) configDataAck_ = gamestate.configDataSequence;
  }

  // Our reliable stream to the server: fragments inside the window, resent until acknowledged;
  // an acknowledgement when something arrived.
  // Fragments once cut keep their bytes: a message queued later starts a fragment of its own.
  void FlushReliable() {
    while (txCut_ < txStream_.size()) {
      txFragments_.push_back(txStream_.substr(txCut_, kFragmentBytes));
      txCut_ += txFragments_.back().size();
    }
    const int total = static_cast<int>(txFragments_.size());
    bool sent = false;
    for (int f = txAcked_; f < total && f < txAcked_ + kWindow; ++f) {
      SendReliable(f, txFragments_[static_cast<size_t>(f)]);
      sent = true;
    }
    if (!sent && ackDue_) SendReliable(-1, "");
    ackDue_ = false;
  }

  void SendReliable(int sequence, const std::string &payload) const {
    std::string d;
    PutLong(&d, kReliableMarker);
    PutShort(&d, qport_);
    PutLong(&d, sequence);
    PutLong(&d, rxNext_);
    d.push_back(0);
    d.push_back(0);  // no selective acknowledgements
    PutShort(&d, 20);
    PutShort(&d, static_cast<int>(payload.size()));
    d += payload;
    SendRaw(d);
  }

  int fd_ = -1;
  int port_;
  int qport_;
  std::string host_ = "127.0.0.1";
  int moveTime_ = 100;
  entityState_s baselines_[MAX_GENTITIES] = {};
  int challenge_ = 0;
  int outgoing_ = 1;
  int serverId_ = 0;
  int messageAck_ = 0;
  int reliableAck_ = 0;
  int configDataAck_ = 0;
  int commandSequence_ = 0;
  std::string lastCommand_;
  std::string serverCommands_[MAX_RELIABLE_COMMANDS];
  // Reliable transport.
  int rxNext_ = 0;
  std::map<int, std::string> rxFragments_;
  std::string rxStream_;
  std::string txStream_;
  std::vector<std::string> txFragments_;
  size_t txCut_ = 0;  // bytes of txStream_ cut into fragments
  int txAcked_ = 0;
  bool ackDue_ = false;
  int channelMessages_ = 0;
  int fragmentSequence_ = -1;  // the message whose fragments are being gathered, -1 for none
  std::string fragments_;
};

// Connects the client, waits for its gamestate and sends its first move, which makes it active:
// "" once the server (anything with waitFor on its output) says so, else what went wrong.
template <typename Server>
std::string Join(Client &client, const Identity &id, Server &server) {
  const std::string reply = client.Connect(id);
  // A server running a mod names it after the word.
  if (reply != "connectResponse" && reply.rfind("connectResponse ", 0) != 0) return "connect answered '" + reply + "'";
  if (!client.AwaitGamestate()) return "no gamestate: " + client.Describe();
  client.SendMessage(client.Move(1, 100));
  if (!server.waitFor("Going from CS_PRIMED to CS_ACTIVE for " + client.name, 5000)) return "never active";
  return "";
}

}  // namespace test_client
