// The network layer's public face: the message stream, the Huffman message code, network
// addresses and the sockets of the game port (more of the layer joins here as it is built).
// Threads: see each included header; messages take no lock, the Huffman coder is main thread only.
#pragma once

#include "net/huffman.h"
#include "net/msg.h"
#include "net/net_address.h"
#include "net/net_cookie.h"
#include "net/net_reliabletransport.h"
#include "net/net_tcp.h"
#include "net/netchan.h"
#include "net/sys_net.h"
