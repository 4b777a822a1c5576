// A 20 MB download over HTTP and over HTTPS on loopback, from Python's web server started here,
// in bytes per second. Each iteration times our client (created, polled with the wait callers use
// between steps, freed) and then curl fetching the same file from the same server; curl's own
// transfer rate (%{speed_download}, which leaves out its start-up) is the peer. The counter
// vs_curl is ours / curl's with curl writing to /dev/null: the aim is 0.8 or more on both schemes.
// Our client keeps the whole content in memory (its contract), so vs_curl_kept also compares with
// curl writing the file into memory (/dev/shm).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "admin/httpftp.h"
#include "bench_short.h"
#include "core/arcommon_mem.h"
#include "core/common.h"
#include "../tests/support/transfer_peers.h"

namespace {

zarvo_test::TransferPeers *peers;

// output: /dev/null (the bytes are dropped), or a file in memory (they are kept, as ours are).
double CurlBytesPerSecond(const std::string &url, const std::string &output) {
  const std::string command =
      "curl -s -o '" + output + "' --cacert '" + peers->caFile() + "' -w '%{speed_download}' '" + url + "'";
  FILE *p = popen(command.c_str(), "r");
  if (!p) return 0;
  char text[64] = "";
  if (!fgets(text, sizeof(text), p)) text[0] = '\0';
  pclose(p);
  return atof(text);
}

void BM_Download(benchmark::State &state) {
  const bool https = state.range(0) != 0;
  const std::string url = std::string(https ? "https" : "http") + "://localhost:" +
                          std::to_string(peers->port(https ? "https" : "http")) + "/files/big.bin";
  double ours = 0, curl = 0, curlKept = 0;
  const std::string kept = "/dev/shm/zarvo-bench-" + std::to_string(getpid());
  long long bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    FileTransferRequest *request = FileDownloadRequest(url.c_str());
    int result = request ? 0 : -1;
    while (result == 0) {
      result = FileDownloadSendReceive(request);
      if (result == 0) FT_WaitForEvent(request, 20);
    }
    const int length = result > 0 ? request->contentLength : 0;
    FileDownloadFreeRequest(request);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (length != zarvo_test::TransferPeers::kBigFileBytes) {
      state.SkipWithError("the download did not arrive whole");
      return;
    }
    bytes += length;
    ours += length / seconds;
    state.PauseTiming();
    curl += CurlBytesPerSecond(url, "/dev/null");
    curlKept += CurlBytesPerSecond(url, kept);
    unlink(kept.c_str());
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(bytes);
  state.counters["ours_MBps"] = ours / n / 1e6;
  state.counters["curl_MBps"] = curl / n / 1e6;
  state.counters["vs_curl"] = curl > 0 ? ours / curl : 0;
  state.counters["curl_kept_MBps"] = curlKept / n / 1e6;
  state.counters["vs_curl_kept"] = curlKept > 0 ? ours / curlKept : 0;
  state.SetLabel(https ? "https; aim: vs_curl >= 0.8" : "http; aim: vs_curl >= 0.8");
}

}  // namespace

BENCHMARK(BM_Download)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(bench_short::Pick(8, 1));

int main(int argc, char **argv) {
  Com_InitSmallZoneMemory();
  Com_InitZoneMemory();
  FT_RegisterCvars();
  peers = new zarvo_test::TransferPeers();
  if (!peers->ready()) {
    fprintf(stderr, "the Python web servers did not start (scripts/setup.sh installs them)\n");
    return 1;
  }
  setenv("SSL_CERT_FILE", peers->caFile().c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete peers;
  return 0;
}
