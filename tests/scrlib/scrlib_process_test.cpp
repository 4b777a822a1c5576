// The script library in the real server: a map start on a scratch base compiles the required
// game scripts and the operator's custom scripts, prints the load report, runs the custom
// scripts' main and init on the next frame, ends the map on a missing required script, stops
// the server on a compile error, reports run-time errors by developer mode, and keeps the
// scripts' key/value store over a map change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/server_fixture.h"
#include "server/sv_packet_fixture.h"
#include "support/process.h"

namespace {

using zarvo_test::ProcessResult;
using zarvo_test::TempDir;

class ScrLibProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvo_test::MakeMinimalBase(dir_);
      dir_.write("base/main/maps/mp/mp_fixture.d3dbsp", server_test::FixtureBsp());
  }

  // Starts mp_fixture, lets it run for a moment, quits; everything the server printed.
  ProcessResult RunMap(std::vector<std::string> extra = {}, const std::string &input = "wait 20\nquit\n") {
    std::vector<std::string> args = {"+set", "useFastFiles", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"+map", "mp_fixture"});
    return zarvo_test::RunServer(dir_, args, input);
  }

  static size_t At(const std::string &out, const std::string &text) { return out.find(text); }

  TempDir dir_;
};

TEST_F(ScrLibProcessTest, CustomScriptsRunOnTheFirstFrameAfterTheLoadReport) {
  dir_.write("home/userraw/scripts/a/hello.gsc",
             "main()\n{\n  print(\"hello from main \" + strFormat(\"%g\", 0.25) + \"\\n\");\n  wait 0.1;\n"
             "  print(\"after the wait \" + sha256(\"abc\") + \"\\n\");\n}\n"
             "init()\n{\n  print(\"init runs \" + toupper(\"second\") + \"\\n\");\n"
             "  print(\"level clock \" + (gettime() >= getstarttime()) + \" \" + isdefined(getentbynum(70)) + \"\\n\");\n}\n");
  dir_.write("home/userraw/scripts/plain.gsc", "helper()\n{\n}\n");
  // Links lead outside the userraw folder: neither a linked file nor a linked folder is read.
  dir_.write("outside/evil.gsc", "main()\n{\n  print(\"outside ran\\n\");\n}\n");
  std::filesystem::create_directory_symlink(dir_.file("outside"), dir_.file("home/userraw/scripts/linked"));
  std::filesystem::create_symlink(dir_.file("outside/evil.gsc"), dir_.file("home/userraw/scripts/evil.gsc"));
  const ProcessResult r = RunMap();
  const std::string &out = r.out;
  EXPECT_EQ(r.exitCode, 0) << out;
  const size_t compiled = At(out, "[userraw] compiled 'scripts/a/hello' (main=");
  const size_t ready = At(out, "[userraw] 2 custom script(s) ready\n");
  const size_t report = At(out, "GSC LOAD REPORT");
  const size_t execMain = At(out, "exec scripts\\a\\hello::main()");
  const size_t hello = At(out, "hello from main 0.25\n");
  const size_t init = At(out, "init runs SECOND\n");
  const size_t after = At(out, "after the wait ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");
  for (size_t at : {compiled, ready, report, execMain, hello, init, after}) ASSERT_NE(at, std::string::npos) << out;
  EXPECT_LT(compiled, ready);
  EXPECT_LT(ready, report);
  EXPECT_LT(report, execMain);
  EXPECT_LT(execMain, hello);
  EXPECT_LT(hello, init);
  EXPECT_LT(init, after);
  EXPECT_NE(At(out, "[userraw] compiled 'scripts/plain' (main=0 init=0)\n"), std::string::npos) << out;
  EXPECT_NE(At(out, "level clock 1 0\n"), std::string::npos) << out;  // slot 70 is a free corpse slot
  EXPECT_NE(At(out, "scripts\\a\\hello::main()"), std::string::npos);
  EXPECT_EQ(At(out, "exec scripts\\plain::"), std::string::npos) << "a script without entry points runs nothing";
  EXPECT_EQ(At(out, "outside ran"), std::string::npos) << out;
}

TEST_F(ScrLibProcessTest, AMissingRequiredScriptEndsTheMapAndTheServerGoesOn) {
  std::filesystem::remove(dir_.file("base/main/maps/mp/gametypes/_callbacksetup.gsc"));
  const ProcessResult r = RunMap({}, "wait 20\nmapname\nquit\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(At(r.out, "Could not find script 'maps/mp/gametypes/_callbacksetup'"), std::string::npos) << r.out;
  EXPECT_NE(At(r.out, "\"mapname\" is:"), std::string::npos) << "the server no longer takes commands\n" << r.out;
}

TEST_F(ScrLibProcessTest, ACompileErrorInACustomScriptIsFatal) {
  dir_.write("home/userraw/scripts/broken.gsc", "main()\n{\n  x = ;\n}\n");
  const ProcessResult r = RunMap();
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(At(r.out, "******* script compile error *******"), std::string::npos) << r.out;
  EXPECT_NE(dir_.read("sys_error.txt").find("bad syntax"), std::string::npos) << dir_.read("sys_error.txt") << r.out;
}

TEST_F(ScrLibProcessTest, RunTimeErrorsByDeveloperMode) {
  dir_.write("home/userraw/scripts/fails.gsc",
             "main()\n{\n  inner();\n  print(\"went on\\n\");\n}\n"
             "inner()\n{\n  x = GetChar(\"\", 5);\n}\n");
  const std::string head = "******* script runtime error *******";
  const ProcessResult quiet = RunMap({"+set", "developer", "0"});
  EXPECT_EQ(At(quiet.out, head), std::string::npos) << quiet.out;
  EXPECT_NE(At(quiet.out, "went on\n"), std::string::npos) << quiet.out;

  const ProcessResult loud = RunMap({"+set", "developer", "1"});
  const size_t report = At(loud.out, head);
  ASSERT_NE(report, std::string::npos) << loud.out;
  EXPECT_NE(loud.out.find("GetChar: index out of range: ", report), std::string::npos) << loud.out;
  EXPECT_NE(loud.out.find("called from:", report), std::string::npos) << loud.out;
  EXPECT_NE(loud.out.find("started from:", report), std::string::npos) << loud.out;
  // Developer mode ends the map at the error: the script does not go on.
  EXPECT_EQ(At(loud.out, "went on\n"), std::string::npos) << loud.out;
  EXPECT_EQ(loud.exitCode, 0) << loud.out;
}

TEST_F(ScrLibProcessTest, AnEndlessLoopWhileTheMapLoadsIsKilledAndTheServerGoesOn) {
  for (const char *developer : {"0", "1"}) {
    SCOPED_TRACE(std::string("developer ") + developer);
    TempDir dir;
    dir.write("home/userraw/scripts/spin.gsc", "main()\n{\n  x = 0;\n  for(;;){x++;}\n}\n");
    sv_packet_test::QueryServer server(dir, {"+set", "developer", developer}, false);
    ASSERT_TRUE(server.ready()) << server.process().output();
    server.process().send("map mp_fixture\n");
    ASSERT_TRUE(server.process().waitFor("potential infinite loop in script", 30000)) << server.process().output();
    // The guard warns once while the map loads, then kills the thread that still loops.
    const std::vector<std::string> info = server.ask(sv_packet_test::Oob("getinfo x"), 300, 20000);
    ASSERT_EQ(info.size(), 1u) << server.process().output();
    EXPECT_EQ(info[0].rfind(sv_packet_test::Oob("infoResponse\n"), 0), 0u);
    server.process().send("quit\n");
    EXPECT_EQ(server.process().wait(10000).exitCode, 0) << server.process().output();
    server.process().closeInput();
    EXPECT_NE(server.process().output().find("script runtime warning: potential infinite loop in script.\n"),
              std::string::npos);
    EXPECT_NE(server.process().output().find("potential infinite loop in script - killing thread.\n"),
              std::string::npos);
  }
}

// The key/value store lives as long as the process: a map change keeps it, and a restarted server
// gets it back from the file the last dump wrote.
TEST_F(ScrLibProcessTest, TheStoreOutlivesAMapChangeAndItsDumpARestart) {
  dir_.write("home/userraw/scripts/count.gsc",
             "main()\n{\n  if (!StorageHas(\"runs\"))\n    print(\"store loaded \" + StorageLoad() + \"\\n\");\n"
             "  runs = 1;\n  if (StorageHas(\"runs\"))\n    runs = int(StorageGet(\"runs\")) + 1;\n"
             "  StorageSet(\"runs\", runs);\n"
             "  print(\"store runs \" + runs + \" dumped \" + StorageDump() + \"\\n\");\n}\n");
  const ProcessResult first = RunMap({}, "wait 20\nmap mp_fixture\nwait 20\nquit\n");
  EXPECT_EQ(first.exitCode, 0) << first.out;
  const size_t loaded = At(first.out, "store loaded 0\n");
  const size_t one = At(first.out, "store runs 1 dumped 7\n");
  const size_t two = At(first.out, "store runs 2 dumped 7\n");
  for (size_t at : {loaded, one, two}) ASSERT_NE(at, std::string::npos) << first.out;
  EXPECT_LT(one, two);
  EXPECT_EQ(first.out.find("store loaded", loaded + 1), std::string::npos) << "the map change kept the store";

  const ProcessResult second = RunMap();
  EXPECT_NE(At(second.out, "store loaded 1\n"), std::string::npos) << second.out;
  EXPECT_NE(At(second.out, "store runs 3 dumped 7\n"), std::string::npos) << second.out;
  EXPECT_EQ(dir_.read("base/userraw/scriptdata/scriptstorage.kv"), "runs\t3\n");
}

}  // namespace
