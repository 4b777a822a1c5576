// Throughput of the Huffman message code on snapshot-like data (mostly zero bytes, as delta
// messages are) and on random bytes (the worst case), in bytes of plain message per second.
// For comparison: a 64-client server at 20 snapshots a second codes about 64 * 20 * 1400 bytes,
// under 2 MB a second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "net/huffman.h"

namespace {

enum { MESSAGE_BYTES = 1400 };  // a typical full snapshot before coding
constexpr const char *kNeed = "need: ~1.8 MB/s (64 clients x 20 Hz x 1400 B)";

std::vector<byte> MakeMessage(bool sparse) {
  std::mt19937 rng(42);
  std::vector<byte> m(MESSAGE_BYTES);
  for (byte &b : m) {
    b = (!sparse || rng() % 6 == 0) ? static_cast<byte>(rng()) : 0;
  }
  return m;
}

void BM_HuffmanEncode(benchmark::State &state) {
  const std::vector<byte> in = MakeMessage(state.range(0) != 0);
  std::vector<byte> out((11 * in.size() + 7) / 8);
  for (auto _ : state) {
    benchmark::DoNotOptimize(MSG_WriteBitsCompress(in.data(), out.data(), static_cast<int>(in.size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * in.size());
  state.SetLabel(kNeed);
}

void BM_HuffmanDecode(benchmark::State &state) {
  const std::vector<byte> in = MakeMessage(state.range(0) != 0);
  std::vector<byte> coded((11 * in.size() + 7) / 8);
  const int n = MSG_WriteBitsCompress(in.data(), coded.data(), static_cast<int>(in.size()));
  std::vector<byte> out(2049);  // the server's decode buffer for client messages
  for (auto _ : state) {
    benchmark::DoNotOptimize(MSG_ReadBitsCompress(coded.data(), n, out.data(), static_cast<int>(out.size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * in.size());
  state.SetLabel(kNeed);
}

}  // namespace

BENCHMARK(BM_HuffmanEncode)->Arg(1)->Arg(0)->ArgName("sparse");
BENCHMARK(BM_HuffmanDecode)->Arg(1)->Arg(0)->ArgName("sparse");
BENCHMARK_MAIN();
