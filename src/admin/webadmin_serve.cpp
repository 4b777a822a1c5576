// The web admin's serving thread: it accepts on the game port's TCP listeners, reads each HTTP
// request whole, and sends the finished response and closes, so that a page costs the main thread
// no system call; the main thread builds the pages (they read the game's state) in its TCP pass.
// A connection of another service is handed back to the TCP server with nothing read from it.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "admin/webadmin.h"
#include "core/common.h"
#include "core/console.h"
#include "core/sys_platform.h"
#include "net/net_tcp.h"

namespace {

constexpr int kServeSlots = MAX_TCPCONNECTIONS;
constexpr int kPeekBytes = 2048;  // the request line of any page a browser asks for fits
constexpr int kSweepMsec = 100;   // how often idle connections are looked at
constexpr int kEventBatch = 64;
constexpr int kFirstReadBytes = 4096;
// Event tags beyond the slots' indexes.
constexpr uint32_t kTagWake = kServeSlots;
constexpr uint32_t kTagListener4 = kServeSlots + 1;
constexpr uint32_t kTagListener6 = kServeSlots + 2;

enum serveState_t { SERVE_FREE, SERVE_READING, SERVE_AT_MAIN, SERVE_SENDING };
// What the main thread makes of a slot it was handed.
enum serveReply_t { REPLY_CLOSE, REPLY_SEND, REPLY_RELEASE };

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
std::atomic<bool> stopping{false};
std::thread *servingThread;  // never destroyed at exit: a thread left running must not abort it
int waitSet = -1;
int wakeEvent = -1;
int listeners[2] = {-1, -1};
uint64_t lastFloodWarning;  // the thread's own

// The main thread's: the slots it took from the queue in this pass, and the logins in progress.
int taken[kServeSlots];
servePending_t pending[kServeSlots];
int pendingCount;
bool replied;  // in this pass: the thread is woken once for all of them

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
  if (HTTPServer_RequestArrived(c->data, c->size)) HandToMain(c);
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

// The main thread's replies: pages to send, connections to close or to forget (the TCP server
// has them now).
void TakeReplies() {
  int slots[kServeSlots];
  int count;
  {
    std::lock_guard<std::mutex> lock(queueLock);
    count = toThread.count;
    memcpy(slots, toThread.slots, sizeof(int) * static_cast<size_t>(count));
    toThread.count = 0;
  }
  for (int k = 0; k < count; ++k) {
    serveConn_t *c = &conns[slots[k]];
    if (c->reply == REPLY_RELEASE) {
      c->sock = -1;
      c->state = SERVE_FREE;
      FreeSlotData(c);
    } else if (c->reply == REPLY_SEND) {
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

void ServeLoop() {
  uint32_t lastSweep = ServeNow();
  while (!stopping.load(std::memory_order_acquire)) {
    epoll_event events[kEventBatch];
    const int ready = epoll_wait(waitSet, events, kEventBatch, kSweepMsec);
    if (ready < 0 && errno != EINTR) {
      Com_PrintWarningNoRedirect(CON_CHANNEL_NETWORK, "HTTPServer: the serving thread's wait failed\n");
      return;
    }
    for (int i = 0; i < ready; ++i) {
      const uint32_t tag = events[i].data.u32;
      if (tag == kTagWake) {
        uint64_t count;
        if (read(wakeEvent, &count, sizeof(count)) < 0) continue;
        TakeReplies();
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
  if (wakeEvent != -1) close(wakeEvent);
  waitSet = wakeEvent = -1;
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

// A whole request, handled as the TCP server would hand its bytes to the HTTP service.
void ServeRequest(int slot) {
  serveConn_t *c = &conns[slot];
  tcpConnection_t connection{};
  connection.remote = c->remote;
  connection.lastMsgTime = NET_TimeGetTime() + 1;
  connection.context = -1;
  connection.serviceId = TCP_SERVICE_HTTP;
  connection.served = 1;
  if (Com_IsDeveloper()) {
    Com_DPrintf(CON_CHANNEL_NETWORK, "Opening a new TCP server connection. Sock: %d Index: %d From:%s\n", c->sock, slot,
                NET_AdrToString(&c->remote));
  }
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

bool ServeStart(int listener4, int listener6) {
  stopping.store(false);
  toMain.count = toThread.count = 0;
  pendingCount = 0;
  for (serveConn_t &c : conns) c = {-1, SERVE_FREE, false, false, 0, {}, nullptr, 0, 0, 0, REPLY_CLOSE};
  listeners[0] = listener4;
  listeners[1] = listener6;
  waitSet = epoll_create1(EPOLL_CLOEXEC);
  wakeEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  bool ok = waitSet != -1 && wakeEvent != -1 && WatchOnWaitSet(wakeEvent, kTagWake);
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
  stopping.store(true, std::memory_order_release);
  const uint64_t one = 1;
  if (write(wakeEvent, &one, sizeof(one)) < 0) {
    // The thread still sees the flag when its wait ends at the next sweep.
  }
  servingThread->join();
  delete servingThread;
  servingThread = nullptr;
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
  // Each request prints its lines; they reach standard output's writer together.
  ConsoleOutputBatch batch;
  for (int k = 0; k < count; ++k) {
    const int slot = taken[k];
    if (conns[slot].claimed) {
      ServeRequest(slot);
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
  if (!replied) return;
  const uint64_t one = 1;
  if (write(wakeEvent, &one, sizeof(one)) < 0) {
    // The counter is full only if the thread stopped reading it; it sees the replies at its next wake.
  }
}

const tcpAcceptThread_t kServing = {ServeStart, ServeStop, ServePass};

}  // namespace

void HTTPServer_StartServingThread() { NET_TcpSetAcceptThread(&kServing); }
