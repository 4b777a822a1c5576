// The web admin's serving thread: it accepts on the game port's TCP listeners, reads each HTTP
// request whole, and sends the finished response and closes, so that a page costs the main thread
// no system call. The main thread builds the admin pages (they read and change the game's state) in
// its TCP pass; for the public pages it prints their lines, checks their sessions and copies the
// state once a pass, and this thread writes the page from the copy.
// A connection of another service is handed back to the TCP server with nothing read from it.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "admin/webadmin.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/sys_platform.h"
#include "net/net_tcp.h"
#include "server/server_local.h"

namespace {

constexpr int kServeSlots = MAX_TCPCONNECTIONS;
constexpr int kPeekBytes = 2048;  // the request line of any page a browser asks for fits
constexpr int kSweepMsec = 100;   // how often idle connections are looked at
// How often the thread looks for the main thread's replies while it waits for any: a wake from
// the main thread would cost its frame a system call and another core's interrupt each pass,
// and a page comes only once a frame anyway. Until shortly before the next pass is due the
// thread does not look at all.
constexpr int kReplyPollMsec = 2;
constexpr int kPassEarlyMsec = 1;  // how long before the pass is due the looking starts
constexpr int kEventBatch = 64;
constexpr int kFirstReadBytes = 4096;
// Event tags beyond the slots' indexes.
constexpr uint32_t kTagStop = kServeSlots;
constexpr uint32_t kTagListener4 = kServeSlots + 1;
constexpr uint32_t kTagListener6 = kServeSlots + 2;

enum serveState_t { SERVE_FREE, SERVE_READING, SERVE_AT_MAIN, SERVE_SENDING };
// What the main thread makes of a slot it was handed.
enum serveReply_t { REPLY_CLOSE, REPLY_SEND, REPLY_RELEASE, REPLY_PUBLIC_PAGE };
// Copies of the state: one is taken in a pass that has public pages to answer, into a copy that
// no slot still reads (readers counts the slots given it and not yet written).
constexpr int kStateCopies = 3;

// A slot belongs to the thread while it reads or sends, to the main thread from the moment it is
// queued for it until its reply is queued back; the queues' lock orders the two.
struct serveConn_t {
  int sock;
  int state;      // written by the thread only
  bool claimed;   // its first bytes opened an HTTP request; a slot handed over without is another service's
  bool polled;    // in the thread's epoll set
  uint32_t lastProgress;  // ms of the last byte read or sent
  net_address_t remote;
  byte *data;     // the request as read, then the response as sent
  int size;
  int capacity;
  int sent;
  int reply;
  int stateCopy;             // REPLY_PUBLIC_PAGE: the copy its page shows
  httpPublicRequest_t page;  // the request, when it is for a public page (read by the thread)
};

struct serveStateCopy_t {
  webadminState_t state;    // written by the main thread while readers is 0
  uint32_t generation;      // changes with every copy taken
  int readers;              // guarded by queueLock
};

// Slot indexes waiting for the other side; each slot is in at most one of them.
struct serveQueue_t {
  int slots[kServeSlots];
  int count;
};

// A login being checked on a worker: its record stays on the main thread, with the connection it
// came on, until the check is done.
struct servePending_t {
  int slot;
  int id;
  tcpConnection_t connection;
};

serveConn_t conns[kServeSlots];
std::mutex queueLock;
serveQueue_t toMain;    // guarded by queueLock
serveQueue_t toThread;  // guarded by queueLock
bool stopping;  // guarded by queueLock
// The console's writer is owed the wake of a pass's lines: the thread gives it with the replies.
bool consoleWakeOwed;  // guarded by queueLock
// When the main thread's next pass is due (ms), as it said at its last pass with replies; guarded
// by queueLock. Not known while no map runs (passes come at no fixed pace then).
bool nextPassKnown;
uint32_t nextPassAt;
std::thread *servingThread;  // never destroyed at exit: a thread left running must not abort it
int waitSet = -1;
int stopEvent = -1;
int listeners[2] = {-1, -1};
uint64_t lastFloodWarning;  // the thread's own
int slotsAtMain;            // the thread's count of slots handed over and not answered yet
bool threadNextPassKnown;   // the thread's copy of nextPassKnown and nextPassAt
uint32_t threadNextPassAt;
serveStateCopy_t stateCopies[kStateCopies];
// The thread's last public page, kept for the next request of the same copy and URL.
char publicPage[HTTP_PAGE_BUFFER_SIZE];
int publicPageLength;
uint32_t publicPageGeneration;
char publicPageUrl[FT_URL_SIZE];

// The main thread's: the slots it took from the queue in this pass, and the logins in progress.
int taken[kServeSlots];
servePending_t pending[kServeSlots];
int pendingCount;
bool replied;  // in this pass: the thread is told once for all of them
int passCopy;  // the copy of this pass's public pages, -1 before one is taken
uint32_t lastGeneration;

uint32_t ServeNow() { return Sys_MillisecondsRaw(); }

void Push(serveQueue_t *queue, int slot) {
  std::lock_guard<std::mutex> lock(queueLock);
  queue->slots[queue->count++] = slot;
}

void FreeSlotData(serveConn_t *c) {
  free(c->data);
  c->data = nullptr;
  c->size = c->capacity = c->sent = 0;
}

void Unpoll(serveConn_t *c) {
  if (c->polled) epoll_ctl(waitSet, EPOLL_CTL_DEL, c->sock, nullptr);
  c->polled = false;
}

void CloseSlot(serveConn_t *c) {
  Unpoll(c);
  NET_TcpCloseSocket(c->sock);
  c->sock = -1;
  c->state = SERVE_FREE;
  FreeSlotData(c);
}

bool Poll(serveConn_t *c, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u32 = static_cast<uint32_t>(c - conns);
  const bool ok = epoll_ctl(waitSet, c->polled ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->sock, &ev) == 0;
  c->polled = c->polled || ok;
  return ok;
}

void HandToMain(serveConn_t *c) {
  Unpoll(c);
  c->state = SERVE_AT_MAIN;
  ++slotsAtMain;
  Push(&toMain, static_cast<int>(c - conns));
}

// ---- The thread ---------------------------------------------------------------------------------

// A full table gives up only a connection that has been quiet for a while, as the TCP server's does.
int FreeSlotFor(uint32_t now) {
  int oldest = -1;
  for (int i = 0; i < kServeSlots; ++i) {
    if (conns[i].state == SERVE_FREE) return i;
    if (conns[i].state != SERVE_READING) continue;
    if (oldest == -1 || static_cast<int32_t>(conns[i].lastProgress - conns[oldest].lastProgress) < 0) oldest = i;
  }
  if (oldest != -1 && static_cast<int32_t>(now - conns[oldest].lastProgress) >= TCP_FLOOD_IDLE_MSEC) {
    CloseSlot(&conns[oldest]);
    return oldest;
  }
  return -1;
}

void AcceptAll(int listener) {
  for (int i = 0; i < TCP_MAX_ACCEPTS_PER_WAIT; ++i) {
    net_address_t remote;
    if (!NET_TcpAcceptFrom(listener, &remote)) return;
    const uint32_t now = ServeNow();
    const int slot = FreeSlotFor(now);
    if (slot < 0) {
      NET_TcpCloseSocket(remote.sock);
      if (lastFloodWarning + TCP_FLOOD_IDLE_MSEC < static_cast<uint64_t>(now) + 1) {
        lastFloodWarning = static_cast<uint64_t>(now) + 1;
        char text[NET_ADDRSTRMAXLEN];
        Com_PrintWarning(CON_CHANNEL_NETWORK, "Possible Denial of Service Attack, Dropping connectrequest from: %s\n",
                         NET_AdrToStringMT(&remote, text, sizeof(text)));
      }
      continue;
    }
    serveConn_t *c = &conns[slot];
    *c = {};
    c->sock = remote.sock;
    c->remote = remote;
    c->state = SERVE_READING;
    c->lastProgress = now;
    if (!Poll(c, EPOLLIN)) CloseSlot(c);
  }
}

bool Grow(serveConn_t *c, int want) {
  if (want <= c->capacity || c->capacity == HTTP_SERVER_MAX_REQUEST + 1) return true;
  int capacity = c->capacity ? c->capacity : kFirstReadBytes;
  while (capacity < want) capacity *= 2;
  if (capacity > HTTP_SERVER_MAX_REQUEST + 1) capacity = HTTP_SERVER_MAX_REQUEST + 1;
  byte *grown = static_cast<byte *>(realloc(c->data, static_cast<size_t>(capacity)));
  if (!grown) return false;
  c->data = grown;
  c->capacity = capacity;
  return true;
}

// A read that failed ends the connection, with the TCP server's warning for a real failure.
void EndOnFailedRead(serveConn_t *c, int result, const char *errortext) {
  if (result != 0) {
    Com_PrintWarningNoRedirect(CON_CHANNEL_NETWORK, "NET_GetTcpPacket recv() syscall failed: %s\n", errortext);
  }
  CloseSlot(c);
}

void ReadRequest(serveConn_t *c) {
  char errortext[256];
  if (!c->claimed) {
    // Looked at, not taken: another service's connection goes back with all of its bytes.
    char first[kPeekBytes];
    const ssize_t peeked = recv(c->sock, first, sizeof(first), MSG_PEEK);
    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (peeked <= 0) {
      if (peeked < 0) NET_ErrorStringMT(errortext, sizeof(errortext));
      EndOnFailedRead(c, static_cast<int>(peeked), errortext);
      return;
    }
    if (peeked < TCP_MIN_IDENT_BYTES || !HTTPServer_LooksLikeRequest(first, static_cast<int>(peeked))) {
      HandToMain(c);
      return;
    }
    c->claimed = true;
  }
  for (;;) {
    // One byte more than a request may have: the reader sees that it is too large and refuses it.
    if (c->size > HTTP_SERVER_MAX_REQUEST) break;
    if (!Grow(c, c->size + kFirstReadBytes)) {
      CloseSlot(c);
      return;
    }
    const int room = c->capacity - c->size;
    const int got = NET_TcpClientGetData(c->sock, c->data + c->size, room, errortext, sizeof(errortext));
    if (got == NET_WANT_READ) break;
    if (got <= 0) {
      EndOnFailedRead(c, got, errortext);
      return;
    }
    c->size += got;
    c->lastProgress = ServeNow();
    if (got < room) break;
  }
  if (HTTPServer_RequestArrived(c->data, c->size, &c->page)) HandToMain(c);
}

void SendResponse(serveConn_t *c) {
  while (c->sent < c->size) {
    char errortext[256];
    const int sent = NET_TcpSendData(c->sock, c->data + c->sent, c->size - c->sent, errortext, sizeof(errortext));
    if (sent == NET_WANT_WRITE) {
      if (!Poll(c, EPOLLOUT)) CloseSlot(c);
      return;
    }
    if (sent <= 0) break;
    c->sent += sent;
    c->lastProgress = ServeNow();
  }
  CloseSlot(c);
}

// A public page from the state's copy the main thread gave, with the cookie it decided on, replaces
// the request as the slot's data; false when there is no memory.
bool WritePublicPage(serveConn_t *c) {
  serveStateCopy_t *copy = &stateCopies[c->stateCopy];
  if (publicPageLength <= 0 || publicPageGeneration != copy->generation || strcmp(publicPageUrl, c->page.url) != 0) {
    publicPageLength = Webadmin_BuildPublicPage(publicPage, sizeof(publicPage), c->page.url, &copy->state);
    publicPageGeneration = copy->generation;
    Ar_strncpyz(publicPageUrl, c->page.url, sizeof(publicPageUrl));
  }
  {
    std::lock_guard<std::mutex> lock(queueLock);
    --copy->readers;
  }
  msg_t body{};
  if (publicPageLength > 0) MSG_InitReadOnly(&body, reinterpret_cast<const byte *>(publicPage), publicPageLength);
  int total = 0;
  byte *response = HTTPServer_FormatResponse(c->page.method, publicPageLength > 0 ? &body : nullptr, c->page.sessionId, &total);
  if (!response) return false;
  free(c->data);
  c->data = response;
  c->size = c->capacity = total;
  c->sent = 0;
  return true;
}

// The main thread's replies: pages to send, connections to close or to forget (the TCP server
// has them now).
void TakeReplies() {
  int slots[kServeSlots];
  int count;
  bool wakeConsole;
  {
    std::lock_guard<std::mutex> lock(queueLock);
    count = toThread.count;
    memcpy(slots, toThread.slots, sizeof(int) * static_cast<size_t>(count));
    toThread.count = 0;
    wakeConsole = consoleWakeOwed;
    consoleWakeOwed = false;
    threadNextPassKnown = nextPassKnown;
    threadNextPassAt = nextPassAt;
  }
  if (wakeConsole) CON_WakeOutputWriter();
  slotsAtMain -= count;
  for (int k = 0; k < count; ++k) {
    serveConn_t *c = &conns[slots[k]];
    if (c->reply == REPLY_RELEASE) {
      c->sock = -1;
      c->state = SERVE_FREE;
      FreeSlotData(c);
    } else if (c->reply == REPLY_SEND || (c->reply == REPLY_PUBLIC_PAGE && WritePublicPage(c))) {
      c->state = SERVE_SENDING;
      c->lastProgress = ServeNow();
      SendResponse(c);
    } else {
      CloseSlot(c);
    }
  }
}

// What the TCP server does with a connection that nothing arrives on, or that takes nothing.
void CloseIdle(uint32_t now) {
  for (serveConn_t &c : conns) {
    if ((c.state == SERVE_READING || c.state == SERVE_SENDING) &&
        static_cast<int32_t>(now - c.lastProgress) > TCP_IDLE_TIMEOUT_MSEC) {
      CloseSlot(&c);
    }
  }
}

bool Stopping() {
  std::lock_guard<std::mutex> lock(queueLock);
  return stopping;
}

// How long the thread may wait for its sockets before it looks at the queue or the idle ones.
int WaitMsec() {
  if (slotsAtMain == 0) return kSweepMsec;
  if (!threadNextPassKnown) return kReplyPollMsec;
  const int32_t untilDue = static_cast<int32_t>(threadNextPassAt - ServeNow()) - kPassEarlyMsec;
  if (untilDue <= kReplyPollMsec) return kReplyPollMsec;
  return untilDue < kSweepMsec ? untilDue : kSweepMsec;
}

void ServeLoop() {
  uint32_t lastSweep = ServeNow();
  while (!Stopping()) {
    epoll_event events[kEventBatch];
    const int ready = epoll_wait(waitSet, events, kEventBatch, WaitMsec());
    if (ready < 0 && errno != EINTR) {
      Com_PrintWarningNoRedirect(CON_CHANNEL_NETWORK, "HTTPServer: the serving thread's wait failed\n");
      return;
    }
    for (int i = 0; i < ready; ++i) {
      const uint32_t tag = events[i].data.u32;
      if (tag == kTagStop) {
        // Only ServeStop writes it, to end the wait at once; the flag is what counts.
        uint64_t count;
        if (read(stopEvent, &count, sizeof(count)) < 0) continue;
      } else if (tag == kTagListener4 || tag == kTagListener6) {
        AcceptAll(listeners[tag - kTagListener4]);
      } else if (tag < kServeSlots) {
        serveConn_t *c = &conns[tag];
        // An event of a slot that changed hands in this batch is for nobody.
        if (c->state == SERVE_READING && c->polled) {
          ReadRequest(c);
        } else if (c->state == SERVE_SENDING && c->polled) {
          SendResponse(c);
        }
      }
    }
    if (slotsAtMain > 0) TakeReplies();
    const uint32_t now = ServeNow();
    if (static_cast<int32_t>(now - lastSweep) >= kSweepMsec) {
      lastSweep = now;
      CloseIdle(now);
    }
  }
}

bool WatchOnWaitSet(int fd, uint32_t tag) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u32 = tag;
  return epoll_ctl(waitSet, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void CloseWaitSet() {
  if (waitSet != -1) close(waitSet);
  if (stopEvent != -1) close(stopEvent);
  waitSet = stopEvent = -1;
}

// ---- The main thread ----------------------------------------------------------------------------

void Reply(int slot, int reply) {
  conns[slot].reply = reply;
  Push(&toThread, slot);
  replied = true;
}

// The request's response becomes the slot's data, to be sent; the request record is done.
void SendPrepared(int slot, tcpConnection_t *connection, int id) {
  serveConn_t *c = &conns[slot];
  FileTransferRequest *request = HTTPServer_ConnectionIdToPointer(id);
  free(c->data);
  c->data = request->sendMsg.data;
  c->size = request->sendMsg.curSize;
  c->capacity = request->sendMsg.maxSize;
  c->sent = 0;
  request->sendMsg = {};
  HTTPServer_Disconnect(connection, id);
  Reply(slot, REPLY_SEND);
}

// What HTTPServer_Event's result asks for: a page to send, a login to wait for, or the end.
void Settle(int slot, tcpConnection_t *connection, int id, int prepared) {
  if (prepared == HTTP_RESPONSE_READY) {
    SendPrepared(slot, connection, id);
  } else if (prepared == 1) {
    pending[pendingCount++] = {slot, id, *connection};
  } else {
    HTTPServer_Disconnect(connection, id);
    Reply(slot, REPLY_CLOSE);
  }
}

// The TCP server's line for a new connection, which a developer sees for every request.
void PrintOpening(int slot) {
  const serveConn_t *c = &conns[slot];
  if (Com_IsDeveloper()) {
    Com_DPrintf(CON_CHANNEL_NETWORK, "Opening a new TCP server connection. Sock: %d Index: %d From:%s\n", c->sock, slot,
                NET_AdrToString(&c->remote));
  }
}

// A whole request, handled as the TCP server would hand its bytes to the HTTP service.
void ServeRequest(int slot) {
  serveConn_t *c = &conns[slot];
  tcpConnection_t connection{};
  connection.remote = c->remote;
  connection.lastMsgTime = NET_TimeGetTime() + 1;
  connection.context = -1;
  connection.serviceId = TCP_SERVICE_HTTP;
  connection.served = 1;
  PrintOpening(slot);
  msg_t msg;
  MSG_InitReadOnly(&msg, c->data, c->size);
  int id = 0;
  if (!HTTPServer_IdentEvent(&connection, &msg, &id)) {
    Reply(slot, REPLY_CLOSE);
    return;
  }
  connection.context = id;
  Settle(slot, &connection, id, HTTPServer_PrepareResponse(&connection, &msg, id));
}

// The copy of the state this pass's public pages show, taken at the first of them; -1 when every
// copy is still being read (the thread is far behind), and the page is then built here.
int PassCopy() {
  if (passCopy >= 0) return passCopy;
  int unread = -1;
  {
    std::lock_guard<std::mutex> lock(queueLock);
    for (int i = 0; i < kStateCopies && unread < 0; ++i) {
      if (stateCopies[i].readers == 0) unread = i;
    }
  }
  if (unread < 0) return -1;
  // Only this thread adds readers: the copy stays unread while it is written.
  serveStateCopy_t *copy = &stateCopies[unread];
  Webadmin_TakeState(&copy->state);
  copy->generation = ++lastGeneration;
  passCopy = unread;
  return unread;
}

// A public page's request: its lines and its session are this thread's, its page the other's.
void ServePublic(int slot, int copy) {
  serveConn_t *c = &conns[slot];
  PrintOpening(slot);
  HTTPServer_TakePublicRequest(&c->page);
  c->stateCopy = copy;
  conns[slot].reply = REPLY_PUBLIC_PAGE;
  {
    std::lock_guard<std::mutex> lock(queueLock);
    ++stateCopies[copy].readers;
    toThread.slots[toThread.count++] = slot;
  }
  replied = true;
}

bool ServeStart(int listener4, int listener6) {
  stopping = false;
  slotsAtMain = 0;
  toMain.count = toThread.count = 0;
  pendingCount = 0;
  for (serveConn_t &c : conns) {
    c = {};
    c.sock = -1;
    c.state = SERVE_FREE;
    c.reply = REPLY_CLOSE;
  }
  // Nothing reads a copy now; the thread's page of an earlier run is not shown again.
  for (serveStateCopy_t &copy : stateCopies) copy.readers = 0;
  consoleWakeOwed = false;
  nextPassKnown = threadNextPassKnown = false;
  publicPageLength = 0;
  listeners[0] = listener4;
  listeners[1] = listener6;
  waitSet = epoll_create1(EPOLL_CLOEXEC);
  stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  bool ok = waitSet != -1 && stopEvent != -1 && WatchOnWaitSet(stopEvent, kTagStop);
  if (ok && listener4 >= 0) ok = WatchOnWaitSet(listener4, kTagListener4);
  if (ok && listener6 >= 0) ok = WatchOnWaitSet(listener6, kTagListener6);
  if (ok) {
    try {
      servingThread = new std::thread(ServeLoop);
    } catch (const std::exception &) {
      ok = false;
    }
  }
  if (!ok) {
    Com_PrintWarning(CON_CHANNEL_NETWORK, "HTTPServer: no serving thread, the main thread serves the web admin\n");
    CloseWaitSet();
  }
  return ok;
}

void ServeStop() {
  {
    std::lock_guard<std::mutex> lock(queueLock);
    stopping = true;
  }
  const uint64_t one = 1;
  if (write(stopEvent, &one, sizeof(one)) < 0) {
    // The thread still sees the flag when its wait ends at the next sweep.
  }
  servingThread->join();
  delete servingThread;
  servingThread = nullptr;
  if (consoleWakeOwed) CON_WakeOutputWriter();
  consoleWakeOwed = false;
  // Everything is this thread's again: logins in progress end, and every connection the serving
  // thread held or that waited for a reply is closed, but for those the TCP server took over.
  for (int k = 0; k < pendingCount; ++k) HTTPServer_Disconnect(&pending[k].connection, pending[k].id);
  pendingCount = 0;
  for (int k = 0; k < toThread.count; ++k) {
    serveConn_t *c = &conns[toThread.slots[k]];
    if (c->reply == REPLY_RELEASE) c->sock = -1;
  }
  for (serveConn_t &c : conns) {
    if (c.state == SERVE_FREE) continue;
    if (c.sock == -1) {
      c.state = SERVE_FREE;
      FreeSlotData(&c);
    } else {
      CloseSlot(&c);
    }
  }
  toMain.count = toThread.count = 0;
  CloseWaitSet();
}

void ServePass() {
  int count;
  {
    std::lock_guard<std::mutex> lock(queueLock);
    count = toMain.count;
    memcpy(taken, toMain.slots, sizeof(int) * static_cast<size_t>(count));
    toMain.count = 0;
  }
  replied = false;
  passCopy = -1;
  // Each request prints its lines; they reach standard output's writer together.
  ConsoleOutputBatch batch;
  for (int k = 0; k < count; ++k) {
    const int slot = taken[k];
    if (conns[slot].claimed) {
      const int copy = conns[slot].page.isPublic ? PassCopy() : -1;
      if (copy >= 0) {
        ServePublic(slot, copy);
      } else {
        ServeRequest(slot);
        // An admin page may have changed what the next public page shows (a kick, a command).
        passCopy = -1;
      }
    } else {
      // From here on the socket is the TCP server's; the thread only frees the slot.
      NET_TcpServerOpenConnection(&conns[slot].remote);
      Reply(slot, REPLY_RELEASE);
    }
  }
  // Logins being checked, those just begun among them: each is asked whether its check is done.
  int kept = 0;
  for (int k = 0; k < pendingCount; ++k) {
    servePending_t entry = pending[k];
    const int prepared = HTTPServer_PrepareResponse(&entry.connection, nullptr, entry.id);
    if (prepared == 1) {
      pending[kept++] = entry;
    } else {
      Settle(entry.slot, &entry.connection, entry.id, prepared);
    }
  }
  pendingCount = kept;
  // The thread looks for them within kReplyPollMsec: it has slots at this thread until it does.
  // The lines printed meanwhile reach standard output when it wakes the writer then, a moment
  // later than at the pass's end (the writer gathers text for longer anyway).
  if (!replied) return;
  const bool owed = CON_TakeOwedWake();
  // While a map runs the passes come once a frame.
  const bool paced = com_sv_running && com_sv_running->current.enabled && sv.frameUsec > 0;
  const uint32_t frameMsec = paced ? static_cast<uint32_t>(sv.frameUsec * com_timescale->current.value) / 1000u : 0u;
  std::lock_guard<std::mutex> lock(queueLock);
  consoleWakeOwed = consoleWakeOwed || owed;
  nextPassKnown = frameMsec > 0;
  nextPassAt = ServeNow() + frameMsec;
}

const tcpAcceptThread_t kServing = {ServeStart, ServeStop, ServePass};

}  // namespace

void HTTPServer_StartServingThread() { NET_TcpSetAcceptThread(&kServing); }
