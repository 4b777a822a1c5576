// Runs the real server binary as an operator would: a temporary working, base and home folder,
// arguments, text on standard input, and the output, exit code and files it leaves behind.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game_scripts.h"
#include "scratch.h"

namespace zarvo_test {

struct ProcessResult {
  int exitCode = -1;    // exit status, or 128 + signal
  bool timedOut = false;
  std::string out;      // standard output and standard error, interleaved as written
};

// A scratch folder that is removed with the object.
class TempDir {
 public:
  TempDir() {
    path_ = MakeScratchFolder("zarvo-test-XXXXXX");
    if (path_.empty()) path_ = ScratchRoot();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  void write(const std::string &name, const std::string &text) const {
    std::filesystem::path p(file(name));
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string read(const std::string &name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(const std::string &name) const { return std::filesystem::exists(file(name)); }

 private:
  std::string path_;
};

// A running server with a pipe on standard input; output is collected until it exits.
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string> &args, const std::string &cwd,
                const std::vector<std::string> &env = {})
      : ServerProcess(ZARVO_BINARY, args, cwd, env) {}
  // The same through another program that ends in the server, such as a start script.
  ServerProcess(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                const std::vector<std::string> &env) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      if (chdir(cwd.c_str()) != 0) _exit(127);
      for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
      std::vector<char *> argv;
      std::string binary = program;
      argv.push_back(binary.data());
      std::vector<std::string> copy = args;
      for (std::string &a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    fcntl(stdout_, F_SETFL, O_NONBLOCK);
  }
  ~ServerProcess() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
  }
  ServerProcess(const ServerProcess &) = delete;
  ServerProcess &operator=(const ServerProcess &) = delete;

  pid_t pid() const { return pid_; }

  void send(const std::string &text) {
    if (stdin_ < 0) return;
    ssize_t n = ::write(stdin_, text.data(), text.size());
    (void)n;
  }
  void closeInput() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }

  // Reads output until `needle` appears or the time runs out; true when it appeared.
  bool waitFor(const std::string &needle, int timeoutMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (output_.find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end) return false;
      if (!pump(50) && done_) return output_.find(needle) != std::string::npos;
    }
    return true;
  }

  // Waits for the process to end; kills it after the timeout.
  ProcessResult wait(int timeoutMs = 20000) {
    ProcessResult r;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done_) {
      pump(50);
      if (done_) break;
      if (std::chrono::steady_clock::now() >= end) {
        kill(pid_, SIGKILL);
        r.timedOut = true;
        int st;
        waitpid(pid_, &st, 0);
        status_ = st;
        done_ = true;
      }
    }
    while (pump(0)) {
    }
    r.out = output_;
    if (WIFEXITED(status_)) r.exitCode = WEXITSTATUS(status_);
    else if (WIFSIGNALED(status_)) r.exitCode = 128 + WTERMSIG(status_);
    return r;
  }

  const std::string &output() const { return output_; }
  // Reads what is there now, so that the pipe never fills while a test is busy elsewhere.
  void collect() {
    while (pump(0)) {
    }
  }
  // Reads what is there and forgets all output so far: a long run must not fill the pipe (the
  // server would block writing to it) nor keep every line.
  void discardOutput() {
    while (pump(0)) {
    }
    output_.clear();
  }

 private:
  // Reads what is there; false when nothing was read.
  bool pump(int waitMs) {
    bool got = false;
    if (stdout_ >= 0) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, waitMs) > 0) {
        char buf[65536];
        ssize_t n;
        while ((n = read(stdout_, buf, sizeof(buf))) > 0) {
          output_.append(buf, static_cast<size_t>(n));
          got = true;
        }
      }
    }
    if (!done_) {
      int st;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = st;
        done_ = true;
      }
    }
    return got;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int status_ = 0;
  bool done_ = false;
  std::string output_;
};

// The smallest game folder the server starts on: a base path whose main folder holds one archive
// made by the real zip tool, carrying default_mp.cfg with the given text, and the game scripts
// every map start compiles (as loose files).
inline void MakeMinimalBase(const TempDir &dir, const std::string &defaultConfig = "// default settings\n") {
  std::filesystem::create_directories(dir.file("base/main"));
  WriteRequiredGameScripts(dir.file("base/main"));
  std::ofstream(dir.file("base/main/default_mp.cfg")) << defaultConfig;
  std::string cmd = "cd '" + dir.file("base/main") + "' && zip -q -j kx_base.kxd default_mp.cfg && rm default_mp.cfg";
  int rc = system(cmd.c_str());
  (void)rc;
}

// A game port that is free at the moment for UDP and TCP on both families, so that servers of
// tests running side by side never compete for the default ports. The kernel picks a fresh
// ephemeral port for each probe, so two test programs are unlikely to be handed the same one.
inline int FreeGamePort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    socklen_t len = sizeof(any);
    bool ok = probe >= 0 && bind(probe, reinterpret_cast<sockaddr *>(&any), sizeof(any)) == 0 &&
              getsockname(probe, reinterpret_cast<sockaddr *>(&any), &len) == 0;
    int port = ntohs(any.sin_port);
    if (probe >= 0) close(probe);
    if (!ok) continue;
    for (int family : {AF_INET, AF_INET6}) {
      for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        int fd = socket(family, type, 0);
        if (fd < 0) continue;  // a family the machine lacks is not needed either
        int one = 1;
        if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
        int rc;
        if (family == AF_INET) {
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_port = htons(static_cast<uint16_t>(port));
          rc = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        } else {
          sockaddr_in6 a{};
          a.sin6_family = AF_INET6;
          a.sin6_port = htons(static_cast<uint16_t>(port));
          rc = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        }
        close(fd);
        if (rc != 0) ok = false;
      }
    }
    if (ok) return port;
  }
  return 0;  // none found: the server falls back to its default ports
}

// Runs a shell command line of the test's own to its end; what it wrote on standard output.
inline std::string RunCommand(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Runs the server to the end with the standard-I/O console, a private base and home path and a
// free game port.
inline ProcessResult RunServer(const TempDir &dir, std::vector<std::string> args, const std::string &input = "",
                               int timeoutMs = 20000, std::vector<std::string> env = {}) {
  std::vector<std::string> full = {"-nogui", "+set", "net_port", std::to_string(FreeGamePort()),
                                   "+set", "fs_basepath", dir.file("base"), "+set", "fs_homepath", dir.file("home")};
  full.insert(full.end(), args.begin(), args.end());
  ServerProcess p(full, dir.path(), env);
  if (!input.empty()) p.send(input);
  p.closeInput();
  return p.wait(timeoutMs);
}

// The arguments that start the server on the sample map (the sample-base folder beside the binary)
// under a game type, on a port, with its home in dir: a game type script written to the home's
// userraw folder takes the place of the sample's own.
inline std::vector<std::string> SampleMapArgs(const TempDir &dir, int port, const std::string &gametype) {
  const std::string base = std::filesystem::path(ZARVO_BINARY).parent_path().string() + "/sample-base";
  return {"-nogui", "+set", "net_port", std::to_string(port), "+set", "fs_basepath", base, "+set", "fs_homepath",
          dir.file("home"), "+set", "sv_pure", "0", "+set", "g_gametype", gametype, "+map", "mp_sample"};
}

}  // namespace zarvo_test
