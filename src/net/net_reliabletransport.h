// Reliable transport: an ordered, loss-free byte stream per peer, carried in UDP datagrams (first
// long -16) beside the net channel. Fragments of at most 1200 bytes are paced out inside a window,
// resent until acknowledged, and put back in order by the receiver. The caller reads the marker
// and qport of an incoming datagram itself and hands the rest to ReliableMessagesReceiveNextFragment.
// Threads: main thread only (receiving in the network wait, pacing and delivery in the server frame).
#pragma once

#include <cstdint>

#include "core/q_shared.h"
#include "net/msg.h"
#include "net/net_address.h"

enum {
  RELIABLE_MARKER = -16,             // first long of every reliable-transport datagram
  RELIABLE_FRAGMENT_SIZE = 1200,     // payload of one fragment: leaves room for the header in 1400
  RELIABLE_DATAGRAM_SIZE = 1400,     // largest datagram this transport writes
  RELIABLE_SEND_WINDOW = 20,         // fragments in flight; also the pace in fragments per second
  RELIABLE_RECEIVE_WINDOW = 4,       // fragments the receiver holds beyond its delivery point
  RELIABLE_MIN_SLOTS = 32,           // slot arrays never shrink below this
  // A peer that never acknowledges would otherwise make every queued byte stay in memory: the
  // send slots stop growing here (about 1.2 MB of unacknowledged data, some nine full gamestates)
  // and ReliableMessageSend then queues fewer bytes.
  RELIABLE_MAX_SEND_SLOTS = 1024,
  RELIABLE_MAX_SACK_RANGES = 3,
  RELIABLE_KEEPALIVE_MSEC = 350,     // an idle stream still carries its acknowledge this often
  RELIABLE_MAX_FRAME_GAP_MSEC = 250, // a longer gap between frames restarts the pacing clock
  RELIABLE_FAST_RESEND_MSEC = 250,   // a hole the peer reports is resent early at most this often
  RELIABLE_SHORTEST_RESEND_MSEC = 400,  // the shortest and the longest wait for an acknowledge
  RELIABLE_WALK_RESEND_MSEC = 1000,     // before the walk of the queue sends a fragment again
  RELIABLE_RATE_PERIOD_MSEC = 1000,
  RELIABLE_KEEPALIVE_SEQUENCE = -1,
};

struct reliableFragment_t {
  byte data[RELIABLE_FRAGMENT_SIZE];
  int length;
  // Receive window: number of the fragment stored, -1 for empty. Send window: -1 until a
  // selective acknowledge marks the fragment with its own number.
  int number;
  int firstSendTime;  // ms; 0 until first sent
};

struct reliableRateStats_t {
  int nextUpdateTime;
  int totalPayloadBytes;
  int lastPayloadBytes;  // payload total at the last update
  int payloadBytesPerSecond;
  int totalBytes;        // datagram bytes
  int lastTotalBytes;
  int bytesPerSecond;
};

struct reliableWindow_t {
  // Send window: number the next queued fragment gets. Receive window: the delivery point, the
  // next fragment to hand to the user (everything below is delivered and acknowledged).
  int sequence;
  int bufferSize;         // fragment slots in use
  int acknowledge;        // send window: every fragment below it is acknowledged by the peer
  int selectiveAckScan;   // receive window: where the next selective-acknowledge scan starts
  int sendCursor;         // send window: fragment number the pacing visits next
  int windowSize;
  reliableFragment_t *fragments;
  int packets;            // datagrams sent or received
  reliableRateStats_t rate;
  int pacingRemainder;    // send window: thousandths of a fragment carried to the next frame
  // Slots of the array, a power of two not below bufferSize; fragment k lives in slot k modulo
  // this. Every fragment number looked up lies within bufferSize numbers of the acknowledge point,
  // so no two of them share a slot, and a slot count of the same capacity needs no new array.
  int slotCapacity;
};

struct reliableTransport_t {
  reliableWindow_t txwindow;
  reliableWindow_t rxwindow;
  msg_t fragmentBuffer;   // the not yet delivered rest of a partly read fragment
  byte fragmentBufferData[RELIABLE_FRAGMENT_SIZE];
  int netsrc;
  net_address_t remoteAddress;
  int time;               // the now of the last ReliableMessagesFrame
  int nextKeepAlive;
  int qport;
  int lastAckLatency;
  // The hole at the acknowledge that a selective acknowledge last sent the cursor back to, and
  // when: each hole is resent early once per RELIABLE_FAST_RESEND_MSEC.
  int fastResendFor;
  int fastResendTime;
};

reliableTransport_t *ReliableMessageSetup(int qport, int netsrc, const net_address_t *remote);
void ReliableMessageDisconnect(reliableTransport_t *state);
int ReliableMessageSend(reliableTransport_t *state, const void *data, int length);
int ReliableMessageReceive(reliableTransport_t *state, void *buffer, int size);
int ReliableMessageReceiveSingleFragment(reliableTransport_t *state, void *buffer, int size);
// The message is read from its sequence field on (the caller has read marker and qport).
void ReliableMessagesReceiveNextFragment(reliableTransport_t *state, msg_t *msg);
void ReliableMessagesFrame(reliableTransport_t *state, int now);
// Returns the new slot count, 32 when nothing changed, -1 when the queued fragments do not fit or
// memory runs out.
int ReliableMessageChangeSendBufferSize(reliableTransport_t *state, int count);

int ReliableMessageGetSendBufferSize(const reliableTransport_t *state);
int ReliableMessageGetDataSendWindowSize(const reliableTransport_t *state);
int ReliableMessageGetUsedSendBufferSize(const reliableTransport_t *state);
int ReliableMessageGetAvailableSendBufferSize(const reliableTransport_t *state);
void ReliableMessageSetCurrentTime(reliableTransport_t *state, int time);
int ReliableMessageGetCurrentTime(const reliableTransport_t *state);

// Self-test pair: a stream of consecutive int32 values 1, 2, 3, ... and its verifier.
void ReliableMessageAddTestData(reliableTransport_t *state, int count);
void ReliableMessageGetTestData(reliableTransport_t *state);
