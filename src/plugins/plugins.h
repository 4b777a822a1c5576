// The plugin host: loaded plugins and the events raised to them. Main thread.
#pragma once

enum pluginEvent_t {
  PLUGINS_ONINFOREQUEST = 0,
  PLUGINS_ONEXITLEVEL = 3,
  PLUGINS_ONFRAME = 5,
  PLUGINS_ONTENSECONDS = 7,
  PLUGINS_ONUDPNETEVENT = 12,
  PLUGINS_ONUDPNETSEND = 13,
  PLUGINS_ONSPAWNSERVER = 14,
  PLUGINS_ONPREFASTRESTART = 15,
  PLUGINS_ONPOSTFASTRESTART = 16,
  PLUGINS_ONPREGAMERESTART = 17,
  PLUGINS_ONPOSTGAMERESTART = 18,
  PLUGINS_ONTERMINATE = 34,
  PLUGINS_ITEMCOUNT = 35
};

void PHandler_Init();
void PHandler_Event(int eventId, ...);
void Plugin_RunThreadCallbacks();
