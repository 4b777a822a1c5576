// The closed room the world benchmarks stand their players and props in: 2,048 units square and
// 256 high, floor, ceiling and four walls of one material.
#pragma once

#include <vector>

#include "bspwriter.h"

namespace bench_room {

inline std::vector<bspwriter::Brush> ClosedRoom(const bspwriter::Material &material) {
  return {bspwriter::Box({-1024, -1024, -16}, {1024, 1024, 0}, material),
          bspwriter::Box({-1024, -1024, 256}, {1024, 1024, 272}, material),
          bspwriter::Box({-1040, -1024, 0}, {-1024, 1024, 256}, material),
          bspwriter::Box({1024, -1024, 0}, {1040, 1024, 256}, material),
          bspwriter::Box({-1024, -1040, 0}, {1024, -1024, 256}, material),
          bspwriter::Box({-1024, 1024, 0}, {1024, 1040, 256}, material)};
}

}  // namespace bench_room
