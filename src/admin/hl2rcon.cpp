// The TCP remote console: Source RCON packets on the game port. A connection logs in with the
// RCON password (full power) or an admin's user name and password (that admin's power), then runs
// console commands and may stream the console output, game log, chat and events, ask for the
// binary status record and chat to the players. Packets are reassembled across TCP reads, and
// every complete packet of a read is served.
#include "admin/hl2rcon.h"

#include <cstdint>
#include <cstring>

#include "admin/admin.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "core/sys_platform.h"
#include "game/game.h"
#include "net/net_address.h"
#include "net/net_tcp.h"
#include "server/server_local.h"
#include "server/sv_client.h"
#include "server/sv_packet.h"
#include "server/sv_rcon.h"

namespace {

constexpr uint64_t RCON_UNAUTHENTICATED = ~0ull;
constexpr int RCON_HEADER_BYTES = 12;      // size, request id, type
constexpr int RCON_MIN_SIZE = 10;          // id, type and two NUL bytes
constexpr int RCON_REDIRECT_BYTES = 4096;  // console output is collected in this buffer
constexpr int RCON_PACKET_BYTES = 4096;    // the protocol's largest packet, its size field included
constexpr int RCON_PACKET_CHARS = RCON_PACKET_BYTES - RCON_HEADER_BYTES - 2;
// An answer that continues: bodies of the redirect buffer's whole 4096 bytes, the size at which
// clients ask for the rest of an answer.
constexpr int RCON_REPLY_CHARS = RCON_REDIRECT_BYTES;
constexpr int RCON_REPLY_PACKET_BYTES = RCON_HEADER_BYTES + RCON_REPLY_CHARS + 2;
constexpr int RCON_REPLY_PACKETS = 16;
constexpr int RCON_LOGIN_CHARS = 1024;
constexpr int RCON_SAY_CHARS = 512;
constexpr int RCON_STATUS_BYTES = 20000;
constexpr int RCON_LIMITED_COMMAND_CHARS = 960;
constexpr int RCON_COMMAND_WORD_MIN = 3;
constexpr int RCON_COMMAND_WORD_MAX = 29;
constexpr int RCON_CONSOLE_STREAM_POWER = 99;
constexpr int RCON_BAN_SECONDS = 20;
constexpr int RCON_MAX_PING = 999;
constexpr int RCON_CHAT_OWN = 254;
constexpr int RCON_CHAT_OTHER = 255;
constexpr int SHOWN_COMMAND_CHARS = 2 * MAX_CMD_LINE;
constexpr int RCON_BUFFER_BYTES = 4 + RCON_MAX_PACKET_SIZE;
constexpr int STATUS_NAME_CHARS = 1024;
constexpr uint32_t RCON_LOGIN_ANSWER_DELAY_MSEC = 100;
constexpr int ID_TEXT_CHARS = 64;

struct sourceRconClient_t {
  net_address_t address;  // type 0: the slot is free; sock is the connection's socket
  int32_t requestId;
  int32_t streamConsole;
  int32_t streamChat;
  int32_t streamGameLog;
  int32_t streamEvents;
  uint64_t steamId;  // RCON_UNAUTHENTICATED, 0 for the RCON password, else the admin's ID
  char name[32];
  // The login's answer, when it waits (answerPending): the time it may go (set when the empty
  // response went), its request id, and whether the connection closes after it (a refused login).
  int32_t answerPending;
  uint32_t answerDue;
  int32_t answerId;
  int32_t closeAfterAnswer;
  // An admin login whose password is derived on a worker: its job number + 1 (0: none), and the
  // bytes that followed the login, served once it is answered.
  int32_t loginJob;
  int heldLength;
  byte held[RCON_BUFFER_BYTES];
  // Bytes of a packet that has not arrived whole yet.
  int pending;
  byte buffer[RCON_BUFFER_BYTES];
};

struct sourceRcon_t {
  sourceRconClient_t clients[HL2RCON_MAX_CLIENTS];
  int redirectSlot;  // 1..8 while a request of that slot runs, else 0
  int sendFailed;
  int initialized;
};

sourceRcon_t sourceRcon;
char redirectBuffer[RCON_REDIRECT_BYTES];

cvar_record_t *rcon_streamGameLogPower;
cvar_record_t *rcon_streamChatPower;
cvar_record_t *rcon_streamEventsPower;

int ReadInt32(const byte *p) {
  return static_cast<int>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void WriteInt32(byte *p, int value) {
  const uint32_t v = static_cast<uint32_t>(value);
  p[0] = static_cast<byte>(v);
  p[1] = static_cast<byte>(v >> 8);
  p[2] = static_cast<byte>(v >> 16);
  p[3] = static_cast<byte>(v >> 24);
}

// A packet assembled in a caller's buffer: the header, then the body bytes, then the terminator.
class Packet {
 public:
  Packet(byte *buffer, int capacity, int id, int type) : data_(buffer), capacity_(capacity) {
    WriteInt32(data_ + 4, id);
    WriteInt32(data_ + 8, type);
    length_ = RCON_HEADER_BYTES;
  }
  void Bytes(const void *bytes, int count) {
    if (count > capacity_ - 1 - length_) count = capacity_ - 1 - length_;
    if (count <= 0) return;
    memcpy(data_ + length_, bytes, static_cast<size_t>(count));
    length_ += count;
  }
  void Byte(int value) {
    const byte b = static_cast<byte>(value);
    Bytes(&b, 1);
  }
  // A text of at most 8191 characters (longer ones are cut) and its NUL.
  void Text(const char *text, int count) {
    if (count > RCON_MAX_TEXT_CHARS) count = RCON_MAX_TEXT_CHARS;
    if (count > capacity_ - 2 - length_) count = capacity_ - 2 - length_;
    Bytes(text, count);
    Byte(0);
  }
  int Finish() {
    data_[length_++] = 0;
    WriteInt32(data_, length_ - 4);
    return length_;
  }
  int length() const { return length_; }

 private:
  byte *data_;
  int capacity_;
  int length_;
};

byte packetBuffer[4 + RCON_MAX_TEXT_CHARS + 1 + 2 * RCON_HEADER_BYTES];

sourceRconClient_t *Slot(int number) {
  if (number < 0 || number >= HL2RCON_MAX_CLIENTS) return nullptr;
  return &sourceRcon.clients[number];
}

bool SendWhole(const sourceRconClient_t &client, const byte *data, int length) {
  return NET_TcpSendData(client.address.sock, data, length, nullptr, 0) == length;
}

// A connection whose stream could not be sent is given up. Outside the request that it runs
// itself, it is closed at once; during that request, when the request ends.
void StreamSendFailed(sourceRconClient_t &client) {
  client.streamConsole = client.streamChat = client.streamGameLog = client.streamEvents = 0;
  if (sourceRcon.redirectSlot == (&client - sourceRcon.clients) + 1) {
    sourceRcon.sendFailed = 1;
    return;
  }
  NET_TcpCloseSocket(client.address.sock);
}

// An answer with an empty body; whether it went out whole.
bool SendEmpty(const sourceRconClient_t &client, int id, int type) {
  byte bytes[RCON_HEADER_BYTES + 2];
  Packet packet(bytes, sizeof(bytes), id, type);
  packet.Byte(0);
  const int length = packet.Finish();
  return SendWhole(client, bytes, length);
}

// The stream flag that a packet type goes out on.
int32_t *StreamFlag(sourceRconClient_t &client, int type) {
  switch (type) {
    case SERVERDATA_GAMELOG:
      return &client.streamGameLog;
    case SERVERDATA_CONLOG:
      return &client.streamConsole;
    case SERVERDATA_CHAT:
      return &client.streamChat;
    case SERVERDATA_EVENT:
      return &client.streamEvents;
    default:
      return nullptr;
  }
}

bool SendToStream(const byte *data, int length, int type) {
  bool sent = false;
  for (sourceRconClient_t &client : sourceRcon.clients) {
    if (client.address.type == 0) continue;
    const int32_t *flag = StreamFlag(client, type);
    if (!flag || !*flag) continue;
    if (SendWhole(client, data, length)) {
      sent = true;
    } else {
      StreamSendFailed(client);
    }
  }
  return sent;
}

// The answer to one request, in response packets. An answer that continues opens with a packet
// whose body is the whole 4096 bytes, sent alone: that size is what makes clients ask for the rest
// (python3-rcon sends a command, rcon-srcds an empty response value). The rest, in packets cut
// after a line where one ends in them, waits for that next packet of the connection and goes out
// in one piece before its answer (with it, for the empty response value), so that a client that
// reads each piece as one packet finds whole lines and the answer's end in it.
struct rconReply_t {
  char text[RCON_REPLY_CHARS];
  int textLength;
  byte bytes[RCON_REPLY_PACKETS * RCON_REPLY_PACKET_BYTES];
  int length;
  int packets;     // packets of this request so far
  bool firstSent;  // the opening packet of this request went out
};

rconReply_t reply;

// The rest of one connection's answer, waiting for its next packet.
struct rconRest_t {
  int slot;  // -1: none
  byte bytes[RCON_REPLY_PACKETS * RCON_REPLY_PACKET_BYTES];
  int length;
};

rconRest_t rest = {-1, {}, 0};

sourceRconClient_t *RedirectClient() {
  sourceRconClient_t *client = Slot(sourceRcon.redirectSlot - 1);
  return client && client->address.type != 0 ? client : nullptr;
}

int SlotOf(const sourceRconClient_t &client) { return static_cast<int>(&client - sourceRcon.clients); }

// Sends what waits of the answer before this connection's next packet; with a trailer (the
// answer to that packet) in the same write. False when it could not be sent whole.
bool SendRest(const sourceRconClient_t &client, const byte *trailer = nullptr, int trailerLength = 0) {
  if (rest.slot != SlotOf(client)) return trailerLength == 0 || SendWhole(client, trailer, trailerLength);
  if (trailerLength > 0 && rest.length + trailerLength <= static_cast<int>(sizeof(rest.bytes))) {
    memcpy(rest.bytes + rest.length, trailer, static_cast<size_t>(trailerLength));
    rest.length += trailerLength;
    trailerLength = 0;
  }
  const bool sent = SendWhole(client, rest.bytes, rest.length);
  rest.slot = -1;
  rest.length = 0;
  return sent && (trailerLength == 0 || SendWhole(client, trailer, trailerLength));
}

// Another connection's rest that still waits goes now: the buffer is needed.
void TakeRestFor(const sourceRconClient_t &client) {
  if (rest.slot < 0 || rest.slot == SlotOf(client)) return;
  const sourceRconClient_t &owner = sourceRcon.clients[rest.slot];
  if (owner.address.type != 0) SendWhole(owner, rest.bytes, rest.length);
  rest.slot = -1;
  rest.length = 0;
}

void KeepRest(const sourceRconClient_t &client, const byte *bytes, int length) {
  if (length <= 0) return;
  TakeRestFor(client);
  if (rest.length + length > static_cast<int>(sizeof(rest.bytes))) {
    if (!SendWhole(client, rest.bytes, rest.length)) sourceRcon.sendFailed = 1;
    rest.length = 0;
  }
  rest.slot = SlotOf(client);
  memcpy(rest.bytes + rest.length, bytes, static_cast<size_t>(length));
  rest.length += length;
}

void SendReply(const sourceRconClient_t &client) {
  if (reply.length <= 0) return;
  int at = 0;
  if (!reply.firstSent) {
    reply.firstSent = true;
    at = 4 + ReadInt32(reply.bytes);
    if (!SendWhole(client, reply.bytes, at)) sourceRcon.sendFailed = 1;
  }
  KeepRest(client, reply.bytes + at, reply.length - at);
  reply.length = 0;
}

void AddReplyPacket(const sourceRconClient_t &client, const char *text, int count) {
  if (reply.length + RCON_REPLY_PACKET_BYTES > static_cast<int>(sizeof(reply.bytes))) SendReply(client);
  Packet packet(reply.bytes + reply.length, RCON_REPLY_PACKET_BYTES, client.requestId, SERVERDATA_RESPONSE_VALUE);
  packet.Text(text, count);
  reply.length += packet.Finish();
  ++reply.packets;
}

void BeginReply() {
  reply.textLength = reply.length = reply.packets = 0;
  reply.firstSent = false;
}

// The request has ended: what is left, or the empty answer of a request that printed nothing.
void EndReply() {
  const sourceRconClient_t *client = RedirectClient();
  if (!client) return;
  if (reply.textLength > 0 || reply.packets == 0) AddReplyPacket(*client, reply.text, reply.textLength);
  reply.textLength = 0;
  SendReply(*client);
}

void FlushRedirect(const char *text, arboolean) {
  const sourceRconClient_t *client = RedirectClient();
  if (!client) return;
  for (const char *p = text; *p;) {
    while (*p && reply.textLength < RCON_REPLY_CHARS) reply.text[reply.textLength++] = *p++;
    if (reply.textLength < RCON_REPLY_CHARS) break;
    // The opening packet is whole; the rest ends after a line where one ends in it.
    int cut = reply.textLength;
    if (reply.packets > 0) {
      while (cut > 0 && reply.text[cut - 1] != '\n') --cut;
      if (cut == 0) cut = reply.textLength;
    }
    AddReplyPacket(*client, reply.text, cut);
    reply.textLength -= cut;
    memmove(reply.text, reply.text + cut, static_cast<size_t>(reply.textLength));
  }
}

// While it lives, the request of one slot runs: console output goes to that connection in
// response packets, also when an error leaves the command.
class SlotRequest {
 public:
  explicit SlotRequest(int slot) {
    sourceRcon.redirectSlot = slot + 1;
    sourceRcon.sendFailed = 0;
  }
  ~SlotRequest() { sourceRcon.redirectSlot = 0; }
  SlotRequest(const SlotRequest &) = delete;
  SlotRequest &operator=(const SlotRequest &) = delete;
};

class OutputToSlot {
 public:
  OutputToSlot() {
    BeginReply();
    Com_BeginRedirect(redirectBuffer, sizeof(redirectBuffer), FlushRedirect);
  }
  ~OutputToSlot() {
    Com_EndRedirect();
    EndReply();
  }
  OutputToSlot(const OutputToSlot &) = delete;
  OutputToSlot &operator=(const OutputToSlot &) = delete;
};

int StreamPower(const cvar_record_t *var, int fallback) { return var ? var->current.integer : fallback; }

bool LoginMayStream(uint64_t steamId, int minimum) {
  return steamId == 0 || Auth_GetClPowerBySteamID(steamId) >= minimum;
}

// Sets one stream flag as asked, when the login's power allows it.
void EnableStream(int32_t *flag, bool wanted, uint64_t steamId, int minimum, const char *refusal) {
  if (!wanted) {
    *flag = 0;
  } else if (LoginMayStream(steamId, minimum)) {
    *flag = 1;
  } else {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "%s", refusal);
  }
}

void HL2Rcon_SourceRconStreaming_enable(int flags, uint64_t steamId) {
  sourceRconClient_t *client = Slot(sourceRcon.redirectSlot - 1);
  if (!client) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "This command can only be used from SourceRcon\n");
    return;
  }
  EnableStream(&client->streamConsole, (flags & RCON_STREAM_CONSOLE) != 0, steamId, RCON_CONSOLE_STREAM_POWER,
               "Insufficient permissions to open console logfile!\n");
  EnableStream(&client->streamGameLog, (flags & RCON_STREAM_GAMELOG) != 0, steamId,
               StreamPower(rcon_streamGameLogPower, RCON_CONSOLE_STREAM_POWER),
               "Insufficient permissions to open gamelog!\n");
  EnableStream(&client->streamChat, (flags & RCON_STREAM_CHAT) != 0, steamId,
               StreamPower(rcon_streamChatPower, RCON_CONSOLE_STREAM_POWER),
               "Insufficient permissions to open chat!\n");
  EnableStream(&client->streamEvents, (flags & RCON_STREAM_EVENTS) != 0, steamId,
               StreamPower(rcon_streamEventsPower, RCON_CONSOLE_STREAM_POWER),
               "Insufficient permissions to open events!\n");
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Streaming turned on for: %s %s %s %s\n", client->streamConsole ? "logfile" : "",
             client->streamGameLog ? "gamelog" : "", client->streamChat ? "chat" : "",
             client->streamEvents ? "events" : "");
}

// Sends one chat line to the connections that stream chat: a player's line with the speaker's
// slot, an RCON user's with a marker (own connection or another) and the user's login name.
void RelayChat(const char *text, int speakerSlot, int rconSender, bool senderOnly) {
  for (int i = 0; i < HL2RCON_MAX_CLIENTS; ++i) {
    sourceRconClient_t &client = sourceRcon.clients[i];
    if (client.address.type == 0 || !client.streamChat) continue;
    if (senderOnly && i != rconSender) continue;
    Packet packet(packetBuffer, sizeof(packetBuffer), 0, SERVERDATA_CHAT);
    if (rconSender < 0) {
      packet.Byte(speakerSlot);
    } else {
      const sourceRconClient_t &sender = sourceRcon.clients[rconSender];
      packet.Byte(i == rconSender ? RCON_CHAT_OWN : RCON_CHAT_OTHER);
      packet.Text(sender.name, static_cast<int>(strlen(sender.name)));
    }
    packet.Text(text, static_cast<int>(strlen(text)));
    const int length = packet.Finish();
    if (!SendWhole(client, packetBuffer, length)) StreamSendFailed(client);
  }
}

void HL2Rcon_SayToPlayers(int target, int team, const char *text) {
  const int slot = sourceRcon.redirectSlot - 1;
  sourceRconClient_t *client = Slot(slot);
  if (!client) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "This command can only be used from SourceRcon\n");
    return;
  }
  char cut[RCON_SAY_CHARS];
  Ar_strncpyz(cut, text, sizeof(cut));
  char line[RCON_SAY_CHARS + 64];
  Com_sprintf(line, sizeof(line), target == -1 ? "^2%s^7(Rcon): %s\n" : "^5%s^7(Rcon): %s\n", client->name, cut);
  RelayChat(cut, -1, slot, target != -1);
  SV_SayToPlayers(target, team, line);
}

bool IsCommandEnd(char c) { return c == ';' || c == '\n' || c == '\r'; }

void HL2Rcon_ExecuteConsoleCommand(const char *command, uint64_t steamId) {
  const int power = steamId == 0 ? AUTH_MAX_POWER : Auth_GetClPowerBySteamID(steamId);
  const char *name = steamId == 0 ? "console" : Auth_GetNameBySteamID(steamId);
  Cmd_InvokerScope invoker(power, steamId, name);
  OutputToSlot output;
  if (power >= AUTH_MAX_POWER) {
    if (!Ar_stricmpn(command, "status", 6)) {
      HL2Rcon_StatusCommand();
    } else {
      Cmd_ExecuteSingleCommand(0, 0, command);
    }
    return;
  }
  // Below full power one command runs, and only one whose power the login holds.
  int wordLength = 0;
  while (command[wordLength] && command[wordLength] != ' ' && command[wordLength] != '\n') ++wordLength;
  if (!command[0] || command[0] == ' ' || wordLength < RCON_COMMAND_WORD_MIN || wordLength > RCON_COMMAND_WORD_MAX) {
    return;
  }
  char cut[RCON_LIMITED_COMMAND_CHARS];
  Ar_strncpyz(cut, command, sizeof(cut));
  for (char *p = cut; *p; ++p) {
    if (IsCommandEnd(*p)) {
      *p = '\0';
      break;
    }
  }
  char word[RCON_COMMAND_WORD_MAX + 1];
  Com_sprintf(word, sizeof(word), "%.*s", wordLength, cut);
  const int needed = Cmd_GetPower(word);
  if (power < needed) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Insufficient permissions! Power: %d Needed: %d\n", power, needed);
    return;
  }
  Cmd_ExecuteSingleCommand(0, 0, cut);
}

// Reads the body of a complete packet: texts end at a NUL or at the end of the body.
class BodyReader {
 public:
  BodyReader(const byte *body, int length) : body_(body), length_(length) {}
  int Byte() { return position_ < length_ ? body_[position_++] : 0; }
  int SignedByte() { return static_cast<signed char>(static_cast<byte>(Byte())); }
  // At most size - 1 characters, each '%' read as '.', ending at a NUL (or a line feed when
  // asked); the rest of a longer text is skipped up to its end.
  void Text(char *out, int size, bool endAtLineFeed) {
    int n = 0;
    while (position_ < length_) {
      const char c = static_cast<char>(body_[position_++]);
      if (c == '\0' || (endAtLineFeed && c == '\n')) break;
      if (n < size - 1) out[n++] = c == '%' ? '.' : c;
    }
    out[n] = '\0';
  }

 private:
  const byte *body_;
  int length_;
  int position_ = 0;
};

void LoginFailed(sourceRconClient_t &client) {
  const net_address_t *from = &client.address;
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Bad rcon from %s\n", NET_AdrToString(from));
  SV_RconRecordRefusal(from);
  SV_PlayerAddBanByip(from, "You are banned from this server for a bad rcon attempt",
                      static_cast<int>(Com_GetRealtime()) + RCON_BAN_SECONDS);
  client.answerId = -1;
  client.closeAfterAnswer = 1;
}

void LoginAccepted(sourceRconClient_t &client) {
  SV_RconForgetRefusals(&client.address);
  client.answerId = client.requestId;
  client.closeAfterAnswer = 0;
}

// The end of an admin login whose password a worker derived: index is the account's, or -1.
void FinishAdminLogin(sourceRconClient_t &client, int index) {
  const authAdmin_t *admin = Auth_GetAdminFromIndex(index);
  if (!admin) {
    LoginFailed(client);
    return;
  }
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Rcon login from: %s Name: %s\n", NET_AdrToString(&client.address),
             admin->username);
  client.steamId = admin->steamId;
  Ar_strncpyz(client.name, admin->username, sizeof(client.name));
  LoginAccepted(client);
}

// Keeps bytes that arrive while a login is checked; false when they are more than a packet's worth.
bool HoldBytes(sourceRconClient_t &client, const byte *data, int length) {
  if (length <= 0) return true;
  if (length > static_cast<int>(sizeof(client.held)) - client.heldLength) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Too much data before the login answer from: %s - Closing connection\n",
               NET_AdrToString(&client.address));
    return false;
  }
  memcpy(client.held + client.heldLength, data, static_cast<size_t>(length));
  client.heldLength += length;
  return true;
}

// Checks the login and prepares its answer (answerId, closeAfterAnswer), or starts the check of an
// admin's password on a worker (loginJob); false: the connection is closed without an answer.
bool HL2Rcon_SourceRconAuth(sourceRconClient_t &client, int requestId, BodyReader &body) {
  const net_address_t *from = &client.address;
  char banText[BAN_TEXT_CHARS];
  if (SV_PlayerBannedByip(from, banText, sizeof(banText)) || SV_RconRefusesSender(from)) return false;
  if (!SendEmpty(client, 0, SERVERDATA_RESPONSE_VALUE)) return false;
  client.answerDue = Sys_Milliseconds() + RCON_LOGIN_ANSWER_DELAY_MSEC;

  char login[RCON_LOGIN_CHARS];
  body.Text(login, sizeof(login), true);
  const char *password = SV_CvarString(sv_rconPassword);
  if (strlen(password) >= static_cast<size_t>(RCON_MIN_PASSWORD_CHARS) &&
      SV_RconTextsMatchWithin(login, password, RCON_LOGIN_CHARS)) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Rcon login from: %s with rcon password\n", NET_AdrToString(from));
    client.steamId = 0;
    Ar_strncpyz(client.name, "console", sizeof(client.name));
  } else {
    Cmd_TokenizeString(login);
    char username[AUTH_MAX_USERNAME];
    char userPassword[RCON_LOGIN_CHARS];
    const bool twoWords = Cmd_Argc() == 2;
    Ar_strncpyz(username, Cmd_Argv(0), sizeof(username));
    Ar_strncpyz(userPassword, Cmd_Argv(1), sizeof(userPassword));
    Cmd_EndTokenizedString();
    client.requestId = requestId;
    if (!twoWords || strlen(userPassword) < static_cast<size_t>(AUTH_MIN_PASSWORD_CHARS)) {
      explicit_bzero(userPassword, sizeof(userPassword));
      LoginFailed(client);
      return true;
    }
    const int job = Auth_BeginAuthorize(username, userPassword);
    explicit_bzero(userPassword, sizeof(userPassword));
    if (job < 0) return false;  // every worker busy: no answer, the peer may try again
    client.loginJob = job + 1;
    return true;
  }
  client.requestId = requestId;
  LoginAccepted(client);
  return true;
}

// Clients that wait for the login's answer read it as a packet of its own: when it is already
// there with the empty response, common clients (python3-rcon opens a new buffered reader for each
// packet) take both in one read and lose the second. So the answer waits long enough for such a
// client, busy as the machine may be, to have read the empty response, unless the peer sent more:
// then it is not waiting on a read of the answer alone.
bool LoginAnswerMayGo(const sourceRconClient_t &client, bool peerSentMore) {
  return peerSentMore || static_cast<int32_t>(Sys_Milliseconds() - client.answerDue) >= 0;
}

// Sends the login's answer; false when the connection is to be closed. A logged-in session stays
// open however long it is quiet (a tool may only listen to a stream).
bool SendLoginAnswer(tcpConnection_t *connection, sourceRconClient_t &client) {
  client.answerPending = 0;
  if (!SendEmpty(client, client.answerId, SERVERDATA_AUTH_RESPONSE) || client.closeAfterAnswer) return false;
  connection->keepIdle = 1;
  return true;
}

void SendStatusRecord(sourceRconClient_t &client) {
  static byte status[RCON_STATUS_BYTES];
  msg_t msg;
  MSG_Init(&msg, status, sizeof(status));
  MSG_WriteLong(&msg, 0);
  MSG_WriteLong(&msg, client.requestId);
  MSG_WriteLong(&msg, SERVERDATA_STATUSRESPONSE);
  SV_WriteRconStatus(&msg);
  MSG_WriteByte(&msg, 0);
  if (msg.overflowed) {
    sourceRcon.sendFailed = 1;
    return;
  }
  WriteInt32(status, msg.curSize - 4);
  if (!SendWhole(client, status, msg.curSize)) sourceRcon.sendFailed = 1;
}

// Serves one complete packet of an authenticated connection; false closes the connection.
bool ServePacket(int slot, int requestId, int type, BodyReader &body) {
  sourceRconClient_t &client = sourceRcon.clients[slot];
  client.requestId = requestId;
  if (type != SERVERDATA_RESPONSE_VALUE && !SendRest(client)) return false;
  switch (type) {
    case SERVERDATA_EXECCOMMAND: {
      static char command[RCON_MAX_TEXT_CHARS + 1];
      body.Text(command, sizeof(command), false);
      // The command is shown without the passwords it may carry, and escaped: it is the peer's.
      static char unmasked[MAX_CMD_LINE];
      static char shown[SHOWN_COMMAND_CHARS];
      SV_EscapeRemoteText(shown, sizeof(shown), Cmd_SecretFreeText(command, unmasked, sizeof(unmasked)));
      Com_Printf(CON_CHANNEL_DONT_FILTER, "Rcon from: %s command: %s\n", NET_AdrToString(&client.address), shown);
      SlotRequest request(slot);
      if (client.steamId != 0 || !strcmp(client.name, "console")) {
        HL2Rcon_ExecuteConsoleCommand(command, client.steamId);
      }
      return !sourceRcon.sendFailed;
    }
    case SERVERDATA_TURNONSTREAM: {
      const int flags = body.Byte();
      body.Byte();
      SlotRequest request(slot);
      {
        OutputToSlot output;
        HL2Rcon_SourceRconStreaming_enable(flags, client.steamId);
      }
      return !sourceRcon.sendFailed;
    }
    case SERVERDATA_GETSTATUS: {
      body.Byte();
      SlotRequest request(slot);
      SendStatusRecord(client);
      return !sourceRcon.sendFailed;
    }
    case SERVERDATA_RESPONSE_VALUE: {
      // Clients send it after a command to find the end of a split answer: it comes back empty
      // with its id, after the answers to the requests before it (the rest of one that waits,
      // in the same write).
      byte bytes[RCON_HEADER_BYTES + 2];
      Packet packet(bytes, sizeof(bytes), requestId, SERVERDATA_RESPONSE_VALUE);
      packet.Byte(0);
      return SendRest(client, bytes, packet.Finish());
    }
    case SERVERDATA_SAY: {
      const int target = body.SignedByte();
      const int team = body.SignedByte();
      static char text[RCON_MAX_TEXT_CHARS + 1];
      body.Text(text, sizeof(text), false);
      SlotRequest request(slot);
      HL2Rcon_SayToPlayers(target, team, text);
      return !sourceRcon.sendFailed;
    }
    default:
      Com_Printf(CON_CHANNEL_DONT_FILTER,
                 "Not a valid source rcon packet from: %s received. Type: %d - Closing connection\n",
                 NET_AdrToString(&client.address), type);
      return false;
  }
}

void SendEvent(const byte *bytes, int count) { HL2Rcon_SourceRconSendDataToEachClient(bytes, count, SERVERDATA_EVENT); }

}  // namespace

void HL2Rcon_Init() {
  if (sourceRcon.initialized) return;
  memset(&sourceRcon, 0, sizeof(sourceRcon));
  sourceRcon.initialized = 1;
  // Each stream shows what a login below that power should not see: the game log carries the
  // players' identities, the chat their team talk.
  rcon_streamGameLogPower = Cvar_RegisterInt("rcon_streamGameLogPower", 80, 1, 100, 0,
                                             "Power a TCP remote console login needs to stream the game log");
  rcon_streamChatPower = Cvar_RegisterInt("rcon_streamChatPower", 50, 1, 100, 0,
                                          "Power a TCP remote console login needs to stream the chat");
  rcon_streamEventsPower = Cvar_RegisterInt("rcon_streamEventsPower", 50, 1, 100, 0,
                                            "Power a TCP remote console login needs to stream the player events");
  NET_TCPAddEventType(HL2Rcon_SourceRconEvent, HL2Rcon_SourceRconIdentEvent, HL2Rcon_SourceRconDisconnect,
                      TCP_SERVICE_HL2RCON);
  Com_AddRedirect(HL2Rcon_SourceRconSendConsole);
  G_PrintAddRedirect(HL2Rcon_SourceRconSendGameLog);
  G_AddChatRedirect(HL2Rcon_SourceRconSendChat);
}

arboolean HL2Rcon_SourceRconIdentEvent(tcpConnection_t *connection, msg_t *msg, int *connectionNumber) {
  const int length = msg->curSize;
  if (length < RCON_HEADER_BYTES) return qfalse;
  const int size = ReadInt32(msg->data);
  const int type = ReadInt32(msg->data + 8);
  // An authentication packet, whole or its beginning (the rest may come in later reads); packets
  // after it in the same read (a command sent with the login) are served after the login.
  if (type != SERVERDATA_AUTH || size < RCON_MIN_SIZE || size > RCON_MAX_PACKET_SIZE) return qfalse;
  *connectionNumber = -1;
  for (int i = 0; i < HL2RCON_MAX_CLIENTS; ++i) {
    sourceRconClient_t &client = sourceRcon.clients[i];
    if (client.address.type != 0) continue;
    memset(&client, 0, sizeof(client) - sizeof(client.buffer));
    client.address = connection->remote;
    client.steamId = RCON_UNAUTHENTICATED;
    *connectionNumber = i;
    break;
  }
  return qtrue;
}

int HL2Rcon_SourceRconEvent(tcpConnection_t *connection, msg_t *msg, int connectionNumber) {
  sourceRconClient_t *client = Slot(connectionNumber);
  if (!client || client->address.type == 0 || client->address.sock != connection->remote.sock) return -1;
  if (client->answerPending) {
    if (!LoginAnswerMayGo(*client, msg->curSize > 0)) return 1;
    if (!SendLoginAnswer(connection, *client)) return -1;
  }
  const byte *data = msg->data;
  int remaining = msg->curSize;
  if (client->loginJob) {
    // The login's answer, and whatever came after the login, wait for the worker's result.
    if (!HoldBytes(*client, data, remaining)) return -1;
    int index;
    if (!LoginAnswerMayGo(*client, client->heldLength > 0) || !Auth_AuthorizeDone(client->loginJob - 1, &index)) {
      return 1;
    }
    client->loginJob = 0;
    FinishAdminLogin(*client, index);
    if (!SendLoginAnswer(connection, *client)) return -1;
    data = client->held;
    remaining = client->heldLength;
    client->heldLength = 0;
  }
  while (remaining > 0 || client->pending >= 4) {
    // Take what the packet under way still lacks: its size field first, then the rest.
    const int want = client->pending < 4 ? 4 : 4 + ReadInt32(client->buffer);
    const int take = want - client->pending < remaining ? want - client->pending : remaining;
    memcpy(client->buffer + client->pending, data, static_cast<size_t>(take));
    client->pending += take;
    data += take;
    remaining -= take;
    if (client->pending < 4) break;
    const int size = ReadInt32(client->buffer);
    if (size < RCON_MIN_SIZE || size > RCON_MAX_PACKET_SIZE) {
      Com_Printf(CON_CHANNEL_DONT_FILTER,
                 "Not a valid source rcon packet from: %s received. Size: %d - Closing connection\n",
                 NET_AdrToString(&client->address), size);
      return -1;
    }
    if (client->pending < 4 + size) {
      if (remaining == 0) break;
      continue;
    }
    // A whole packet: it is taken off the buffer before it runs, so an error raised by the
    // command it carries cannot make it run again.
    client->pending = 0;
    const int requestId = ReadInt32(client->buffer + 4);
    const int type = ReadInt32(client->buffer + 8);
    BodyReader body(client->buffer + RCON_HEADER_BYTES, size - (RCON_HEADER_BYTES - 4));
    if (client->steamId == RCON_UNAUTHENTICATED) {
      if (!HL2Rcon_SourceRconAuth(*client, requestId, body)) return -1;
      if (client->loginJob) return HoldBytes(*client, data, remaining) ? 1 : -1;
      // The answer goes at once when more packets followed the login, else when it may.
      if (remaining == 0) {
        client->answerPending = 1;
        return 1;
      }
      if (!SendLoginAnswer(connection, *client)) return -1;
      continue;
    }
    if (!ServePacket(connectionNumber, requestId, type, body)) return -1;
    // The connection may have been closed while it was served (a failed stream send).
    if (client->address.type == 0 || client->address.sock != connection->remote.sock) return -1;
  }
  return 0;
}

void HL2Rcon_SourceRconDisconnect(tcpConnection_t *connection, int connectionNumber) {
  sourceRconClient_t *client = Slot(connectionNumber);
  if (!client || client->address.sock != connection->remote.sock) return;
  client->address.type = 0;
  client->streamConsole = client->streamChat = client->streamGameLog = client->streamEvents = 0;
  client->pending = 0;
  if (rest.slot == connectionNumber) {
    rest.slot = -1;
    rest.length = 0;
  }
  if (client->loginJob) Auth_AbandonAuthorize(client->loginJob - 1);
  client->loginJob = 0;
  client->heldLength = 0;
}

arboolean HL2Rcon_SourceRconSendDataToEachClient(const byte *data, int length, int type) {
  if (type == SERVERDATA_EVENT) {
    Packet packet(packetBuffer, sizeof(packetBuffer), 0, type);
    packet.Bytes(data, length);
    const int total = packet.Finish();
    return SendToStream(packetBuffer, total, type) ? qtrue : qfalse;
  }
  // A long text goes out in several packets, each within the protocol's largest.
  if (length > RCON_MAX_TEXT_CHARS) length = RCON_MAX_TEXT_CHARS;
  bool sent = false;
  int at = 0;
  do {
    const int count = length - at < RCON_PACKET_CHARS ? length - at : RCON_PACKET_CHARS;
    Packet packet(packetBuffer, RCON_PACKET_BYTES, 0, type);
    packet.Text(reinterpret_cast<const char *>(data) + at, count);
    const int total = packet.Finish();
    sent = SendToStream(packetBuffer, total, type) || sent;
    at += count;
  } while (at < length);
  return sent ? qtrue : qfalse;
}

void HL2Rcon_SourceRconSendConsole(const char *text, int length) {
  HL2Rcon_SourceRconSendDataToEachClient(reinterpret_cast<const byte *>(text), length, SERVERDATA_CONLOG);
}

void HL2Rcon_SourceRconSendGameLog(const char *text, int length) {
  HL2Rcon_SourceRconSendDataToEachClient(reinterpret_cast<const byte *>(text), length, SERVERDATA_GAMELOG);
}

void HL2Rcon_SourceRconSendChat(const char *text, int clientNum, int mode) {
  // Public and team chat; the third kind is not logged anywhere, so it is not streamed either.
  if (mode != 0 && mode != 1) return;
  RelayChat(text, clientNum, -1, false);
}

void HL2Rcon_EventClientEnterWorld(int slot) {
  const byte event[] = {RCON_EVENT_ENTER_WORLD, static_cast<byte>(slot)};
  SendEvent(event, sizeof(event));
}

void HL2Rcon_EventClientEnterTeam(int slot, int team) {
  const byte event[] = {RCON_EVENT_ENTER_TEAM, static_cast<byte>(slot), static_cast<byte>(team)};
  SendEvent(event, sizeof(event));
}

void HL2Rcon_EventClientLeave(int slot) {
  const byte event[] = {RCON_EVENT_LEAVE, static_cast<byte>(slot)};
  SendEvent(event, sizeof(event));
}

void HL2Rcon_EventLevelStart() {
  const byte event[] = {RCON_EVENT_LEVEL_START};
  SendEvent(event, sizeof(event));
}

void HL2Rcon_StatusCommand() {
  char hostname[STATUS_NAME_CHARS];
  Ar_strncpyz(hostname, SV_CvarString(sv_hostname), sizeof(hostname));
  Ar_CleanStr(hostname);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "hostname: %s\n", hostname);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "version : %s\n", Cvar_VariableString("version"));
  const net_address_t *udp = NET_GetDefaultCommunicationSocket(NA_IP);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "udp/ip  : %s\n", udp ? NET_AdrToString(udp) : "");
  Com_Printf(CON_CHANNEL_DONT_FILTER, "os      : %s\n", "linux-x86");  // the platform the server runs on
  Com_Printf(CON_CHANNEL_DONT_FILTER, "type    : dedicated server\n");
  Com_Printf(CON_CHANNEL_DONT_FILTER, "map     : %s\n", Cvar_VariableString("mapname"));

  const int slots = SV_ClientSlotCount();
  int humans = 0;
  int bots = 0;
  for (int i = 0; i < slots; ++i) {
    const client_s *cl = &svs.clients[i];
    if (cl->state < CS_CONNECTED) continue;
    if (SV_IsBotClient(cl)) {
      ++bots;
    } else {
      ++humans;
    }
  }
  Com_Printf(CON_CHANNEL_DONT_FILTER, "players : %d humans, %d bots (%d/%d)\n\n", humans, bots, slots, humans + bots);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "# userid name uniqueid connected ping loss state rate adr\n");
  static const char *const states[] = {"zombie", "zombie", "connected", "primed", "active"};
  for (int i = 0; i < slots; ++i) {
    const client_s *cl = &svs.clients[i];
    if (cl->state == CS_FREE) continue;
    // A verified player's id is its GUID value, no account ID: it is shown as the status
    // command's player ID column shows it, as the GUID text. An unverified claim shows no id.
    char id[ID_TEXT_CHARS];
    if (cl->playerId && cl->guidText[0]) {
      Ar_strncpyz(id, cl->guidText, sizeof(id));
    } else {
      SV_SApiSteamIDTo3IDString(cl->playerId, id, sizeof(id));
    }
    const unsigned int seconds =
        cl->firstEnterTime ? static_cast<unsigned int>(svs.time - cl->firstEnterTime) / 1000u : 0u;
    char connected[32];
    if (seconds < 3600) {
      Com_sprintf(connected, sizeof(connected), "%02u:%02u", seconds / 60, seconds % 60);
    } else {
      Com_sprintf(connected, sizeof(connected), "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
    }
    int ping = cl->ping < 0 ? 0 : cl->ping;
    if (ping > RCON_MAX_PING) ping = RCON_MAX_PING;
    const char *state = cl->state >= 0 && cl->state <= CS_ACTIVE ? states[cl->state] : "zombie";
    Com_Printf(CON_CHANNEL_DONT_FILTER, "# %d \"%s\" %s %s %d %d %s %d %s\n", i, cl->name, id, connected, ping, 0,
               state, cl->rate, NET_AdrToString(&cl->netchan.remoteAddress));
  }
  Com_Printf(CON_CHANNEL_DONT_FILTER, "#end\n");
}
