// CRC-32 (ISO 3309 / ITU-T V.42, the zip and PNG one) of file checksums and host-migration data.
// Any thread: the tables are constant.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC of the bytes continuing from previous (0 to start): feeding a buffer in two calls, the
// second taking the first result, gives the CRC of the whole.
uint32_t crc32_16bytes(const void *data, size_t length, uint32_t previous);
