// Writes the seed corpus of the raw model fuzz target: the sample body's model, part and surface
// files, each with the target's selector byte in front. Usage: xmodel_seeds <folder>
#include <cstdio>
#include <fstream>
#include <string>

#include "xmodelwriter.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: xmodel_seeds <folder>\n");
    return 2;
  }
  bool ok = true;
  for (const auto &[name, bytes] : xmodelwriter::FuzzSeeds()) {
    std::ofstream out(std::string(argv[1]) + "/" + name, std::ios::binary);
    out << bytes;
    ok = ok && static_cast<bool>(out);
  }
  return ok ? 0 : 1;
}
