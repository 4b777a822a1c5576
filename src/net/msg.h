// The message stream msg_t: bytes and single bits interleaved in one caller-owned buffer, with
// overflow reported through a flag, never by writing or reading outside the buffer.
// Threads: a msg_t belongs to one thread at a time and takes no lock; MSG_RegisterCvars and the
// entity-number trace are main thread only (cvars), and so are MSG_WriteLayoutCoded and
// MSG_WriteCompressed (the notes of copied layouts, and the Huffman coder).
#pragma once

#include <cstdint>

#include "core/q_shared.h"

struct cvar_record_t;
struct deltaInfo_s;
struct huffCode_t;
struct huffKeys_t;

// Stream layout. Multi-byte values are little-endian, a 64-bit value low word first.
// Bits are packed lowest first: a bit written on a byte boundary appends a fresh "bit byte" at
// curSize, and the bits that follow fill it up even when byte writes have landed after it.
// Readers must mirror the writer's sequence of bit and byte operations exactly.
struct msg_t {
  arboolean overflowed;  // a write did not fit or a read ran past the data; only cleared by
                         // MSG_Clear and MSG_BeginReading
  arboolean readOnly;    // set up over received bytes; every writer refuses it
  byte *data;
  byte *splitData;       // continuation of a read-only split message, else null
  int maxSize;           // capacity; for a split message both lengths together
  int curSize;           // bytes written; for a read-only message the length of data
  int splitSize;         // bytes in splitData
  int readCount;         // stream position of the next byte to read
  int bitPos;            // bit position, from the start of the stream, of the next bit
  int lastEntityNum;     // entity-number coding state; also the position of an open length field
};
static_assert(sizeof(msg_t) == 40, "ten 32-bit fields");

enum {
  MSG_MAX_STRING_CHARS = 1024,  // MSG_WriteString sends at most 1023 characters
  MSG_BIG_STRING_CHARS = 8192,  // MSG_WriteBigString sends at most 8191 characters
  MSG_ENTITYNUM_DELTA_BITS = 4,
  MSG_ENTITYNUM_DELTA_MAX = 15,  // the largest step the 4-bit delta form carries
};

extern cvar_record_t *msg_printEntityNums;
extern cvar_record_t *msg_gamepadDebugHP;

// Set-up and state.
void MSG_Init(msg_t *msg, byte *data, int length);
void MSG_InitReadOnly(msg_t *msg, const byte *data, int length);
// Reads as one stream of length + length2 bytes: data first, then data2.
void MSG_InitReadOnlySplit(msg_t *msg, const byte *data, int length, const byte *data2, int length2);
// Fatal error on a read-only or split message.
void MSG_Clear(msg_t *msg);
void MSG_BeginReading(msg_t *msg);
// ERR_DROP when size is below src->curSize. dst keeps at most size bytes of room.
void MSG_Copy(msg_t *dst, byte *buffer, int size, const msg_t *src);
int MSG_GetUsedBitCount(const msg_t *msg);
void MSG_ClearLastReferencedEntity(msg_t *msg);
void MSG_RegisterCvars();

// Byte writers: a value that does not fit whole is dropped and `overflowed` set.
void MSG_WriteByte(msg_t *msg, int c);
void MSG_WriteShort(msg_t *msg, int c);
void MSG_WriteLong(msg_t *msg, int c);
void MSG_WriteInt64(msg_t *msg, int64_t v);
void MSG_WriteFloat(msg_t *msg, float f);
void MSG_WriteVector(msg_t *msg, const vec3_t v);
void MSG_WriteAngle(msg_t *msg, float angle);
void MSG_WriteAngle16(msg_t *msg, float angle);
// Byte by byte: the bytes that fit are written, the rest dropped with `overflowed` set.
void MSG_WriteData(msg_t *msg, const void *data, int length);
// Text and its 0; a null text or one of MSG_MAX_STRING_CHARS characters or more becomes a single 0.
void MSG_WriteString(msg_t *msg, const char *s);
void MSG_WriteBigString(msg_t *msg, const char *s);
void MSG_WriteBase64(msg_t *msg, const byte *data, int length);

// Bit writers.
void MSG_WriteBit0(msg_t *msg);
void MSG_WriteBit1(msg_t *msg);
// count (0..32) bits of value, lowest first; refused unless 4 bytes of room remain.
void MSG_WriteBits(msg_t *msg, int value, int count);

// Laid-out writes: what a stretch of writes puts into a message depends only on the free bits of
// the message's open bit byte (0: the next bit starts a byte), so it can be written once into a
// scratch message for each count of free bits and copied into any message with that count.
// MSG_BeginLayout makes buffer[0] the open byte with freeBits free bits; after the writes the layout
// is buffer[0] (the bits for the open byte), the scratch's bytes from 1 and its bit position.
int MSG_FreeBits(const msg_t *msg);
void MSG_BeginLayout(msg_t *scratch, byte *buffer, int size, int freeBits);
// Appends a layout made for msg's free bits: size bytes (the caller has checked the room), the open
// byte's bits, and the bit position endBit of the scratch.
void MSG_WriteLayout(msg_t *msg, byte openBits, const byte *data, int size, int endBit);
// As MSG_WriteLayout, for a layout that many messages copy: also notes where the copy's whole bytes
// lie in msg (those that later bit writes cannot change: all but the open bit byte the copy leaves
// inside it), so that MSG_WriteCompressed splices in their Huffman code instead of coding them
// again. codes[0] keeps the code of the bytes before that open byte, codes[1] of those after it;
// both belong to these bytes. A layout made again takes new zeroed records: a record zeroed and
// taken for other bytes while a message that noted it waits to be coded would hand that message the
// other bytes' code. An owner that reuses its records calls MSG_ForgetCopiedLayouts first. The
// notes of one message are kept at a time; they are dropped when its buffer is started again
// (MSG_Init, MSG_Clear, MSG_Copy into it) or bytes before its end are rewritten
// (MSG_EndWriteMessageLength), and unused once it has overflowed. A writer that changes the
// buffer's bytes otherwise must start it again first.
void MSG_WriteLayoutCoded(msg_t *msg, byte openBits, const byte *data, int size, int endBit, huffCode_t codes[2]);
// Drops the notes of copied layouts, whatever message holds them.
void MSG_ForgetCopiedLayouts();
// Huffman-codes bytes first .. curSize - 1 of msg into dst and returns the coded bytes: the output
// of MSG_WriteBitsCompress over those bytes, with the noted copies' codes spliced in. Nothing is
// coded from before the start (a negative first counts from 0) or past curSize.
int MSG_WriteCompressed(const msg_t *msg, int first, byte *dst);
// The same, scrambled by keys as it is written (MSG_WriteBitsCompressSplicedKeyed).
int MSG_WriteCompressedKeyed(const msg_t *msg, int first, byte *dst, const huffKeys_t &keys);

// Readers: past the end of the data they return -1 (-1.0 for floats) and set `overflowed`;
// callers test the flag after a run of reads.
int MSG_ReadByte(msg_t *msg);
int MSG_ReadShort(msg_t *msg);
int MSG_ReadLong(msg_t *msg);
int64_t MSG_ReadInt64(msg_t *msg);
float MSG_ReadFloat(msg_t *msg);
float MSG_ReadAngle16(msg_t *msg);
// Bytes past the end are stored as 0xFF.
void MSG_ReadData(msg_t *msg, void *buffer, int length);
// Up to a 0 byte or the end of data, at most size - 1 characters, '%' stored as '.'; always
// terminated. When the buffer fills first, the rest of the text stays in the stream.
char *MSG_ReadString(msg_t *msg, char *buffer, int size);
// As MSG_ReadString, also ending at '\n' (consumed, not stored).
char *MSG_ReadStringLine(msg_t *msg, char *buffer, int size);
int MSG_ReadBit(msg_t *msg);
int MSG_ReadBits(msg_t *msg, int count);
// Decodes base64 text into buffer (terminated); returns the bytes stored before the terminator.
int MSG_ReadBase64(msg_t *msg, byte *buffer, int size);

// Values at a stream position (data, then splitData), without bounds tests: the position and the
// value's width must lie inside the message.
int MSG_GetByte(const msg_t *msg, int where);
int MSG_GetShort(const msg_t *msg, int where);
int MSG_GetLong(const msg_t *msg, int where);
int64_t MSG_GetInt64(const msg_t *msg, int where);
float MSG_GetFloat(const msg_t *msg, int where);

// Entity numbers in ascending order after MSG_ClearLastReferencedEntity: 1 bit for the next
// number; with 10 index bits a 4-bit step for a gap of 2..15, else the full number.
void MSG_WriteEntityIndex(deltaInfo_s *info, msg_t *msg, int number, int indexBits);
int MSG_ReadEntityIndex(msg_t *msg, int indexBits);

// A long length field, filled in with the bytes written after it.
void MSG_BeginWriteMessageLength(msg_t *msg);
void MSG_EndWriteMessageLength(msg_t *msg);

// Copies a reliable command for sending: at most size - 1 bytes, byte 146 to an apostrophe,
// '%' to '.', always terminated; warns about an empty or truncated text.
void MSG_WriteReliableCommandToBuffer(const char *source, char *destination, int size);

// Origins travel as plain floats.
void MSG_WriteOriginFloat(msg_t *msg, float value);
void MSG_WriteOriginZFloat(msg_t *msg, float value);
float MSG_ReadOriginFloat(msg_t *msg);
float MSG_ReadOriginZFloat(msg_t *msg);
void MSG_GetMapCenter(vec3_t center);
