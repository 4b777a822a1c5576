// The message stream's bit writer and reader against a plain 64-bit bit packer (no interleaving
// rule, no room or overflow checks) on the same delta-like sequence: change bits and field
// widths as snapshot deltas write them, about 4.4 bits a call. Both sides are out-of-line calls,
// timed in turn within each iteration, so a loaded machine slows both alike. The counters give
// packer time / our time: 1 is the packer's speed, the aim is 0.8 or more both ways.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "net/msg.h"

namespace {

constexpr int kCalls = 4096;
constexpr int kBufferBytes = kCalls * 4 + 64;

struct Field {
  int count;
  uint32_t value;
};

// Delta-like: seven in ten calls are a single changed/unchanged bit, the rest a field of a
// typical width (5 to 32 bits).
std::vector<Field> MakeFields() {
  std::mt19937 rng(7);
  static const int kWidths[] = {5, 7, 8, 10, 12, 16, 32};
  std::vector<Field> fields(kCalls);
  double bits = 0;
  for (Field &f : fields) {
    f.count = rng() % 10 < 7 ? 1 : kWidths[rng() % 7];
    f.value = static_cast<uint32_t>(rng());
    if (f.count < 32) f.value &= (1u << f.count) - 1;
    bits += f.count;
  }
  benchmark::DoNotOptimize(bits);
  return fields;
}

// The reference: bits collect in a 64-bit word, flushed 32 at a time.
struct Packer {
  byte *out;
  uint64_t acc;
  int held;
  int pos;
};

__attribute__((noinline)) void PackerWrite(Packer *p, uint32_t value, int count) {
  p->acc |= static_cast<uint64_t>(value) << p->held;
  p->held += count;
  if (p->held >= 32) {
    const uint32_t word = static_cast<uint32_t>(p->acc);
    std::memcpy(p->out + p->pos, &word, 4);
    p->pos += 4;
    p->acc >>= 32;
    p->held -= 32;
  }
}

__attribute__((noinline)) uint32_t PackerRead(Packer *p, int count) {
  if (p->held < count) {
    uint32_t word;
    std::memcpy(&word, p->out + p->pos, 4);
    p->pos += 4;
    p->acc |= static_cast<uint64_t>(word) << p->held;
    p->held += 32;
  }
  const uint32_t v = static_cast<uint32_t>(p->acc & ((uint64_t{1} << count) - 1));
  p->acc >>= count;
  p->held -= count;
  return v;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void WriteOurs(const std::vector<Field> &fields, byte *buffer, msg_t *msg) {
  MSG_Init(msg, buffer, kBufferBytes);
  for (const Field &f : fields) {
    if (f.count == 1) {
      f.value ? MSG_WriteBit1(msg) : MSG_WriteBit0(msg);
    } else {
      MSG_WriteBits(msg, static_cast<int>(f.value), f.count);
    }
  }
}

void WritePacker(const std::vector<Field> &fields, byte *buffer, Packer *p) {
  *p = Packer{buffer, 0, 0, 0};
  for (const Field &f : fields) PackerWrite(p, f.value, f.count);
}

void BM_BitWrites(benchmark::State &state) {
  const std::vector<Field> fields = MakeFields();
  std::vector<byte> ours(kBufferBytes), theirs(kBufferBytes);
  double oursSeconds = 0, packerSeconds = 0;
  for (auto _ : state) {
    msg_t msg;
    Packer p;
    const auto t0 = std::chrono::steady_clock::now();
    WriteOurs(fields, ours.data(), &msg);
    const auto t1 = std::chrono::steady_clock::now();
    WritePacker(fields, theirs.data(), &p);
    const auto t2 = std::chrono::steady_clock::now();
    oursSeconds += Seconds(t0, t1);
    packerSeconds += Seconds(t1, t2);
    benchmark::DoNotOptimize(msg.curSize);
    benchmark::DoNotOptimize(p.pos);
  }
  state.counters["packer_time/ours"] = oursSeconds > 0 ? packerSeconds / oursSeconds : 0;
  state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_BitReads(benchmark::State &state) {
  const std::vector<Field> fields = MakeFields();
  std::vector<byte> ours(kBufferBytes), theirs(kBufferBytes);
  msg_t written;
  Packer packed;
  WriteOurs(fields, ours.data(), &written);
  WritePacker(fields, theirs.data(), &packed);
  PackerWrite(&packed, 0, 32);  // flushes the last bits
  double oursSeconds = 0, packerSeconds = 0;
  uint32_t sum = 0;
  for (auto _ : state) {
    msg_t in;
    MSG_InitReadOnly(&in, ours.data(), written.curSize);
    Packer p{theirs.data(), 0, 0, 0};
    const auto t0 = std::chrono::steady_clock::now();
    for (const Field &f : fields) sum += static_cast<uint32_t>(f.count == 1 ? MSG_ReadBit(&in) : MSG_ReadBits(&in, f.count));
    const auto t1 = std::chrono::steady_clock::now();
    for (const Field &f : fields) sum -= PackerRead(&p, f.count);
    const auto t2 = std::chrono::steady_clock::now();
    oursSeconds += Seconds(t0, t1);
    packerSeconds += Seconds(t1, t2);
  }
  if (sum != 0) state.SkipWithError("the reader and the packer disagree");
  state.counters["packer_time/ours"] = oursSeconds > 0 ? packerSeconds / oursSeconds : 0;
  state.SetItemsProcessed(state.iterations() * kCalls);
}

}  // namespace

BENCHMARK(BM_BitWrites);
BENCHMARK(BM_BitReads);
BENCHMARK_MAIN();
