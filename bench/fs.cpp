// Cost of the filesystem's two archive paths: opening and reading one file from an archive of
// 10,000 entries (compared with an archive of 10: a lookup is one hash and one bucket, so the two
// should cost the same), and a whole FS_Startup over 50 such archives (each directory read once;
// compare with about 0.1 s, what a map change can spend on it unnoticed). Archives are made by zip.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"

namespace {

constexpr int kLargeArchive = 10000;
constexpr int kSmallArchive = 10;
constexpr int kArchiveCount = 50;

std::string MakeArchive(const std::string &root, int entries) {
  std::string stage = root + "/stage" + std::to_string(entries);
  for (int i = 0; i < entries; i++) {
    std::string dir = stage + "/maps/d" + std::to_string(i % 100);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/file" + std::to_string(i) + ".txt") << "contents of file " << i << "\n";
  }
  std::string archive = root + "/entries" + std::to_string(entries) + ".kxd";
  std::string cmd = "cd '" + stage + "' && zip -q -X -D -r '" + archive + "' . && rm -rf '" + stage + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "zip failed: %s\n", cmd.c_str());
  return archive;
}

// One scratch tree per run: base/main holds the archives a benchmark asks for.
struct Tree {
  std::string root;
  std::string large;
  std::string small;
  Tree() {
    char tmpl[] = "/tmp/zarvo-bench-fs-XXXXXX";
    root = mkdtemp(tmpl);
    large = MakeArchive(root, kLargeArchive);
    small = MakeArchive(root, kSmallArchive);
    // 50 archives of 10,000 entries need more than the default 16 MB main zone.
    Com_InitLoaderServices({.zoneMegs = 128});
    Cvar_Set("fs_basepath", root.c_str());
    Cvar_Set("fs_homepath", root.c_str());
  }
  ~Tree() {
    FS_Shutdown();
    std::filesystem::remove_all(root);
  }
  void UseArchives(const std::string &archive, int copies) {
    FS_Shutdown();
    std::filesystem::remove_all(root + "/main");
    std::filesystem::create_directories(root + "/main");
    for (int i = 0; i < copies; i++) {
      char name[32];
      snprintf(name, sizeof(name), "/main/kx_%02d.kxd", i);
      std::filesystem::copy_file(archive, root + name);
    }
    FS_Startup("main");
  }
};

Tree &TheTree() {
  static Tree tree;
  return tree;
}

void BM_OpenAndReadArchiveEntry(benchmark::State &state) {
  Tree &tree = TheTree();
  int entries = static_cast<int>(state.range(0));
  tree.UseArchives(entries == kLargeArchive ? tree.large : tree.small, 1);
  char name[64];
  char buf[64];
  int i = 0;
  for (auto _ : state) {
    snprintf(name, sizeof(name), "maps/d%d/file%d.txt", i % 100, i);
    FileHandle h;
    int len = FS_FOpenFileRead(name, &h);
    benchmark::DoNotOptimize(FS_Read(buf, len, h));
    FS_FCloseFile(h);
    i = (i + 7) % entries;
  }
  state.SetLabel(std::to_string(entries) + " entries");
}
BENCHMARK(BM_OpenAndReadArchiveEntry)->Arg(kSmallArchive)->Arg(kLargeArchive);

void BM_StartupWith50LargeArchives(benchmark::State &state) {
  Tree &tree = TheTree();
  tree.UseArchives(tree.large, kArchiveCount);
  for (auto _ : state) {
    state.PauseTiming();  // the start-up is timed, not the shutdown before it
    FS_Shutdown();
    state.ResumeTiming();
    FS_Startup("main");
  }
  state.SetLabel(std::to_string(fs_packFiles) + " entries in " + std::to_string(kArchiveCount) + " archives");
}
BENCHMARK(BM_StartupWith50LargeArchives)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
