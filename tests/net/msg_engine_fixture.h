// The part of the engine the message codec tests need: the small zone (error path) and the cvar
// registry with the message cvars, started once per test program.
#pragma once

#include <gtest/gtest.h>

#include "core/arcommon_mem.h"
#include "core/cvar.h"
#include "net/msg.h"

class MsgCodecTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool initialized = false;
    if (!initialized) {
      Com_InitSmallZoneMemory();
      Cvar_Init();
      MSG_RegisterCvars();
      initialized = true;
    }
  }
};
