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

// The keys SV_Netchan_Transmit would scramble cl's next message with (from byte 4 on), for a coder
// that scrambles as it writes: false when they do not fit (a text too long), and the caller
// scrambles as before. keys.bytes points into `storage`, SV_NETCHAN_KEY_BYTES long.
enum { SV_NETCHAN_KEY_BYTES = 4 * 1024 + 16 };
struct huffKeys_t;
bool SV_Netchan_OutgoingKeys(const client_s *cl, byte *storage, huffKeys_t *keys);
// SV_Netchan_Transmit for a message already scrambled with those keys. data may be the channel's
// unsent buffer.
int SV_Netchan_TransmitScrambled(client_s *cl, byte *data, int length);
// 1 while fragments remain.
int SV_Netchan_TransmitNextFragment(client_s *cl);
