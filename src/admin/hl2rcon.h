// Remote console over TCP (Source RCON packet format) on the game port: logins with the RCON
// password or an admin account, console commands with the login's power, and this server's own
// packet types for streaming the console output, game log, chat and events, a binary status and
// chat to the players. Up to 8 connections. Main thread.
#pragma once

#include "core/q_shared.h"
#include "net/msg.h"

struct tcpConnection_t;

enum {
  HL2RCON_MAX_CLIENTS = 8,
  // Packet types, both directions.
  SERVERDATA_RESPONSE_VALUE = 0,
  SERVERDATA_EXECCOMMAND = 2,
  SERVERDATA_AUTH_RESPONSE = 2,
  SERVERDATA_AUTH = 3,
  SERVERDATA_TURNONSTREAM = 64,
  SERVERDATA_GAMELOG = 65,
  SERVERDATA_CONLOG = 66,
  SERVERDATA_CHAT = 67,
  SERVERDATA_GETSTATUS = 68,
  SERVERDATA_STATUSRESPONSE = 69,
  SERVERDATA_SAY = 70,
  SERVERDATA_EVENT = 71,
  // Stream flags of a stream-control packet.
  RCON_STREAM_CONSOLE = 1,
  RCON_STREAM_GAMELOG = 2,
  RCON_STREAM_CHAT = 4,
  RCON_STREAM_EVENTS = 8,
  // Kinds of event packets.
  RCON_EVENT_ENTER_WORLD = 0,
  RCON_EVENT_LEAVE = 1,
  RCON_EVENT_LEVEL_START = 2,
  RCON_EVENT_ENTER_TEAM = 3,
  RCON_MAX_TEXT_CHARS = 8191,
  RCON_MAX_PACKET_SIZE = 16384,  // the largest size field taken from a client
};

void HL2Rcon_Init();

// The TCP service's three handlers (the TCP server calls them).
arboolean HL2Rcon_SourceRconIdentEvent(tcpConnection_t *connection, msg_t *msg, int *connectionNumber);
int HL2Rcon_SourceRconEvent(tcpConnection_t *connection, msg_t *msg, int connectionNumber);
void HL2Rcon_SourceRconDisconnect(tcpConnection_t *connection, int connectionNumber);

// The streams: one console print, one game-log line, one chat line of a player.
void HL2Rcon_SourceRconSendConsole(const char *text, int length);
void HL2Rcon_SourceRconSendGameLog(const char *text, int length);
void HL2Rcon_SourceRconSendChat(const char *text, int clientNum, int mode);
// One packet of the type (65 game log, 66 console, 71 events) to every connection that streams
// it; whether any was sent.
arboolean HL2Rcon_SourceRconSendDataToEachClient(const byte *data, int length, int type);

// Events for the connections that stream events.
void HL2Rcon_EventClientEnterWorld(int slot);
void HL2Rcon_EventClientEnterTeam(int slot, int team);
// Tells the remote-console connections that stream events that a slot left.
void HL2Rcon_EventClientLeave(int slot);
// Sends the level-start event to the TCP console connections that stream events.
void HL2Rcon_EventLevelStart();

// The status text of a login with full power ("status" over this console).
void HL2Rcon_StatusCommand();
