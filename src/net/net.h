// The network layer's public face: the message stream and the Huffman message code (more of the
// layer joins here as it is built).
// Threads: see each included header; messages take no lock, the Huffman coder is main thread only.
#pragma once

#include "net/huffman.h"
#include "net/msg.h"
