// The geom calls the body code makes, until the geom code lands beside it: no geom can exist yet,
// so a body's geom list is always empty and these are never reached with a geom.
#include "physics/phys_core.h"

void dGeomMoved(dxGeom *g) { (void)g; }
dxGeom *dGeomGetBodyNext(dxGeom *g) {
  (void)g;
  return nullptr;
}
void ODE_GeomDestruct(dxGeom *g) { (void)g; }
dxGeom *ODE_BodyGetFirstGeom(dxBody *b) { return b->geom; }
