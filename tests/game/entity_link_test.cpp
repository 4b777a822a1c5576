// Links of entities to other entities: refusals, the child chain, placement through the parent.
#include "bg/bg_pmove.h"
#include "game/g_local.h"
#include "tests/game/game_fixture.h"

namespace {

class EntityLinkTest : public game_test::GameTest {
 protected:
  void TearDown() override {
    for (int i = 0; i < MAX_GENTITIES_GAME; ++i) G_EntUnlink(&g_entities[i]);
    GameTest::TearDown();
  }
  static gentity_s *Ent(int n) { return &g_entities[100 + n]; }
  static void Place(gentity_s *ent, float x, float y, float z, float yaw) {
    ent->r.worldOrigin[0] = x;
    ent->r.worldOrigin[1] = y;
    ent->r.worldOrigin[2] = z;
    ent->r.worldAngles[0] = 0.0f;
    ent->r.worldAngles[1] = yaw;
    ent->r.worldAngles[2] = 0.0f;
  }
};

TEST_F(EntityLinkTest, RefusesTagsItCannotFindSelfLinksAndCycles) {
  struct Case {
    const char *what;
    int child, parent;
    const char *tag;
    int expected;
  };
  // Tried in order on the links made before.
  const Case cases[] = {
      {"first link", 0, 1, nullptr, 1},
      {"chain", 1, 2, "", 1},
      {"cycle through two", 2, 0, nullptr, 0},
      {"back to its child", 1, 0, nullptr, 0},
      {"to itself", 3, 3, nullptr, 0},
      {"a tag the parent lacks", 3, 0, "tag_origin", 0},
      {"second child", 3, 1, nullptr, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(G_EntLinkTo(Ent(c.child), Ent(c.parent), c.tag), c.expected);
    EXPECT_EQ(Ent(c.child)->tagLink != nullptr, c.expected == 1);
  }
  // A refused relink has unlinked the entity first.
  EXPECT_EQ(Ent(2)->tagLink, nullptr);
  EXPECT_EQ(Ent(1)->tagLink, nullptr);
  ASSERT_NE(Ent(0)->tagLink, nullptr);
  EXPECT_EQ(Ent(0)->tagLink->parent, Ent(1));
  EXPECT_EQ(Ent(0)->tagLink->boneIndex, -1);
  // Parent 1 has children 3 then 0; unlinking the later-linked one keeps the other.
  EXPECT_EQ(Ent(1)->firstTagChild, Ent(3));
  EXPECT_EQ(Ent(3)->tagLink->nextSibling, Ent(0));
  G_EntUnlink(Ent(3));
  EXPECT_EQ(Ent(1)->firstTagChild, Ent(0));
  G_EntUnlink(Ent(0));
  EXPECT_EQ(Ent(1)->firstTagChild, nullptr);
}

void ExpectNear(const float *v, float x, float y, float z) {
  EXPECT_NEAR(v[0], x, 1e-3f);
  EXPECT_NEAR(v[1], y, 1e-3f);
  EXPECT_NEAR(v[2], z, 1e-3f);
}

TEST_F(EntityLinkTest, ChildrenFollowTheirParent) {
  gentity_s *parent = Ent(0), *child = Ent(1);
  // Parent at (100, 0, 0) facing yaw 90, child at (110, 0, 0) facing yaw 0: in the parent's frame
  // the child stands 10 units to its right (0, -10, 0), turned by -90 (270).
  Place(parent, 100, 0, 0, 90);
  Place(child, 110, 0, 0, 0);
  ASSERT_EQ(G_EntLinkTo(child, parent, nullptr), 1);
  Place(parent, 0, 0, 50, 0);
  G_SetFixedLink(child, 0);
  ExpectNear(child->r.worldOrigin, 0, -10, 50);
  ExpectNear(child->r.worldAngles, 0, 270, 0);  // angles come back in 0..360

  // With an offset: 10 forward of a parent at (100, 0, 0) facing yaw 90 is (100, 10, 0).
  const float origin[3] = {10, 0, 0}, angles[3] = {0, 45, 0};
  Place(parent, 100, 0, 0, 90);
  ASSERT_EQ(G_EntLinkToWithOffset(child, parent, nullptr, origin, angles), 1);
  const struct {
    int mode;
    float x, y, yaw, pitch;
  } modes[] = {{0, 100, 10, 135, 30}, {1, 100, 10, 135, 30}, {2, 100, 10, 7, 30}};
  for (const auto &m : modes) {
    SCOPED_TRACE(m.mode);
    Place(child, 0, 0, 0, 7);
    child->r.worldAngles[0] = 30;
    G_SetFixedLink(child, m.mode);
    ExpectNear(child->r.worldOrigin, m.x, m.y, 0);
    EXPECT_NEAR(child->r.worldAngles[1], m.yaw, 1e-3f);
    EXPECT_NEAR(child->r.worldAngles[0], m.mode == 0 ? 0 : m.pitch, 1e-3f);
  }

  // The per-frame step also sets both trajectories to interpolate from the new placement.
  G_GeneralLink(child);
  EXPECT_EQ(child->s.lerp.pos.trType, 1);
  ExpectNear(child->s.lerp.pos.trBase, 100, 10, 0);
  ExpectNear(child->s.lerp.apos.trBase, 0, 135, 0);
  // Unlinking leaves it standing there.
  G_EntUnlink(child);
  EXPECT_EQ(child->s.lerp.pos.trType, 0);
  ExpectNear(child->s.lerp.pos.trBase, 100, 10, 0);
  EXPECT_EQ(parent->firstTagChild, nullptr);
}

TEST_F(EntityLinkTest, LinkedClientsTakeTheLinkedMovementTypes) {
  gentity_s *player = &g_entities[0], *parent = Ent(0);
  ASSERT_NE(player->client, nullptr);
  const struct {
    int before, linked;
  } cases[] = {{PM_NORMAL, PM_NORMAL_LINKED}, {PM_DEAD, PM_DEAD_LINKED}, {PM_NORMAL_LINKED + 1, PM_NORMAL_LINKED + 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.before);
    player->client->ps.pm_type = c.before;
    player->r.worldAngles[0] = 20;
    ASSERT_EQ(G_EntLinkTo(player, parent, nullptr), 1);
    EXPECT_EQ(player->client->ps.pm_type, c.linked);
    G_EntUnlink(player);
    EXPECT_EQ(player->client->ps.pm_type, c.before);
    EXPECT_EQ(player->r.worldAngles[0], 0.0f);
  }
}

}  // namespace
