// A client's gamestate and entering the world, the config-data stream, the client messages with
// their user commands and client commands, and the sending of server messages.
// Main thread only.
#pragma once

struct client_s;
struct msg_t;
struct UserCmd;

// Server-message operations (one byte each).
enum svc_ops_e {
  SVC_GAMESTATE = 1,
  SVC_CONFIGSTRING = 2,
  SVC_BASELINE = 3,
  SVC_SERVERCOMMAND = 4,
  SVC_SNAPSHOT = 6,
  SVC_EOF = 7,
  SVC_CONFIGCLIENT = 11,
};

// Client operations (3 bits each).
enum clc_ops_e {
  CLC_MOVE = 0,
  CLC_MOVENODELTA = 1,
  CLC_CLIENTCOMMAND = 2,
  CLC_EOF = 3,
  CLC_NOP = 4,
  CLC_OP_BITS = 3,
};

void SV_SendClientGameState(client_s *cl);
void SV_WriteGameState(msg_t *msg, client_s *cl);
// sequence -1 writes no sequence (inside a gamestate).
void SV_WriteClientConfigInfo(msg_t *msg, const client_s *cl, int sequence);
void SV_UpdateConfigData(client_s *cl, msg_t *msg);
void SV_UpdateServerCommandsToClient(client_s *cl, msg_t *msg);
// As above, but only the commands that leave 6 bytes free: the rewrite of an overflowed message.
void SV_UpdateServerCommandsToClientRecover(client_s *cl, msg_t *msg);
void SV_ClientEnterWorld(client_s *cl, UserCmd *cmd);
// Counts each client's user commands per second; once per server frame.
void SV_ClientCalcFramerate();

// Huffman-codes msg after its first 4 bytes and sends it on the client's net channel; paces the
// client's next message.
void SV_SendMessageToClient(msg_t *msg, client_s *cl);
// Its two steps. The coding: msg's first 4 bytes and the code of the rest, in data; scrambled
// already for cl's next packet when nothing needs the unscrambled code (a recording demo, a drop
// due), and then written straight into the channel's unsent buffer where it fits there.
struct svCodedMessage_t {
  byte *data;
  int length;
  bool scrambled;
};
svCodedMessage_t SV_CodeMessageForClient(const msg_t *msg, client_s *cl);
// The sending, scrambling first where the coding did not.
int SV_TransmitCodedMessage(client_s *cl, const svCodedMessage_t &coded);
int SV_RateMsec(const client_s *cl, int bytes);

void SV_UserMove(client_s *cl, msg_t *msg, int delta);
void SV_ClientThink(client_s *cl, UserCmd *cmd);
// 0 when the client was dropped.
int SV_ClientCommand(client_s *cl, msg_t *msg);
void SV_ExecuteClientCommand(client_s *cl, const char *text, int passToGame);
void SV_Disconnect_f(client_s *cl);
void SV_VerifyPaks_f(client_s *cl);
