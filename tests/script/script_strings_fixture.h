// Set-up shared by the script memory and string table tests: a fresh table for every test, the
// memory-tree dump captured as text, and the check that a test leaves no block behind.
#pragma once

#include <gtest/gtest.h>
#include <semaphore.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "core/print_capture.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"
#include "script/script.h"

namespace script_test {

// A second passes between any two clock reads, so the drop errors the tests provoke never count
// as an error storm (which would turn them fatal).
inline long long SteppingClock() {
  static std::atomic<long long> now{0};
  return now += 1000000;
}

// Runs other on one of the engine's own detached threads (as the database thread is) while here
// runs on this one, and returns when both are done. The other thread reports its end through a
// semaphore, which thread checkers (helgrind) see as ordering its work before ours.
inline void RunOnTwoThreads(const std::function<void()> &other, const std::function<void()> &here) {
  struct Other {
    const std::function<void()> *body;
    sem_t done;
  } state{&other, {}};
  ASSERT_EQ(sem_init(&state.done, 0, 0), 0);
  threadid_t tid;
  ASSERT_EQ(Sys_CreateNewThread(
                [](void *arg) -> void * {
                  Other *o = static_cast<Other *>(arg);
                  (*o->body)();
                  sem_post(&o->done);
                  return nullptr;
                },
                &tid, &state),
            1);
  here();
  while (sem_wait(&state.done) != 0) {
  }
  sem_destroy(&state.done);
}

inline std::string CaptureDump() {
  print_capture::Start();
  MT_DumpTree();
  return print_capture::Take();
}

// Allocated nodes and live blocks, as the dump reports them.
struct PoolUse {
  int nodes = -1;
  int blocks = -1;
};

inline PoolUse ReadPoolUse() {
  const std::string dump = CaptureDump();
  PoolUse use;
  const char key[] = "total memory alloc buckets: ";
  const size_t at = dump.find(key);
  if (at != std::string::npos) sscanf(dump.c_str() + at + strlen(key), "%d (%d instances)", &use.nodes, &use.blocks);
  return use;
}

// The dump after MT_Init without its last line (the lifetime average).
inline std::string EmptyDumpBody() {
  const std::string sep = "********************************\n";
  std::string text = sep + sep;
  for (int i = 0; i < 17; ++i) {
    const int count = i < 16 ? 1 : 0;
    text += std::to_string(i) + " subtree has " + std::to_string(count) + " * " + std::to_string(1 << i) + " = " +
            std::to_string(count << i) + " free buckets\n";
  }
  text += sep;
  static const char *const names[] = {"thread", "vector", "notetrack", "anim tree", "small anim tree", "external",
                                      "temp", "surface", "anim part", "model part", "model part map",
                                      "duplicate parts", "model list", "script parse", "script string", "class",
                                      "tag info", "animscripted", "config string", "debugger string", "vehicle",
                                      "generic"};
  for (const char *name : names) text += std::string("'") + name + "' allocated: 0\n";
  text += sep + "total memory alloc buckets: 0 (0 instances)\ntotal memory free buckets: 65535\n" + sep;
  return text;
}

inline std::string WithoutAverage(const std::string &dump) {
  const size_t at = dump.rfind("avg alloc: ");
  return at == std::string::npos ? dump : dump.substr(0, at);
}

// A digest of the script memory and the string table: every live block with its type, text and
// class and the free blocks of each class (the dump, without the lifetime average), and every hash
// chain in order with each string's count and owners. Equal digests mean the same strings under
// the same ids in the same entries, and the same blocks handed out next.
// Bytes folded into a running digest (FNV-1a).
struct Digest {
  uint64_t hash = 14695981039346656037ull;
  void operator()(const void *data, size_t size) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  }
};

// The memory dump, taken at every step of a long run: kept off the console.
inline std::string QuietDump() {
  static char dropped[1024];
  Com_BeginRedirect(dropped, sizeof(dropped), [](const char *, arboolean) {});
  const std::string dump = CaptureDump();
  Com_EndRedirect();
  return dump;
}

inline uint64_t StringTableDigest() {
  Digest mix;
  const std::string dump = WithoutAverage(QuietDump());
  mix(dump.data(), dump.size());
  constexpr int kMaxChain = 64;
  int entries[kMaxChain];
  int ids[kMaxChain];
  for (int home = 1; home <= SL_MAX_STRINGS; ++home) {
    const int length = SL_DebugHashChain(home, entries, ids, kMaxChain);
    for (int i = 0; i < length && i < kMaxChain; ++i) {
      const int record[5] = {home, entries[i], ids[i], SL_GetRefCount(ids[i]), SL_GetUser(ids[i])};
      mix(record, sizeof(record));
    }
  }
  return mix.hash;
}

}  // namespace script_test

class ScriptStringTest : public testing::Test {
 protected:
  void SetUp() override {
    Sys_SetClockSource(script_test::SteppingClock);
    SL_Init();
  }
  void TearDown() override {
    Sys_SetClockSource(nullptr);
    const script_test::PoolUse use = script_test::ReadPoolUse();
    EXPECT_EQ(use.blocks, 0) << "the test left script memory allocated";
    EXPECT_EQ(use.nodes, 0);
  }
};
