// Throughput of the Huffman message code on snapshot-like data (mostly zero bytes, as delta
// messages are) and on random bytes (the worst case), in bytes of plain message per second.
// The decoder is compared with zlib's inflate on the same message (deflated at the default level):
// within each iteration both are timed in turn, and the counter gives inflate time / our time
// (above 1: ours is faster; the aim is 3 or more). For scale: a 64-client server at 20 snapshots
// a second codes about 64 * 20 * 1400 bytes, under 2 MB a second.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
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

// Raw deflate (no header), as a message would be sent.
std::vector<byte> Deflate(const std::vector<byte> &in) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<byte> out(deflateBound(&z, in.size()));
  z.next_in = const_cast<Bytef *>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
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

void BM_HuffmanDecodeAndInflate(benchmark::State &state) {
  const std::vector<byte> in = MakeMessage(state.range(0) != 0);
  std::vector<byte> coded((11 * in.size() + 7) / 8);
  const int n = MSG_WriteBitsCompress(in.data(), coded.data(), static_cast<int>(in.size()));
  const std::vector<byte> deflated = Deflate(in);
  std::vector<byte> out(2049);  // the server's decode buffer for client messages
  std::vector<byte> inflated(in.size());
  z_stream z{};
  inflateInit2(&z, -MAX_WBITS);
  double oursSeconds = 0, inflateSeconds = 0;
  bool same = true;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int decoded = MSG_ReadBitsCompress(coded.data(), n, out.data(), static_cast<int>(out.size()));
    const auto t1 = std::chrono::steady_clock::now();
    inflateReset(&z);
    z.next_in = const_cast<Bytef *>(deflated.data());
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = inflated.data();
    z.avail_out = static_cast<uInt>(inflated.size());
    const int r = inflate(&z, Z_FINISH);
    const auto t2 = std::chrono::steady_clock::now();
    oursSeconds += std::chrono::duration<double>(t1 - t0).count();
    inflateSeconds += std::chrono::duration<double>(t2 - t1).count();
    same &= decoded >= static_cast<int>(in.size()) && r == Z_STREAM_END;
    benchmark::ClobberMemory();
  }
  inflateEnd(&z);
  if (!same || std::memcmp(out.data(), in.data(), in.size()) != 0 || inflated != in) {
    state.SkipWithError("a decoder did not give back the message");
  }
  state.counters["inflate_time/ours"] = oursSeconds > 0 ? inflateSeconds / oursSeconds : 0;
  state.counters["our_MB/s"] = oursSeconds > 0 ? static_cast<double>(state.iterations()) * in.size() / oursSeconds / 1e6 : 0;
  state.counters["coded_bytes"] = n;
  state.counters["deflated_bytes"] = static_cast<double>(deflated.size());
  state.SetLabel(kNeed);
}

}  // namespace

BENCHMARK(BM_HuffmanEncode)->Arg(1)->Arg(0)->ArgName("sparse");
BENCHMARK(BM_HuffmanDecodeAndInflate)->Arg(1)->Arg(0)->ArgName("sparse");
BENCHMARK_MAIN();
