// Events reach every loaded plugin that handles them, in slot order, with the raiser's arguments
// and with the receiving plugin's id current; calls nested inside a plugin's call give the outer
// plugin its id back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/netchan.h"
#include "net/sys_net.h"
#include "plugins/plugins_fixture.h"

namespace {

using plugins_test::Load;
using plugins_test::PluginData;
using plugins_test::PluginHostTest;
using plugins_test::Console;

typedef uintptr_t EventArgs[8];

TEST_F(PluginHostTest, EveryEventReachesItsHandlerWithItsArgumentsAndTheReceiversId) {
  Install("probe", "first");
  Install("probe", "second");
  Load("first");
  Load("second");
  for (int e = 1; e < PLUGINS_ITEMCOUNT; ++e) {
    const uintptr_t base = static_cast<uintptr_t>(e) * 100;
    PHandler_Event(e, base + 1, base + 2, base + 3, base + 4, base + 5, base + 6, base + 7, base + 8);
  }
  for (int id = 0; id < 2; ++id) {
    const int *count = PluginData<int>(id, "probe_event_count");
    const EventArgs *args = PluginData<EventArgs>(id, "probe_event_args");
    const int *seenId = PluginData<int>(id, "probe_event_id");
    ASSERT_TRUE(count && args && seenId);
    EXPECT_EQ(count[0], 0) << "OnInfoRequest is never raised as an event";
    for (int e = 1; e < PLUGINS_ITEMCOUNT; ++e) {
      EXPECT_EQ(count[e], 1) << PHandler_Events[e];
      EXPECT_EQ(seenId[e], id) << PHandler_Events[e];
      for (int k = 0; k < 7; ++k) EXPECT_EQ(args[e][k], static_cast<uintptr_t>(e) * 100 + k + 1) << PHandler_Events[e];
    }
  }
  EXPECT_EQ(pluginFunctions.currentPluginId, -1);

  plugins_test::Printed printed;
  const int developer = com_developer->current.integer;
  Cvar_SetInt(com_developer, 1);
  PHandler_Event(PLUGINS_ITEMCOUNT);
  Cvar_SetInt(com_developer, developer);
  EXPECT_EQ(printed.str(), "^2Plugins: unknown event occured! Event ID: 35.\n");

  // With the first slot unloaded the second keeps receiving.
  Console("unloadPlugin first");
  PHandler_Event(PLUGINS_ONFRAME);
  EXPECT_EQ(PluginData<int>(1, "probe_event_count")[PLUGINS_ONFRAME], 2);
}

TEST_F(PluginHostTest, ALaterPluginSeesTheDeniedTextAnEarlierOneWrote) {
  Install("probe", "first");
  Install("probe", "second");
  Load("first");
  Load("second");
  strcpy(PluginData<char>(0, "probe_deny"), "full up");
  char denied[1024] = "";
  net_address_t from{};
  PHandler_Event(PLUGINS_ONPLAYERCONNECT, 3, &from, "", "\\name\\x", 0, denied, static_cast<int>(sizeof(denied)));
  EXPECT_STREQ(denied, "full up");
  const EventArgs *second = PluginData<EventArgs>(1, "probe_event_args");
  EXPECT_EQ(second[PLUGINS_ONPLAYERCONNECT][5], reinterpret_cast<uintptr_t>(denied));
  EXPECT_EQ(second[PLUGINS_ONPLAYERCONNECT][6], sizeof(denied));
}

// The probe's command calls the hook, which raises an event to the other plugin; the command's
// plugin must be current again once the event has returned.
int hookRaisedFor;
void RaiseFrameInsideACommand() {
  hookRaisedFor = PHandler_CallerID();
  PHandler_Event(PLUGINS_ONFRAME);
}

TEST_F(PluginHostTest, NestedCallsKeepTheCallersId) {
  Install("probe", "outer");
  Install("probe", "inner");
  Cvar_RegisterString("probe_command", "", 0, "");
  Cvar_Set("probe_command", "nest");
  Load("outer");
  Cvar_Set("probe_command", "");
  Load("inner");
  *PluginData<void (*)()>(0, "probe_hook") = RaiseFrameInsideACommand;
  Console("probecmd_nest");
  EXPECT_EQ(*PluginData<int>(0, "probe_command_id"), 0);
  EXPECT_EQ(hookRaisedFor, 0);
  EXPECT_EQ(PluginData<int>(1, "probe_event_id")[PLUGINS_ONFRAME], 1);
  EXPECT_EQ(*PluginData<int>(0, "probe_id_after_hook"), 0);
  EXPECT_EQ(pluginFunctions.currentPluginId, -1);
  // A command typed in other letters reaches the dispatcher and no handler.
  *PluginData<int>(0, "probe_command_id") = -2;
  Console("PROBECMD_NEST");
  EXPECT_EQ(*PluginData<int>(0, "probe_command_id"), -2);
}

// The datagram paths raise their events only while a plugin handles them: each datagram sent and
// received reaches a loaded handler once, and with the plugin gone the paths skip the call.
TEST_F(PluginHostTest, DatagramEventsReachALoadedHandlerFromTheSendAndReceivePaths) {
  EXPECT_FALSE(PHandler_EventHandled(PLUGINS_ONUDPNETSEND));
  EXPECT_FALSE(PHandler_EventHandled(PLUGINS_ONUDPNETEVENT));
  Install("probe", "first");
  Load("first");
  EXPECT_TRUE(PHandler_EventHandled(PLUGINS_ONUDPNETSEND));
  EXPECT_TRUE(PHandler_EventHandled(PLUGINS_ONUDPNETEVENT));
  net_address_t loop{};
  loop.type = NA_LOOPBACK;
  char datagram[] = "\xff\xff\xff\xffprint\n";
  const int length = static_cast<int>(sizeof(datagram) - 1);
  NET_SendPacket(NS_SERVER, length, datagram, &loop);
  NET_UDPPacketEvent(&loop, datagram, length);
  const int *count = PluginData<int>(0, "probe_event_count");
  const EventArgs *args = PluginData<EventArgs>(0, "probe_event_args");
  ASSERT_TRUE(count && args);
  EXPECT_EQ(count[PLUGINS_ONUDPNETSEND], 1);
  EXPECT_EQ(count[PLUGINS_ONUDPNETEVENT], 1);
  EXPECT_EQ(args[PLUGINS_ONUDPNETSEND][2], static_cast<uintptr_t>(length));
  EXPECT_EQ(args[PLUGINS_ONUDPNETEVENT][2], static_cast<uintptr_t>(length));
  Console("unloadPlugin first");
  EXPECT_FALSE(PHandler_EventHandled(PLUGINS_ONUDPNETSEND));
  EXPECT_FALSE(PHandler_EventHandled(PLUGINS_ONUDPNETEVENT));
}

// An unload asked for from inside the plugin's own call is refused: its code is on the stack.
void UnloadOuterFromInside() { PHandler_Unload(0); }

TEST_F(PluginHostTest, APluginIsNotUnloadedFromInsideItsOwnCall) {
  Install("probe", "outer");
  Cvar_RegisterString("probe_command", "", 0, "");
  Cvar_Set("probe_command", "self");
  Load("outer");
  Cvar_Set("probe_command", "");
  *PluginData<void (*)()>(0, "probe_hook") = UnloadOuterFromInside;
  const std::string said = Console("probecmd_self");
  EXPECT_EQ(said, "^1Error: PHandler_Unload: Cannot unload plugin #0 from inside its own call!\n");
  EXPECT_TRUE(pluginFunctions.slots[0].loaded);
  EXPECT_EQ(*PluginData<int>(0, "probe_id_after_hook"), 0);
}

}  // namespace
