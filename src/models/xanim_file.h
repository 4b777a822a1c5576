// The raw animation file "xanim/%s": its version and header flags, shared by the loader and the
// writer of the content tools. Read-only constants.
#pragma once

enum {
  XANIM_FILE_VERSION = 17,
  XANIM_FILE_FLAG_LOOPING = 0x01,
  XANIM_FILE_FLAG_ROOT_MOTION = 0x02,
  XANIM_FILE_HEADER_SIZE = 10,
  XANIM_FILE_SMALL_INDEX_FRAMES = 256,  // up to this many addressable frames, indices are bytes
  XANIM_FILE_SMALL_KEYS = 1,            // a translation track's size flag for 8-bit keys
};
