// Stand-ins for the four geom calls the body code makes, until the geom code defines them: no geom
// can exist yet, so a body's geom list is always empty and none of these is reached with a geom.
// The file goes when the geom code lands.
#include "physics/phys_core.h"

void dGeomMoved(dxGeom *g) { (void)g; }
dxGeom *dGeomGetBodyNext(dxGeom *g) {
  (void)g;
  return nullptr;
}
void ODE_GeomDestruct(dxGeom *g) { (void)g; }
dxGeom *ODE_BodyGetFirstGeom(dxBody *b) { return b->geom; }
