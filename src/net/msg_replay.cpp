// A recorded delta's runs written into a message in one pass: what the message layer's bit and
// byte writers make of them, without their per-run room tests and calls.
#include <cstring>

#include "net/msg.h"
#include "net/msg_delta.h"

namespace {

// n (1..32) bits of a recording's bit store from bit `at` on.
// Two 32-bit words rather than a 64-bit shift, which this 32-bit target takes in several steps.
inline uint32_t RecordedBits(const uint32_t *bits, int at, int n) {
  const uint32_t *word = bits + (at >> 5);
  const int s = at & 31;
  const uint32_t value = word[0] >> s | (word[1] << 1) << (31 - s);
  return value & (0xFFFFFFFFu >> (32 - n));
}

}  // namespace

int MSG_RecordedRunsRoom(const deltaRecording_t *rec) {
  return rec->numBytes + (rec->numBits + 7) / 8 + MSG_RECORDED_RUNS_SPARE_BYTES;
}

void MSG_WriteRecordedRuns(msg_t *msg, const deltaRecording_t *rec) {
  byte *const data = msg->data;
  int size = msg->curSize;
  int bitPos = msg->bitPos;
  const byte *bytes = rec->bytes;
  int bitAt = 0;
  for (int i = 0; i < rec->numOps; ++i) {
    const int op = rec->ops[i];
    int count = op & ~DELTA_RECORDING_BYTE_RUN;
    if (count == 0) continue;
    if (op & DELTA_RECORDING_BYTE_RUN) {
      // Bytes go to the end; the open bit byte, wherever it is, keeps its free bits. Runs are a
      // value's few bytes: eight are copied where the store has them (the room test covers the rest).
      if (count <= 8 && bytes + 8 <= rec->bytes + sizeof(rec->bytes)) {
        uint64_t run;
        std::memcpy(&run, bytes, sizeof(run));
        std::memcpy(data + size, &run, sizeof(run));
      } else {
        std::memcpy(data + size, bytes, static_cast<size_t>(count));
      }
      bytes += count;
      size += count;
      continue;
    }
    int shift = bitPos & 7;
    if (shift != 0 && (bitPos >> 3) != size - 1) {
      // Bytes were written after the open bit byte: its free bits are filled first.
      const int n = count < 8 - shift ? count : 8 - shift;
      data[bitPos >> 3] |= static_cast<byte>(RecordedBits(rec->bits, bitAt, n) << shift);
      bitPos += n;
      bitAt += n;
      count -= n;
      if (count == 0) continue;
      shift = 0;
    }
    // The rest runs on from the open byte when it is the last one, else from a new byte at the end.
    int pos = shift == 0 ? size * 8 : bitPos;
    while (count > 0) {
      const int n = count < 32 ? count : 32;
      const int at = pos >> 3;
      const int s = pos & 7;
      // The bits past the run's end are zero: 5 bytes are stored, which the room test leaves inside.
      const uint32_t kept = s ? data[at] : 0;
      const uint32_t field = RecordedBits(rec->bits, bitAt, n);
      const uint32_t low = kept | field << s;
      std::memcpy(data + at, &low, sizeof(low));
      data[at + 4] = static_cast<byte>((field >> 1) >> (31 - s));
      pos += n;
      bitAt += n;
      count -= n;
    }
    bitPos = pos;
    size = (pos + 7) >> 3;
  }
  msg->curSize = size;
  msg->bitPos = bitPos;
}
