// A master's answer to a heartbeat: the header, then records (registration result, restart
// request, broadcast line) framed by their length. Any thread: it writes only the result record.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/arshared.h"
#include "net/msg.h"
#include "server/sv_master.h"

namespace {

constexpr int MAX_RECORD_BYTES = 8191;
constexpr int RESPONSE_NAME_CHARS = 256;
// Includes the terminator; the result's 73-byte challenge fields hold a full one with room to
// spare.
constexpr int CHALLENGE_READ_CHARS = 65;  // up to 64 characters
constexpr int TEXT_READ_CHARS = 1024;
constexpr uint64_t USEC = 1000000;

enum { RESPONSE_END = 0, RESPONSE_RESULT = 1, RESPONSE_RESTART = 2, RESPONSE_BROADCAST = 3 };
enum {
  RESULT_FAILURE = 0,
  RESULT_REGISTERED = 1,
  RESULT_BANNED = 2,
  RESULT_TOKEN_WANTED = 3,
  RESULT_CHALLENGE_CHECK = 4,
  RESULT_TOKEN_DB_NOT_READY = 5,
};

// The set flag lets the main thread tell a requested time from the zero left by initialisation. A
// later call in the same response overwrites an earlier one, its at-least flag included.
void NextHeartbeat(MasterResult *r, uint64_t when, bool atLeast) {
  r->nextHeartbeat = when;
  r->nextHeartbeatSet = 1;
  r->nextHeartbeatAtLeast = atLeast ? 1 : 0;
}

// Reads the fields after the record type, starting with a result code that decides what follows.
// An unknown code changes nothing, and the caller moves the cursor on to the next record.
void ReadResult(msg_t *msg, const char *hostname, const char *tokenSource, bool ipv6, int port, uint64_t now,
                MasterResult *r) {
  // The two address families keep separate challenges, so an answer over IPv6 leaves the IPv4 one
  // alone.
  char *challenge = ipv6 ? r->challenge6 : r->challenge4;
  char text[TEXT_READ_CHARS];
  switch (MSG_ReadLong(msg)) {
    case RESULT_FAILURE:
      SV_MasterLogAppend(r->log, sizeof(r->log), "Failure registering server on masterserver. Errorcode: 0x%x\n", MSG_ReadLong(msg));
      break;
    case RESULT_REGISTERED:
      r->ticketWanted = 0;
      r->ticketWantedSet = 1;
      SV_MasterLogAppend(r->log, sizeof(r->log), "Server registered on master '%s' (token cvar %s)\n", hostname, tokenSource[0] ? tokenSource : "?");
      break;
    case RESULT_BANNED:
      MSG_ReadString(msg, text, sizeof(text));
      SV_MasterLogAppend(r->log, sizeof(r->log), "Failure registering server on masterserver. Server address is banned: %s\n", text);
      break;
    case RESULT_TOKEN_WANTED:
      MSG_ReadString(msg, text, CHALLENGE_READ_CHARS);
      Ar_strncpyz(challenge, text, CHALLENGE_READ_CHARS);
      r->ticketWanted = 1;
      r->ticketWantedSet = 1;
      SV_MasterLogAppend(r->log, sizeof(r->log), "Master '%s' wants token (challenge len %u) — will resend with ticket\n", hostname,
          static_cast<unsigned>(std::strlen(challenge)));
      NextHeartbeat(r, now + 3 * USEC, false);
      break;
    case RESULT_CHALLENGE_CHECK:
      MSG_ReadString(msg, text, CHALLENGE_READ_CHARS);
      // The held challenge comes from initialisation or an earlier record of this response. The
      // comparison has to precede the copy below, which replaces it.
      if (std::strcmp(text, challenge) != 0) {
        SV_MasterLogAppend(r->log, sizeof(r->log), "Bad challenge! Retrying...\n");
        // Spreads retries over 4 to just under 35 seconds: up to 3 from the clock, 4 fixed, and 0
        // to 28 from the port's low three bits. With now at 10 s and port 28961 that is 1 + 4 + 4,
        // so the retry is due at 19 s.
        NextHeartbeat(r, now + now % (3 * USEC) + 4 * USEC + static_cast<uint64_t>(port & 7) * 4 * USEC, false);
        Ar_strncpyz(challenge, text, CHALLENGE_READ_CHARS);
      } else {
        SV_MasterLogAppend(r->log, sizeof(r->log),
            "Master '%s': token invalid (cvar %s). Each master only accepts tokens from ITS own generator — Zarvo → "
            "sv_zarvoAuthToken, Velto → sv_authtoken. Skipping this master 1 hour; other masters still heartbeat.\n",
            hostname, tokenSource[0] ? tokenSource : "?");
        // The hour's wait goes in the backoff alone; the next heartbeat is only held off for 10
        // seconds, so that other masters are not kept waiting.
        r->backoffUntil = now + 3600 * USEC;
        NextHeartbeat(r, now + 10 * USEC, true);
      }
      r->ticketWanted = 1;
      r->ticketWantedSet = 1;
      break;
    case RESULT_TOKEN_DB_NOT_READY:
      SV_MasterLogAppend(r->log, sizeof(r->log), "Masterserver didn't load token database yet. Try again later\n");
      r->ticketWanted = 1;
      r->ticketWantedSet = 1;
      MSG_ReadString(msg, text, CHALLENGE_READ_CHARS);
      Ar_strncpyz(challenge, text, CHALLENGE_READ_CHARS);
      NextHeartbeat(r, now + 300 * USEC, false);
      break;
    default:
      break;
  }
}

}  // namespace

// The log must already be a terminated string, since its length gives the place to append. A line
// that only partly fits is cut short and still terminated.
void SV_MasterLogAppend(char *log, size_t size, const char *fmt, ...) {
  const size_t used = std::strlen(log);
  if (used + 1 >= size) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(log + used, size - used, fmt, ap);
  va_end(ap);
}

// Zeroing leaves the set flags off and the texts empty, so the log can be appended to at once. The
// ticket state is copied without its set flag: it is a starting value, not a finding.
void SV_MasterResult_Init(MasterResult *r, const char *challenge4, const char *challenge6, int ticketWanted) {
  std::memset(r, 0, sizeof(*r));
  Ar_strncpyz(r->challenge4, challenge4, sizeof(r->challenge4));
  Ar_strncpyz(r->challenge6, challenge6, sizeof(r->challenge6));
  r->ticketWanted = ticketWanted;
}

void SV_HeartBeatMessageLoop(const byte *data, int length, const char *hostname, const char *tokenSource, bool ipv6,
                             int port, uint64_t now, MasterResult *r) {
  msg_t msg;
  MSG_InitReadOnly(&msg, data, length);
  MSG_BeginReading(&msg);
  char name[RESPONSE_NAME_CHARS];
  const int marker = MSG_ReadLong(&msg);
  MSG_ReadString(&msg, name, sizeof(name));
  // Read only to move the cursor past this header field to the first record.
  MSG_ReadLong(&msg);
  if (msg.overflowed || marker != -1 || Ar_stricmp(name, "masterHeartbeatResponse") != 0) {
    SV_MasterLogAppend(r->log, sizeof(r->log), "Corrupted Masterserver response\n");
    return;
  }
  for (;;) {
    const int n = MSG_ReadLong(&msg);
    if (msg.overflowed) return;
    if (n > MAX_RECORD_BYTES) {
      SV_MasterLogAppend(r->log, sizeof(r->log), "Oversizemessage from masterserver\n");
      return;
    }
    // The length counts the four-byte type, so a smaller or negative one cannot frame a record.
    if (n < 4) return;
    // Measured from just after the length field: with the cursor at 44 and a length of 12, the
    // type takes 44 to 47, eight bytes of fields follow, and the next record starts at 56.
    const int recordEnd = msg.readCount + n;
    const int type = MSG_ReadLong(&msg);
    if (msg.overflowed || type == RESPONSE_END || type == -1) return;
    char text[TEXT_READ_CHARS];
    if (type == RESPONSE_RESULT) {
      ReadResult(&msg, hostname, tokenSource, ipv6, port, now, r);
    } else if (type == RESPONSE_RESTART || type == RESPONSE_BROADCAST) {
      const int version = MSG_ReadLong(&msg);
      MSG_ReadString(&msg, text, sizeof(text));
      // Other versions are skipped as a whole. A later record of the same type replaces the
      // earlier text.
      if (!msg.overflowed && version == 1) {
        if (type == RESPONSE_RESTART) {
          Ar_strncpyz(r->restart, text, sizeof(r->restart));
        } else {
          SV_MasterCleanBroadcast(text, r->broadcast, sizeof(r->broadcast));
        }
      }
    }
    // Stopping here keeps whatever this and earlier records have already put in the result.
    if (msg.overflowed || recordEnd > length) return;
    // Continues from the framed end however much was read, which skips unknown types and unread
    // fields. As the length is at least 4, each pass moves forward.
    msg.readCount = recordEnd;
  }
}

void SV_MasterCleanBroadcast(const char *in, char *out, int size) {
  if (size <= 0) return;
  int n = 0;
  // Unsigned bytes keep values from 0x80 up out of the control range tested below. Removed
  // characters do not use up space: with size 4, a"bcd becomes abc.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(in); *p && n < size - 1; ++p) {
    if (*p < 0x20 || *p == 0x7f || *p == '"') continue;
    out[n++] = static_cast<char>(*p);
  }
  out[n] = 0;
}
