// The raw model files "xmodel/%s", "xmodelparts/%s", "xmodelsurfs/%s" (version 25) and
// "xmodelpieces/%s" (version 1): their versions and fixed sizes, shared by the loader and the
// writer of the content tools. Read-only constants.
#pragma once

enum {
  XMODEL_FILE_VERSION = 25,
  XMODEL_PIECES_FILE_VERSION = 1,
  XMODEL_FILE_MAX_BONES = 127,          // a raw part set holds at most this many bones
  XMODEL_FILE_MAX_RIGID_LISTS = 128,    // rigid list headers of one surface
  XMODEL_FILE_MAX_EXTRA_WEIGHTS = 3,    // extra bone weights of one vertex
  XMODEL_FILE_TRIANGLE_BYTES = 48,      // a collision triangle: plane, s row, t row
  XMODEL_FILE_PART_RECORD_BYTES = 19,   // parent (1), translation (12), rotation x y z (6)
  XMODEL_FILE_HIT_BOX_BYTES = 24,
};
