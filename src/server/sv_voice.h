// The voice relay's server side: reading clients' "v" packets, the listeners' queues and the
// per-frame send. Main thread only.
#pragma once

#include "core/arshared.h"
#include "net/msg.h"

struct client_s;

arboolean SV_VoiceEnabled();
// An active talker's packets (one-byte sizes) go through the game's voice filter.
void SV_UserVoice(client_s *cl, msg_t *msg);
// A talker not yet in the game (two-byte sizes) is heard by everyone that has not muted it.
void SV_PreGameUserVoice(client_s *talker, msg_t *msg);
// Count, then talker, size and data of every queued packet.
void SV_WriteClientVoiceData(msg_t *msg, client_s *cl);
// An active client with queued packets gets them in one out-of-band "v" packet.
void SV_SendClientVoiceData(client_s *cl);
