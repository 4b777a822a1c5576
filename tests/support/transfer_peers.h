// Real web and FTP servers for the transfer tests and benchmark: a folder of files, a test CA with
// a server certificate for "localhost" (and a self-signed one no CA vouches for), made with the
// openssl tool, and tests/admin/transfer_peer.py serving them over HTTP, HTTPS and FTP.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "scratch.h"

namespace zarvo_test {

// Sets up a temporary folder of test files and certificates, then runs a Python server over it as
// a child process. The constructor does all the work and reports no error: a step that fails
// returns early and leaves ports_ empty, so callers check ready() before using port(). The child's
// stdin and stdout are pipes; its first output line names the ports. The destructor stops the
// child and deletes the folder.
class TransferPeers {
 public:
  static constexpr int kBigFileBytes = 20 * 1024 * 1024;

  // bind: the address the servers listen on.
  explicit TransferPeers(const std::string &bind = "127.0.0.1") {
    dir_ = MakeScratchFolder("zarvo-transfer-XXXXXX");
    if (dir_.empty()) return;
    files_ = dir_ + "/files";
    std::filesystem::create_directories(files_ + "/dir");
    Write("small.txt", "a small file\r\nwith two lines\n");
    Write("empty.bin", "");
    Write("dir/nested name.txt", "nested");
    std::string big(kBigFileBytes, '\0');
    // A xorshift generator with a fixed seed gives the same bytes on each run. The seed must not
    // be zero, since zero would stay zero forever.
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < big.size(); ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      big[i] = static_cast<char>(x);
    }
    Write("big.bin", big);
    const std::string script =
        "cd '" + dir_ + "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Test-CA -keyout ca.key -out ca.pem "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign && "
        "openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key -out server.csr && "
        "printf 'subjectAltName=DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf "
        "-out server.pem && "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost "
        "-keyout rogue.key -out rogue.pem";
    // The parentheses make the redirection cover the whole && chain, not just its last command.
    if (system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) return;
    chmod((dir_ + "/ca.pem").c_str(), 0644);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // If the child kept this write end, it could never see end of file on its own stdin.
      close(in[1]);
      close(out[0]);
      execl("/usr/bin/python3", "python3", ZARVO_SOURCE_DIR "/tests/admin/transfer_peer.py", files_.c_str(),
            (dir_ + "/server.pem").c_str(), (dir_ + "/server.key").c_str(), (dir_ + "/rogue.pem").c_str(),
            (dir_ + "/rogue.key").c_str(), bind.c_str(), static_cast<char *>(nullptr));
      // Reached only when execl fails; _exit skips the exit handlers and stdio buffers copied from
      // the parent.
      _exit(127);
    }
    close(in[0]);
    // With the parent's copy closed, a child that dies early ends the read below instead of
    // blocking it.
    close(out[1]);
    stdin_ = in[1];
    FILE *f = fdopen(out[0], "r");
    char line[512];
    if (f && fgets(line, sizeof(line), f)) {
      std::istringstream words(line);
      std::string word;
      while (words >> word) {
        const size_t eq = word.find('=');
        // A word "http=8080" stores 8080 under "http".
        if (eq != std::string::npos) ports_[word.substr(0, eq)] = atoi(word.c_str() + eq + 1);
      }
    }
    if (f) fclose(f);
  }
  ~TransferPeers() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Reaps the child, and holds back the folder's removal until it has gone.
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  TransferPeers(const TransferPeers &) = delete;
  TransferPeers &operator=(const TransferPeers &) = delete;

  bool ready() const { return ports_.count("http") && ports_.count("https") && ports_.count("ftp"); }
  int port(const std::string &name) const {
    auto it = ports_.find(name);
    // 0 stands for a server that was not announced.
    return it == ports_.end() ? 0 : it->second;
  }
  std::string caFile() const { return dir_ + "/ca.pem"; }
  // A missing file reads as an empty string, just like an empty one.
  std::string file(const std::string &name) const {
    std::ifstream in(files_ + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void Write(const std::string &name, const std::string &bytes) const {
    std::filesystem::create_directories(std::filesystem::path(files_ + "/" + name).parent_path());
    std::ofstream(files_ + "/" + name, std::ios::binary) << bytes;
  }

 private:
  std::string dir_;
  std::string files_;
  // Stays -1 unless fork succeeds; the destructor must not pass -1 to kill, which would signal
  // every process it may.
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::map<std::string, int> ports_;
};

}  // namespace zarvo_test
