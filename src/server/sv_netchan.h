// Scrambled server messages on a client's net channel. Main thread only.
#pragma once

#include "core/q_shared.h"

struct client_s;

// The rolling XOR of both directions: key byte k, then per byte k ^= text[j] << (i & 1); the text
// repeats from its start, an empty text keeps k constant.
void SV_NetchanXorBytes(byte *data, int length, int key, const char *text);
// The same, from `in` to `out` (which may be `in`).
void SV_NetchanXorBytesTo(byte *out, const byte *in, int length, int key, const char *text);
// Server to client: bytes 4 on, keyed by the challenge and the packet's outgoing sequence.
void SV_Netchan_Encode(client_s *cl, byte *data, int length);
int SV_Netchan_Transmit(client_s *cl, byte *data, int length);
// 1 while fragments remain.
int SV_Netchan_TransmitNextFragment(client_s *cl);
