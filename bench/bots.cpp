// What bots cost the server: the real program on the sample map at sv_fps 20, its game type
// script adding 64 bots that each walk to a random point, turn towards another and hold and
// release fire every second, against the same program and script adding none. Prints the server's
// main-thread processor time per server frame for both and their difference per bot. Each bot's command runs
// through the game's normal client think (movement and weapons), and the bots are in every
// snapshot the server builds.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench_short.h"
#include "../tests/support/process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFps = 20;

std::string SampleBase() { return std::filesystem::path(ZARVO_BINARY).parent_path().string() + "/sample-base"; }

std::string BotScript(int bots) {
  return "main()\n{\n  level thread addbots();\n}\n\n"
         "addbots()\n{\n  wait 0.5;\n  for (i = 0; i < " +
         std::to_string(bots) +
         "; i++)\n  {\n    bot = addtestclient();\n    if (isdefined(bot))\n      bot thread steer();\n  }\n"
         "  print(\"bench bots ready\\n\");\n}\n\n"
         "steer()\n{\n  for (;;)\n  {\n"
         "    self botmoveto((randomint(1200) - 600, randomint(1200) - 600, 0));\n"
         "    self botlookat((randomint(1200) - 600, randomint(1200) - 600, 60), 0.5);\n"
         "    self botaction(\"+fire\");\n    wait 0.5;\n    self botaction(\"-fire\");\n    wait 0.5;\n  }\n}\n";
}

// The main thread's processor time in nanoseconds (the scheduler's own count, finer than the
// clock ticks of /proc/<pid>/stat): the thread that runs every server frame.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long runtime = 0;
  in >> runtime;
  return static_cast<double>(runtime) / 1e9;
}

// Microseconds of processor time per server frame with the given number of bots; negative when
// the server did not get there.
double Measure(int bots, double seconds) {
  zarvo_test::TempDir dir;
  dir.write("home/userraw/maps/mp/gametypes/war.gsc", BotScript(bots));
  zarvo_test::ServerProcess server({"-nogui", "+set", "fs_basepath", SampleBase(), "+set", "fs_homepath",
                                    dir.file("home"), "+set", "net_port", std::to_string(zarvo_test::FreeGamePort()),
                                    "+set", "sv_maxclients", "64", "+set", "sv_fps", std::to_string(kFps), "+set",
                                    "g_gametype", "war", "+map", "mp_sample"},
                                   dir.path());
  if (!server.waitFor("bench bots ready\n", 60000)) {
    fprintf(stderr, "the server did not add its bots:\n%s\n", server.output().c_str());
    return -1;
  }
  server.send("status\n");
  if (!server.waitFor(bots ? "bot" + std::to_string(bots - 1) + " " : "num score ping", 10000)) {
    fprintf(stderr, "status does not list the bots:\n%s\n", server.output().c_str());
    return -1;
  }
  server.discardOutput();
  usleep(1000000);  // every bot walking
  const double cpu0 = CpuSeconds(server.pid());
  const auto wall0 = Clock::now();
  for (const auto end = wall0 + std::chrono::duration<double>(seconds); Clock::now() < end;) {
    usleep(200000);
    server.discardOutput();
  }
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  const double cpu = CpuSeconds(server.pid()) - cpu0;
  server.send("quit\n");
  server.wait(10000);
  return cpu / (wall * kFps) * 1e6;
}

}  // namespace

int main() {
  const double seconds = bench_short::Pick(10.0, 1.0);
  const int bots = bench_short::Pick(64, 8);
  printf("The real server on the sample map at sv_fps %d, over %.0f s each:\n", kFps, seconds);
  const double none = Measure(0, seconds);
  const double with = Measure(bots, seconds);
  if (none < 0 || with < 0) return 1;
  printf("no clients:          %8.1f us of processor time per server frame\n", none);
  printf("%2d bots steering:    %8.1f us of processor time per server frame\n", bots, with);
  printf("per bot:             %8.2f us per frame; ratio %.2f\n", (with - none) / bots, none > 0 ? with / none : 0.0);
  printf("Each bot's command runs through the game's client think (movement and weapons).\n");
  return 0;
}
