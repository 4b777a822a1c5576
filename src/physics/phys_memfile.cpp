// The memory file: numbered segments in a caller's buffer, each a length word and a body of
// zero-run groups, optionally deflated. The run state, the compression stream and the staging
// buffers are process-wide, so one memory file at a time may have an open segment.
#include <zlib.h>

#include <cstring>

#include "core/common.h"
#include "physics/physics.h"

namespace {
constexpr conChannel_t CON_CHANNEL_MEMFILE = 10;
constexpr int MEMFILE_LENGTH_WORD = 4;
constexpr int MEMFILE_HEADROOM = 65;  // the longest group: a control byte and 64 literals
constexpr int MEMFILE_STAGING_SIZE = 8192;
constexpr int MEMFILE_STRING_SIZE = 8192;
constexpr int MEMFILE_MAX_LITERALS = 64;
constexpr int MEMFILE_MAX_RUN = 64;
constexpr int MEMFILE_DEFLATE_LEVEL = 1;

struct MemFileCoder {
  // Writing: the group under construction.
  byte *group;       // control byte slot: in the file's buffer, or groupBuffer when compressing
  int literals;      // literals stored after the control byte
  int run;           // zero-run length; 0 while the group is a literal group
  int trailingZeros; // zeros at the end of a literal group
  byte groupBuffer[1 + MEMFILE_MAX_LITERALS];
  byte staging[MEMFILE_STAGING_SIZE];
  int stagingUsed;
  z_stream stream;
  bool streamOpen;
  // Reading.
  int pendingLiterals;
  int pendingZeros;
  int segmentEnd;  // reads never pass the end of the open segment
  char string[MEMFILE_STRING_SIZE];
};
MemFileCoder s_coder;

// The overflow flag makes later reads and segment moves return at once.
void MemFile_CorruptFile(MemoryFile *f) {
  if (f->errorOnOverflow)
    Com_Error(ERR_DROP, "Trying to read corrupted file");
  Com_Printf(CON_CHANNEL_MEMFILE, "Trying to read corrupted file");
  f->memoryOverflow = 1;
}

void MemFile_EndStream() {
  if (!s_coder.streamOpen)
    return;
  deflateEnd(&s_coder.stream);
  s_coder.streamOpen = false;
}

void MemFile_EndStreamIn() {
  if (!s_coder.streamOpen)
    return;
  inflateEnd(&s_coder.stream);
  s_coder.streamOpen = false;
}

// Closes the stream and raises the flag before reporting, so both hold even if Com_Error does not
// return here.
void MemFile_WriteOutOfMemory(MemoryFile *f) {
  MemFile_EndStream();
  f->memoryOverflow = 1;
  if (f->errorOnOverflow)
    Com_Error(ERR_DROP, "MemFile_EndSegment: Out of memory");
  Com_Printf(CON_CHANNEL_MEMFILE, "MemFile_EndSegment: Out of memory\n");
}

// Uncompressed groups are built straight in the file at bytesUsed, which moves on when the group
// is emitted; hence the room for a whole group that is kept free ahead of it.
byte *MemFile_NewGroupSlot(MemoryFile *f) {
  return f->compress ? s_coder.groupBuffer : f->buffer + f->bytesUsed;
}

bool MemFile_Deflate(MemoryFile *f, int flush) {
  z_stream &z = s_coder.stream;
  z.next_in = s_coder.staging;
  z.avail_in = static_cast<uInt>(s_coder.stagingUsed);
  const int result = deflate(&z, flush);
  f->bytesUsed = static_cast<int>(z.next_out - f->buffer);
  s_coder.stagingUsed = 0;
  if (flush == Z_FINISH)
    return result == Z_STREAM_END;
  // Output space used up to the last byte counts as failure, because deflate may still hold data
  // it could not write.
  return result == Z_OK && z.avail_in == 0 && z.avail_out != 0;
}

// Emits the group under construction; false when the file ran out of room.
bool MemFile_EmitGroup(MemoryFile *f) {
  const int tag = s_coder.run ? s_coder.literals : 0;
  const int count = s_coder.run ? s_coder.run : s_coder.literals;
  // The top two bits hold the literal count of a zero-run group, or 0 for a plain literal group;
  // the low six hold the length minus one. The bytes 5 0 0 0 become 1 * 64 + 3 - 1 = 66 followed
  // by 5. The largest case, 3 literals and 64 zeros, is 255 and still fits.
  s_coder.group[0] = static_cast<byte>(tag * 64 + count - 1);
  const int length = 1 + s_coder.literals;
  if (!f->compress) {
    f->bytesUsed += length;
    // Fails once less than a full group's room is left, so the next group can be filled without a
    // check per byte.
    return f->bufferSize - f->bytesUsed >= MEMFILE_HEADROOM;
  }
  for (int i = 0; i < length; ++i) {
    s_coder.staging[s_coder.stagingUsed++] = s_coder.group[i];
    if (s_coder.stagingUsed == MEMFILE_STAGING_SIZE && !MemFile_Deflate(f, Z_SYNC_FLUSH))
      return false;
  }
  return true;
}

void MemFile_StartGroup(MemoryFile *f) {
  s_coder.group = MemFile_NewGroupSlot(f);
  s_coder.literals = 0;
  s_coder.run = 0;
  s_coder.trailingZeros = 0;
}

void MemFile_AddLiteral(byte value) {
  s_coder.group[1 + s_coder.literals++] = value;
  s_coder.trailingZeros = value ? 0 : s_coder.trailingZeros + 1;
}

// Feeds one byte to the encoder; false when the file ran out of room.
bool MemFile_EncodeByte(MemoryFile *f, byte value) {
  // A run group accepts nothing but zeros, up to 64. Another value, or one zero too many, closes
  // it and becomes the first literal of a new group.
  if (s_coder.run) {
    if (value == 0 && s_coder.run < MEMFILE_MAX_RUN) {
      ++s_coder.run;
      return true;
    }
    if (!MemFile_EmitGroup(f))
      return false;
    MemFile_StartGroup(f);
    MemFile_AddLiteral(value);
    return true;
  }
  if (s_coder.literals == MEMFILE_MAX_LITERALS) {
    if (!MemFile_EmitGroup(f))
      return false;
    MemFile_StartGroup(f);
    MemFile_AddLiteral(value);
    return true;
  }
  // Turns the open group into a run group at no cost in bytes. The tag has two bits, so this works
  // for 1 to 3 literals.
  if (value == 0 && s_coder.literals >= 1 && s_coder.literals <= 3) {
    s_coder.run = 1;
    return true;
  }
  // In a longer literal group one or two zeros stay literals, and the third in a row splits the
  // group. 1 2 3 4 5 0 0 0 goes out as control 3 with 1 2 3 4, and then 5 opens a run group of
  // three zeros, control 66.
  if (value == 0 && s_coder.literals >= 4 && s_coder.trailingZeros == 2) {
    // The literal before the two zeros starts a zero-run group of three.
    const byte carried = s_coder.group[1 + s_coder.literals - 3];
    s_coder.literals -= 3;
    if (!MemFile_EmitGroup(f))
      return false;
    MemFile_StartGroup(f);
    s_coder.group[1] = carried;
    s_coder.literals = 1;
    s_coder.run = 3;
    return true;
  }
  MemFile_AddLiteral(value);
  return true;
}

void MemFile_EndSegment(MemoryFile *f) {
  // literals is zero just when nothing was written, since a run group also holds at least one
  // literal.
  if (s_coder.literals && !MemFile_EmitGroup(f)) {
    MemFile_WriteOutOfMemory(f);
    return;
  }
  if (f->compress) {
    if (!MemFile_Deflate(f, Z_FINISH)) {
      MemFile_WriteOutOfMemory(f);
      return;
    }
    MemFile_EndStream();
  }
  // Written last because the size is not known earlier. The length counts its own four bytes, so a
  // body of 2 bytes is stored as 6.
  const int32_t length = f->bytesUsed - f->segmentStart;
  memcpy(f->buffer + f->segmentStart, &length, sizeof(length));
}

// Reads one byte of the open segment's stream; false at its end.
bool MemFile_StreamByte(MemoryFile *f, byte *out) {
  if (!f->compress) {
    if (f->bytesUsed >= s_coder.segmentEnd)
      return false;
    *out = f->buffer[f->bytesUsed++];
    return true;
  }
  if (!s_coder.streamOpen)
    return false;
  z_stream &z = s_coder.stream;
  // Inflates a single byte per call. An avail_out of 0 proves that it arrived, even when
  // Z_STREAM_END comes with it. bytesUsed follows the compressed input.
  z.next_out = out;
  z.avail_out = 1;
  const int result = inflate(&z, Z_SYNC_FLUSH);
  f->bytesUsed = static_cast<int>(z.next_in - f->buffer);
  return (result == Z_OK || result == Z_STREAM_END) && z.avail_out == 0;
}

// Decodes one data byte; false (with the error handled) past the data.
bool MemFile_DecodeByte(MemoryFile *f, byte *out) {
  // The literals of a group go out before its zeros, and a new control byte is read when both
  // counts are used up: 66 gives tag 1 and count 3, so one literal and three zeros. Running out of
  // stream at a literal or a control byte breaks out to the corrupt-file report.
  for (;;) {
    if (s_coder.pendingLiterals) {
      --s_coder.pendingLiterals;
      if (MemFile_StreamByte(f, out))
        return true;
      break;
    }
    if (s_coder.pendingZeros) {
      --s_coder.pendingZeros;
      *out = 0;
      return true;
    }
    byte control;
    if (!MemFile_StreamByte(f, &control))
      break;
    const int tag = control >> 6;
    const int count = (control & 63) + 1;
    if (tag == 0) {
      s_coder.pendingLiterals = count;
      s_coder.pendingZeros = 0;
    } else {
      s_coder.pendingLiterals = tag;
      s_coder.pendingZeros = count;
    }
  }
  MemFile_CorruptFile(f);
  return false;
}

void MemFile_WriteCore(MemoryFile *f, int bytes, const void *data) {
  if (f->memoryOverflow || f->segmentIndex < 0 || bytes <= 0)
    return;
  const byte *in = static_cast<const byte *>(data);
  for (int i = 0; i < bytes; ++i) {
    if (!MemFile_EncodeByte(f, in[i])) {
      MemFile_WriteOutOfMemory(f);
      return;
    }
  }
}
}  // namespace

// segmentIndex starts at -1 so that MemFile_StartSegment finds no earlier segment to end. Segment
// 0 is open on return, and a later start with a negative index has to seal the last one.
void MemFile_InitForWriting(MemoryFile *memFile, int size, byte *buffer, bool errorOnOverflow,
                            bool compress) {
  memFile->buffer = buffer;
  memFile->bufferSize = size;
  memFile->bytesUsed = 0;
  memFile->segmentIndex = -1;
  memFile->segmentStart = 0;
  memFile->errorOnOverflow = errorOnOverflow ? 1 : 0;
  memFile->memoryOverflow = 0;
  memFile->compress = compress ? 1 : 0;
  memFile->archiveProc = MemFile_WriteDataForArchive;
  MemFile_StartSegment(memFile, 0);
}

void MemFile_InitForReading(MemoryFile *memFile, int size, byte *buffer, bool compress) {
  memFile->buffer = buffer;
  memFile->bufferSize = size;
  memFile->bytesUsed = 0;
  memFile->segmentIndex = -1;
  memFile->segmentStart = 0;
  memFile->errorOnOverflow = 1;
  memFile->memoryOverflow = 0;
  memFile->compress = compress ? 1 : 0;
  memFile->archiveProc = MemFile_ReadData;
  MemFile_MoveToSegment(memFile, 0);
}

// The index is not stored in the buffer: the reader finds a segment by counting, so segments have
// to be written in order from 0. A negative index ends the open segment and cuts bufferSize to the
// bytes used.
void MemFile_StartSegment(MemoryFile *memFile, int index) {
  if (memFile->memoryOverflow)
    return;
  if (memFile->segmentIndex >= 0)
    MemFile_EndSegment(memFile);
  if (memFile->memoryOverflow)
    return;
  memFile->segmentIndex = index;
  if (index < 0) {
    memFile->bufferSize = memFile->bytesUsed;
    return;
  }
  memFile->segmentStart = memFile->bytesUsed;
  if (memFile->bufferSize - memFile->bytesUsed < MEMFILE_LENGTH_WORD + MEMFILE_HEADROOM) {
    memFile->memoryOverflow = 1;
    memFile->segmentIndex = -1;
    if (memFile->errorOnOverflow)
      Com_Error(ERR_DROP, "MemFile_StartSegment: Out of memory");
    Com_Printf(CON_CHANNEL_MEMFILE, "MemFile_StartSegment: Out of memory\n");
    return;
  }
  memFile->bytesUsed += MEMFILE_LENGTH_WORD;
  s_coder.stagingUsed = 0;
  if (memFile->compress) {
    MemFile_EndStream();
    z_stream &z = s_coder.stream;
    memset(&z, 0, sizeof(z));
    deflateInit(&z, MEMFILE_DEFLATE_LEVEL);
    z.next_out = memFile->buffer + memFile->bytesUsed;
    z.avail_out = static_cast<uInt>(memFile->bufferSize - memFile->bytesUsed);
    s_coder.streamOpen = true;
  }
  // Comes after the length word is skipped, because the uncompressed slot is taken from bytesUsed.
  MemFile_StartGroup(memFile);
}

// Walks the length words from the start of the buffer: with lengths 6 and 10, index 1 starts at 6,
// has its body at 10 and ends at 16. A negative index just closes the stream and the segment.
void MemFile_MoveToSegment(MemoryFile *memFile, int index) {
  if (memFile->memoryOverflow)
    return;
  MemFile_EndStreamIn();
  s_coder.pendingLiterals = 0;
  s_coder.pendingZeros = 0;
  memFile->segmentIndex = index;
  if (index < 0)
    return;
  int offset = 0;
  int32_t length = 0;
  for (int i = 0;; ++i) {
    if (offset > memFile->bufferSize - MEMFILE_LENGTH_WORD) {
      MemFile_CorruptFile(memFile);
      return;
    }
    memcpy(&length, memFile->buffer + offset, sizeof(length));
    // A length of zero would keep the walk in place, a negative one would send it backwards, and
    // one past the buffer would let reads leave it.
    if (length < MEMFILE_LENGTH_WORD || length > memFile->bufferSize - offset) {
      MemFile_CorruptFile(memFile);
      return;
    }
    if (i == index)
      break;
    offset += length;
  }
  memFile->segmentStart = offset;
  memFile->bytesUsed = offset + MEMFILE_LENGTH_WORD;
  s_coder.segmentEnd = offset + length;
  if (memFile->compress) {
    z_stream &z = s_coder.stream;
    memset(&z, 0, sizeof(z));
    z.next_in = memFile->buffer + memFile->bytesUsed;
    z.avail_in = static_cast<uInt>(s_coder.segmentEnd - memFile->bytesUsed);
    inflateInit(&z);
    s_coder.streamOpen = true;
  }
}

void MemFile_WriteData(MemoryFile *memFile, int bytes, const void *data) {
  MemFile_WriteCore(memFile, bytes, data);
}

// Takes a non-const pointer so that its signature matches MemFile_ReadData and either can be the
// archiveProc.
void MemFile_WriteDataForArchive(MemoryFile *memFile, int bytes, void *data) {
  MemFile_WriteCore(memFile, bytes, data);
}

void MemFile_WriteCString(MemoryFile *memFile, const char *string) {
  MemFile_WriteCore(memFile, static_cast<int>(strlen(string)) + 1, string);
}

// On failure the bytes not yet decoded keep what the caller had in them.
void MemFile_ReadData(MemoryFile *memFile, int bytes, void *data) {
  if (memFile->memoryOverflow || memFile->segmentIndex < 0)
    return;
  byte *out = static_cast<byte *>(data);
  for (int i = 0; i < bytes; ++i) {
    if (!MemFile_DecodeByte(memFile, out + i))
      return;
  }
}

// Returns an empty string on failure. Otherwise the result lies in shared storage that the next
// call overwrites, so a caller who wants to keep it must copy it.
const char *MemFile_ReadCString(MemoryFile *memFile) {
  if (memFile->memoryOverflow || memFile->segmentIndex < 0)
    return "";
  for (int i = 0; i < MEMFILE_STRING_SIZE; ++i) {
    byte c;
    if (!MemFile_DecodeByte(memFile, &c))
      return "";
    s_coder.string[i] = static_cast<char>(c);
    if (!c)
      return s_coder.string;
  }
  Com_Error(ERR_DROP, "Trying to read corrupted file");
}

// The direction is told from the callback alone, so archiveProc must stay as the init functions
// set it.
bool MemFile_IsWriting(const MemoryFile *memFile) {
  return memFile->archiveProc == MemFile_WriteDataForArchive;
}
