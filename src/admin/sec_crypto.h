// Cryptographic helpers over libtomcrypt: the hash registry with its start-up self-tests.
// Sec_Init: main thread at start-up; the registered hashes may then be used from any thread.
#pragma once

void Sec_Init();
