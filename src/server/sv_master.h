// Master-server registration (heartbeats and flatlines) and the status file written every ten
// seconds. Main thread; registrations themselves run on worker threads, whose findings are
// applied on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/q_shared.h"

// Builds the master list from sv_masterservers.
void SV_MasterHeartbeatInit();
// Sends heartbeats to the masters when one is due.
void SV_MasterHeartbeat(const char *gamename);
// Tells every master the server is going away.
void SV_MasterShutdown();
// Makes the next frame send heartbeats to all masters.
void SV_Heartbeat_f();
void serverStatus_Write();

// Copies one token word: leading blanks skipped, up to a blank, tab, ";", "|" or the end.
int SV_MasterAuthToken_TrimCopy(const char *source, int sourceLength, char *destination, int destinationSize);

// What one master's response asks for, gathered by a worker and applied by the main thread.
struct MasterResult {
  char challenge4[73];
  char challenge6[73];
  int32_t ticketWanted;
  int32_t ticketWantedSet;
  uint64_t backoffUntil;  // 0: unchanged
  uint64_t nextHeartbeat;
  int32_t nextHeartbeatSet;
  int32_t nextHeartbeatAtLeast;  // only moves the next heartbeat later
  char restart[1024];
  char broadcast[1024];  // without quotes and control characters
  char log[2048];        // console lines
};
// Appends a console line to a worker's log (any thread; a full log drops the rest).
void SV_MasterLogAppend(char *log, size_t size, const char *fmt, ...) ZARVO_PRINTF(3, 4);
void SV_MasterResult_Init(MasterResult *r, const char *challenge4, const char *challenge6, int ticketWanted);
// Parses a master's whole response stream (ipv6: it came over IPv6; port: the server's UDP port;
// now: microseconds).
void SV_HeartBeatMessageLoop(const byte *data, int length, const char *hostname, const char *tokenSource, bool ipv6,
                             int port, uint64_t now, MasterResult *r);
// A master's chat text reaches every client inside a quoted command: quotes, control bytes and DEL
// are removed; out holds at most size - 1 characters.
void SV_MasterCleanBroadcast(const char *in, char *out, int size);
void SV_ApplyMasterResult(const MasterResult *r, int32_t *ticketWanted, char *challenge4, char *challenge6,
                          int challengeSize, uint64_t *backoffUntil, bool authoritative);
