// Origins and the map centre on the message stream: origins travel as plain floats, and the map
// centre comes from the server's static header.
#include "net/msg.h"
#include "server/server.h"

void MSG_WriteOriginFloat(msg_t *msg, float value) {
  MSG_WriteFloat(msg, value);
}

void MSG_WriteOriginZFloat(msg_t *msg, float value) {
  MSG_WriteFloat(msg, value);
}

float MSG_ReadOriginFloat(msg_t *msg) {
  return MSG_ReadFloat(msg);
}

float MSG_ReadOriginZFloat(msg_t *msg) {
  return MSG_ReadFloat(msg);
}

void MSG_GetMapCenter(vec3_t center) {
  SV_GetMapCenterFromSVSHeader(center);
}
