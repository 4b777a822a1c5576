// The auto-updater against a local HTTPS update source: the test makes the update key pair, signs
// the files with openssl, serves the reply and the files, and installs into folders of its own.
// A newer version is installed with backups and a restart; every refusal and failure leaves the
// installed files as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "admin/httpftp.h"
#include "admin/sec_crypto.h"
#include "admin/sec_update.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/print_capture.h"
#include "support/transfer_peers.h"

namespace {

using zarvo_test::TransferPeers;

// Reads raw bytes. A file that can't be opened gives an empty string, not an error, so a missing
// file fails any comparison with expected text.
std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Makes the parent folders first and replaces an existing file. The unnamed stream closes at the
// end of its statement, so the bytes are in the file before a following shell command reads it.
void Spit(const std::string &path, const std::string &bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Only standard output is returned. The exit status is dropped, so callers see a failed command as
// empty or short output.
std::string Shell(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  char buffer[4096];
  size_t n;
  while (p && (n = fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
  if (p) pclose(p);
  return out;
}

// The environment takes a plain function pointer, which can't reach the fixture's members, so the
// reason is kept in a global. It has to be cleared before each run whose restart is checked, or an
// older reason would still be there.
std::string g_restartReason;
void RecordRestart(const char *reason) { g_restartReason = reason; }

class UpdateTest : public ::testing::Test {
 protected:
  // Runs once for the suite: all its tests share one set of peers and one key pair, while SetUp()
  // gives each test its own folders.
  static void SetUpTestSuite() {
    FT_RegisterCvars();
    if (!Sec_Initialized()) Sec_Init();
    peers_ = new TransferPeers();
    keys_ = zarvo_test::MakeScratchFolder("zarvo-updkey-XXXXXX");
    // Error output is discarded, so a failed openssl shows up only as an empty update.pub, which
    // SetUp() checks for.
    Shell("cd '" + keys_ + "' && openssl genrsa -out update.key 2048 2>/dev/null && "
        "openssl rsa -in update.key -pubout -out update.pub 2>/dev/null");
    // OpenSSL reads its default CA file from this variable, and the final 1 replaces a value
    // already in the environment.
    setenv("SSL_CERT_FILE", peers_->caFile().c_str(), 1);
    HTTPS_ReleaseTrustedChain();
  }
  static void TearDownTestSuite() {
    delete peers_;
    std::filesystem::remove_all(keys_);
    unsetenv("SSL_CERT_FILE");
    HTTPS_ReleaseTrustedChain();
  }
  void SetUp() override {
    ASSERT_TRUE(peers_->ready());
    const std::string pub = Slurp(keys_ + "/update.pub");
    ASSERT_FALSE(pub.empty());
    Sec_VerifyMemory("", "", 0);  // registers the key setting
    Cvar_SetStringByName("sec_updateSigningKey", pub.c_str());
    root_ = zarvo_test::MakeScratchFolder("zarvo-upd-XXXXXX");
    for (const char *dir : {"home", "bin", "exec"}) std::filesystem::create_directories(root_ + "/" + dir);
    home_ = root_ + "/home";
    bin_ = root_ + "/bin";
    exec_ = root_ + "/exec";
    // These are pointers into the fixture's strings, so home_, bin_ and exec_ must be assigned
    // before this line and stay unchanged while the environment is in use.
    env_ = {home_.c_str(), bin_.c_str(), exec_.c_str(), "server-bin", RecordRestart};
    Sec_SetUpdateEnvironment(&env_);
    g_restartReason.clear();
    // The installation as it is before the update.
    Spit(home_ + "/game.cfg", "old config");
    Spit(bin_ + "/libextra.so", "old library");
    Spit(exec_ + "/server-bin", "old server");
    // The same bytes AllLines() offers under this name, so the installed copy already matches the
    // offered signature.
    Spit(home_ + "/same.txt", "unchanged");
    print_capture::Start();
  }
  void TearDown() override {
    // Withdrawn before the fixture goes away, because env_ and the strings it points into are
    // destroyed with it.
    Sec_SetUpdateEnvironment(nullptr);
    std::filesystem::remove_all(root_);
  }

  // What gets signed is the file's SHA-256 written as 64 hex characters, not the file or the raw
  // 32-byte digest. cut drops the file name that sha256sum prints and tr the newline, which would
  // otherwise be signed as a 65th byte. The base64 has no line breaks, so a signature stays within
  // its one reply line.
  std::string Sign(const std::string &bytes) {
    const std::string data = root_ + "/to-sign";
    Spit(data, bytes);
    const std::string hex = Shell("sha256sum '" + data + "' | cut -c1-64 | tr -d '\\n'");
    Spit(data + ".hex", hex);
    return Shell("openssl pkeyutl -sign -inkey '" + keys_ + "/update.key' -in '" + data +
               ".hex' -pkeyopt rsa_padding_mode:pkcs1 | base64 -w0");
  }
  // Publishes the content under pkg/ and returns its reply line: name, size, signature. The last
  // two arguments make a line that lies: with sizeDelta 1, the 10 bytes of "new config" are
  // announced as 11, and signedContent signs other bytes than those served. A second call with the
  // same name overwrites the served file.
  std::string Line(const std::string &name, const std::string &content, int sizeDelta = 0,
                   const std::string *signedContent = nullptr) {
    peers_->Write("pkg/" + name, content);
    return name + " " + std::to_string(static_cast<int>(content.size()) + sizeDelta) + " " +
           Sign(signedContent ? *signedContent : content) + "\n";
  }
  // Serves the reply, points the updater at it and runs one update.
  int Update(const std::string &version, const std::string &lines, const char *scheme = "https") {
    // The files' base address stays https whatever the scheme argument is, so the plain http case
    // differs only in the address of the reply.
    const std::string base = "https://localhost:" + std::to_string(peers_->port("https")) + "/files/";
    peers_->Write("update.txt", "version: " + version + "\nbaseurl: " + base + "pkg/\n" + lines);
    Cvar_SetStringByName("sv_updateservers", (std::string(scheme) + "://localhost:" +
                                              std::to_string(peers_->port(scheme)) + "/files/update.txt")
                                                 .c_str());
    // Drops what was captured earlier, so that printed_ holds this run's output alone.
    print_capture::Take();
    const int result = Sec_UpdateRun();
    printed_ = print_capture::Take();
    return result;
  }
  // The checks don't stop the test, so a loop over several cases goes on after a failure. The
  // backup of server-bin is not looked at here.
  void ExpectUntouched() {
    EXPECT_EQ(Slurp(home_ + "/game.cfg"), "old config");
    EXPECT_EQ(Slurp(bin_ + "/libextra.so"), "old library");
    EXPECT_EQ(Slurp(exec_ + "/server-bin"), "old server");
    EXPECT_FALSE(std::filesystem::exists(home_ + "/game.cfg.old"));
    EXPECT_FALSE(std::filesystem::exists(bin_ + "/libextra.so.old"));
    EXPECT_TRUE(g_restartReason.empty());
  }
  // One file for each destination: the library goes to bin_, Zarvo-Morrow replaces server-bin in
  // exec_, and the others go to home_.
  std::string AllLines() {
    return Line("game.cfg", "new config") + Line("libextra.so", "new library") + Line("Zarvo-Morrow", "new server") +
           Line("runner.sh", "#!/bin/sh\n") + Line("same.txt", "unchanged");
  }

  static TransferPeers *peers_;
  static std::string keys_;
  std::string root_, home_, bin_, exec_, printed_;
  secUpdateEnvironment_t env_{};
};
TransferPeers *UpdateTest::peers_ = nullptr;
std::string UpdateTest::keys_;

TEST_F(UpdateTest, ANewerVersionIsInstalledWithBackupsAndARestart) {
  if (!Sec_Initialized()) Sec_Init();
  Sec_VerifyMemory("", "", 0);
  // Taken before the update, since equal content alone would not show whether the file had been
  // rewritten.
  const auto sameTime = std::filesystem::last_write_time(home_ + "/same.txt");
  ASSERT_EQ(Update("21.3", AllLines()), 1) << printed_;
  EXPECT_EQ(Slurp(home_ + "/game.cfg"), "new config");
  EXPECT_EQ(Slurp(bin_ + "/libextra.so"), "new library");
  EXPECT_EQ(Slurp(exec_ + "/server-bin"), "new server");  // the running executable's own name
  EXPECT_EQ(Slurp(home_ + "/game.cfg.old"), "old config");
  EXPECT_EQ(Slurp(exec_ + "/server-bin.old"), "old server");
  EXPECT_EQ(Slurp(home_ + "/runner.sh"), "#!/bin/sh\n");
  struct stat st;
  ASSERT_EQ(stat((home_ + "/runner.sh").c_str(), &st), 0);
  // The script is served as bytes without a file mode, so the owner's execute bit has to come from
  // the installation.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // A file whose installed copy verifies is neither fetched nor backed up.
  EXPECT_FALSE(std::filesystem::exists(home_ + "/same.txt.old"));
  EXPECT_EQ(std::filesystem::last_write_time(home_ + "/same.txt"), sameTime);
  EXPECT_EQ(g_restartReason, "System has been updated and will restart now.");
  EXPECT_NE(printed_.find("All files downloaded successfully. Applying update...\n"), std::string::npos);
  EXPECT_NE(printed_.find("New subversion 21.3\n"), std::string::npos);
  // Once installed, the same offer finds nothing to do.
  g_restartReason.clear();
  // 21.4 is above the 21.3 just offered, so the 0 comes from the equal files and not from the
  // version check.
  EXPECT_EQ(Update("21.4", AllLines()), 0);
  EXPECT_NE(printed_.find("Update not needed. All files are equal.\n"), std::string::npos) << printed_;
}

TEST_F(UpdateTest, RefusalsLeaveTheInstallationAlone) {
  // Stays valid for the whole test: the later calls for game.cfg publish the same content, so this
  // line's size and signature still fit the served file when 22.0 is installed at the end.
  const std::string good = Line("game.cfg", "new config");
  const std::string wrongContent = "forged";
  // The label "what" names the case in a failure, and "printed" is a part of the expected output,
  // not all of it. In the 20.9 case the minor number is higher than in the refused 21.2, yet the
  // lower major decides.
  struct Case {
    const char *what;
    std::string version;
    std::string lines;
    const char *scheme;
    const char *printed;
  } cases[] = {
      {"same version", "21.2", good, "https", "Update rejected because it is not required.\n"},
      {"older minor", "21.1", good, "https", "Update rejected because it is not required.\n"},
      {"older major", "20.9", good, "https", "Update rejected because it is not required.\n"},
      {"no version", "x.y", good, "https", "Corrupt version strings"},
      {"plain http", "21.3", good, "http", "must be an https:// address"},
      {"bad signature", "21.3", Line("game.cfg", "new config", 0, &wrongContent), "https",
       "File \"game.cfg\" is corrupt!\nUpdate aborted.\n"},
      {"one byte short", "21.3", Line("game.cfg", "new config", 1), "https",
       "Downloaded file has a different size 10 expected 11"},
      {"not on the server", "21.3", "gone.cfg 3 c2ln\n", "https",
       "Downloading has failed! Error code: 404. Update aborted.\n"},
      {"separator", "21.3", "../game.cfg 3 c2ln\n", "https", "Refused file name"},
      {"folder", "21.3", "sub/game.cfg 3 c2ln\n", "https", "Refused file name"},
      {"size", "21.3", "game.cfg ten c2ln\n", "https", "size is not a number"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Update(c.version, c.lines, c.scheme), 0) << c.what;
    EXPECT_NE(printed_.find(c.printed), std::string::npos) << c.what << "\n" << printed_;
    ExpectUntouched();
  }
  // A newer major version with a lower minor number is newer.
  EXPECT_EQ(Update("22.0", good), 1) << printed_;
}

TEST_F(UpdateTest, AFailedInstallationRestoresTheOldFiles) {
  // Two names that both stand for the running executable: the second download replaces the
  // first's ".new", so what is installed is not what the first entry signed. Every file installed
  // before is put back, and the file the update added is taken away.
  const std::string lines = Line("game.cfg", "new config") + Line("libextra.so", "new library") +
                            Line("added.txt", "new") + Line("Zarvo-Morrow", "server A") +
                            Line("Zarvo-Morrow-b", "server B");
  // The result is 0 as for a refusal, so the recovery message checked next is what shows that
  // installing had begun.
  EXPECT_EQ(Update("21.3", lines), 0);
  EXPECT_NE(printed_.find("Update has failed. Trying to recover...\n"), std::string::npos) << printed_;
  ExpectUntouched();
  // Checked separately because ExpectUntouched() leaves this backup out.
  EXPECT_FALSE(std::filesystem::exists(exec_ + "/server-bin.old"));
  EXPECT_FALSE(std::filesystem::exists(home_ + "/added.txt"));
  EXPECT_NE(printed_.find("does not match its signature"), std::string::npos);
}

TEST(UpdateReply, TokensAndVersions) {
  char text[] = "\n\na\nb\n\n";
  // The last argument picks a slot that remembers its own place in a text. Leading separators are
  // skipped, so the two empty lines before "a" give no tokens.
  EXPECT_STREQ(Sec_StrTok(text, "\n", 7), "a");
  char other[] = "x y";
  EXPECT_STREQ(Sec_StrTok(other, " ", 8), "x");
  // Unlike strtok, a text passed while the slot still has some left doesn't restart it: "x y" is
  // ignored and "b" comes from the first text.
  EXPECT_STREQ(Sec_StrTok(other, "\n", 7), "b");  // slot 7 goes on with its own text
  // Only newlines are left after "b", and they give null, not empty tokens.
  EXPECT_EQ(Sec_StrTok(nullptr, "\n", 7), nullptr);
  EXPECT_STREQ(Sec_StrTok(nullptr, " ", 8), "y");
  EXPECT_EQ(Sec_StrTok(nullptr, " ", 8), nullptr);
  int major = 0, minor = 0;
  EXPECT_TRUE(Sec_ParseVersion("21.10", &major, &minor));
  // The minor part is a whole number, not a decimal fraction: 21 * 100 + 10 = 2110, so 21.10 is
  // ten and not one.
  EXPECT_EQ(major * 100 + minor, 2110);
  // Exactly two numbers with one dot between them are accepted; a missing part, a third part,
  // letters and an empty string are refused.
  for (const char *bad : {"21", "21.", ".2", "21.2.1", "a.b", ""}) EXPECT_FALSE(Sec_ParseVersion(bad, &major, &minor)) << bad;
}

}  // namespace
