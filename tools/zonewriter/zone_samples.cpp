// Sample records of every asset kind, built at the byte offsets the zone layouts give.
#include "zone_samples.h"

#include <cstring>

namespace {

// Builds small linked sample records in a zone writer's storage and lists them in the zone as
// assets. Builder hands out raw blocks, kept strings and script string numbers, and its Put stores
// a value or a pointer at a byte offset. The functions after it each assemble one kind of record
// and take the records it refers to as arguments, so those must be built first and are shared by
// pointer. ZoneSamples_AddEveryKind runs them in that order, then adds the finished records, with
// referenced records ahead of the ones that use them.
class Builder {
 public:
  explicit Builder(ZoneWriter &zone) : zone_(zone) {}

  uint8_t *Bytes(size_t size) { return static_cast<uint8_t *>(zone_.KeepBytes(size)); }
  const char *Str(const std::string &text) { return zone_.KeepString(text); }
  // The type of v sets how many bytes are written: a plain int literal fills four, so a 16-bit
  // field needs Put<uint16_t>, or its neighbour is overwritten. Pointers go in at their native
  // width, and the records space them four bytes apart, which calls for a 32-bit build. The caller
  // keeps offset + sizeof(T) within the block.
  template <typename T>
  static void Put(void *record, int offset, T v) {
    memcpy(static_cast<uint8_t *>(record) + offset, &v, sizeof(T));
  }
  // A record whose first word is its name.
  uint8_t *Named(size_t size, const std::string &name) {
    uint8_t *r = Bytes(size);
    // Only for records that keep their name at offset 0; Image stores its name at 32 and so starts
    // from Bytes.
    Put(r, 0, Str(name));
    return r;
  }
  uint16_t ScriptString(const std::string &text) { return zone_.AddScriptString(text); }

 private:
  // Borrowed: the writer owns every block handed out, so it must outlive both the builder and the
  // records.
  ZoneWriter &zone_;
};

uint8_t *Image(Builder &b, const std::string &name) {
  constexpr int PIXELS = 8;
  uint8_t *image = b.Bytes(36);
  b.Put(image, 32, b.Str(name));
  // Head and pixels are one block of 16 + 8 = 24 bytes. The length at 12 and the fill loop both
  // use PIXELS, so changing that constant keeps them in step.
  uint8_t *loadDef = b.Bytes(16 + PIXELS);
  b.Put<int32_t>(loadDef, 12, PIXELS);
  for (int i = 0; i < PIXELS; ++i) loadDef[16 + i] = static_cast<uint8_t>(0xA0 + i);
  b.Put(image, 4, loadDef);
  return image;
}

uint8_t *TechniqueSet(Builder &b, const std::string &name) {
  uint8_t *set = b.Named(148, name);
  // One technique: its 8-byte head and its one pass right behind it.
  uint8_t *technique = b.Bytes(8 + 20);
  b.Put(technique, 0, b.Str("technique" + name));
  b.Put<uint16_t>(technique, 6, 1);
  uint8_t *pass = technique + 8;
  b.Put(pass, 0, b.Bytes(100));
  uint8_t *shader = b.Named(16, "shader" + name);
  // The count is in 4-byte words: 2 words go with the 8-byte block here, and 1 word with the
  // 4-byte block of the pixel shader below.
  b.Put<uint16_t>(shader, 12, 2);
  b.Put(shader, 8, b.Bytes(8));
  b.Put(pass, 4, shader);
  uint8_t *pixelShader = b.Named(16, "pixel" + name);
  b.Put<uint16_t>(pixelShader, 12, 1);
  b.Put(pixelShader, 8, b.Bytes(4));
  b.Put(pass, 8, pixelShader);
  // These two ones add up to the two 8-byte entries in args; another entry needs a higher count as
  // well as a larger block.
  pass[12] = 1;
  pass[13] = 1;
  uint8_t *args = b.Bytes(16);
  // The u16 at the start of an entry tells what its second word is: the entry tagged 1 points to
  // 16 bytes of data, while the one tagged 3 holds the plain value 0x1234 in the same place.
  b.Put<uint16_t>(args, 0, 1);
  b.Put(args, 4, b.Bytes(16));
  b.Put<uint16_t>(args, 8, 3);
  b.Put<uint32_t>(args, 12, 0x1234u);
  b.Put(pass, 16, args);
  b.Put(set, 12, technique);
  return set;
}

uint8_t *Material(Builder &b, const std::string &name, uint8_t *techset, uint8_t *image) {
  uint8_t *material = b.Named(80, name);
  b.Put(material, 64, techset);
  uint8_t *textures = b.Bytes(24);
  b.Put(textures, 8, image);
  // Entries are 12 bytes. This byte marks the second one as water, so its pointer at 8 leads to a
  // water record, where the first entry's leads straight to an image.
  textures[12 + 7] = 11;
  uint8_t *water = b.Bytes(68);
  // The two sizes multiply to 2 * 1 = 2 elements, which gives the 16-byte block (8 each) and the
  // 8-byte block (4 each) below.
  b.Put<int32_t>(water, 12, 2);
  b.Put<int32_t>(water, 16, 1);
  b.Put(water, 4, b.Bytes(16));
  b.Put(water, 8, b.Bytes(8));
  b.Put(water, 64, image);
  b.Put(textures, 12 + 8, water);
  // The bytes at 58, 59 and 60 count the arrays at 68, 72 and 76: two 12-byte textures, one
  // 32-byte record and one 8-byte record. Each count must match its block.
  material[58] = 2;
  b.Put(material, 68, textures);
  material[59] = 1;
  b.Put(material, 72, b.Bytes(32));
  material[60] = 1;
  b.Put(material, 76, b.Bytes(8));
  return material;
}

uint8_t *Model(Builder &b, const std::string &name, uint8_t *material, uint8_t *physpreset) {
  uint8_t *model = b.Named(220, name);
  // These counts fix the block sizes below. Two bones need 2 * 2 bytes of names, 2 * 1 at 24 and 2
  // * 32 at 28. The blocks at 12, 16 and 20 cover only bones that are not roots, here 2 - 1 = 1,
  // so they hold 1, 8 and 16 bytes.
  model[4] = 2;  // bones
  model[5] = 1;  // root bones
  model[6] = 1;  // surfaces
  uint8_t *bones = b.Bytes(4);
  b.Put<uint16_t>(bones, 0, b.ScriptString("tag_origin"));
  b.Put<uint16_t>(bones, 2, b.ScriptString("tag_weapon"));
  b.Put(model, 8, bones);
  b.Put(model, 12, b.Bytes(1));
  b.Put(model, 16, b.Bytes(8));
  b.Put(model, 20, b.Bytes(16));
  b.Put(model, 24, b.Bytes(2));
  b.Put(model, 28, b.Bytes(64));
  uint8_t *surface = b.Bytes(56);
  // Three vertices of 32 bytes make the 96 bytes at 28, and the one triangle counted at 4 takes
  // three 16-bit indices, the 6 bytes at 12.
  b.Put<uint16_t>(surface, 2, 3);
  b.Put(surface, 28, b.Bytes(96));
  b.Put<uint16_t>(surface, 4, 1);
  b.Put(surface, 12, b.Bytes(6));
  b.Put<int16_t>(surface, 16, 1);
  b.Put(surface, 24, b.Bytes(2));
  uint8_t *rigid = b.Bytes(12);
  uint8_t *tree = b.Bytes(40);
  // The tree has two counted arrays: one 16-byte record behind 24 and 28, and one 2-byte record
  // behind 32 and 36.
  b.Put<int32_t>(tree, 24, 1);
  b.Put(tree, 28, b.Bytes(16));
  b.Put<int32_t>(tree, 32, 1);
  b.Put(tree, 36, b.Bytes(2));
  b.Put(rigid, 8, tree);
  b.Put<int32_t>(surface, 32, 1);
  b.Put(surface, 36, rigid);
  b.Put(model, 32, surface);
  uint8_t *materials = b.Bytes(4);
  b.Put(materials, 0, material);
  b.Put(model, 36, materials);
  uint8_t *collSurf = b.Bytes(44);
  // One collision triangle is 48 bytes: a plane and two edge rows of four floats each.
  b.Put<int32_t>(collSurf, 4, 1);
  b.Put(collSurf, 0, b.Bytes(48));
  b.Put<int32_t>(model, 156, 1);
  b.Put(model, 152, collSurf);
  b.Put(model, 164, b.Bytes(80));
  b.Put(model, 212, physpreset);
  uint8_t *geoms = b.Bytes(44);
  uint8_t *geom = b.Bytes(68);
  uint8_t *brush = b.Bytes(80);
  uint8_t *planes = b.Bytes(20);
  uint8_t *sides = b.Bytes(12);
  // The side gets a plane block of its own and doesn't point into the brush's planes array, so the
  // two planes are separate data.
  b.Put(sides, 0, b.Bytes(20));
  b.Put<int32_t>(brush, 28, 1);
  b.Put(brush, 32, sides);
  b.Put<int32_t>(brush, 72, 1);
  b.Put(brush, 48, b.Bytes(1));
  b.Put(brush, 76, planes);
  b.Put(geom, 0, brush);
  b.Put<int32_t>(geoms, 0, 1);
  b.Put(geoms, 4, geom);
  b.Put(model, 216, geoms);
  return model;
}

uint8_t *Anim(Builder &b, const std::string &name) {
  uint8_t *anim = b.Named(88, name);
  b.Put<uint16_t>(anim, 14, 300);  // frames: indices are u16
  anim[27] = 1;
  uint8_t *names = b.Bytes(2);
  b.Put<uint16_t>(names, 0, b.ScriptString("j_spine"));
  b.Put(anim, 48, names);
  anim[28] = 1;
  uint8_t *notify = b.Bytes(8);
  b.Put<uint16_t>(notify, 0, b.ScriptString("fire"));
  b.Put(anim, 80, notify);
  uint8_t *part = b.Bytes(8);
  constexpr int TRANS_SIZE = 2;
  // TRANS_SIZE is the number of keys less one, so 2 means 3 keys. The block is a 4-byte head, 28
  // fixed bytes ending in the key pointer, and 3 two-byte frame numbers: 38 bytes. With 256 frames
  // or fewer the frame numbers would be single bytes and this size would be wrong.
  uint8_t *trans = b.Bytes(4 + 28 + (TRANS_SIZE + 1) * 2);
  b.Put<uint16_t>(trans, 0, TRANS_SIZE);
  trans[2] = 1;  // byte vectors
  // Three keys of three one-byte components, 9 bytes, as the byte-vector flag above requires.
  b.Put(trans, 4 + 24, b.Bytes((TRANS_SIZE + 1) * 3));
  uint8_t *quat = b.Bytes(8);
  b.Put(part, 0, trans);
  b.Put(part, 4, quat);
  b.Put(anim, 84, part);
  b.Put<uint16_t>(anim, 4, 2);
  b.Put(anim, 52, b.Bytes(2));
  // Three indices take 6 bytes because the 300 frames make each of them two bytes wide.
  b.Put<int32_t>(anim, 36, 3);
  b.Put(anim, 76, b.Bytes(6));
  return anim;
}

// Makes a list with a single alias of the same name. A non-null loaded sound is linked by pointer;
// with null, the file is given by folder and file name instead, so "weap_fire" becomes
// "sound/weapons" and "weap_fire.wav".
uint8_t *SoundList(Builder &b, const std::string &name, uint8_t *loaded, uint8_t *curve) {
  uint8_t *list = b.Named(12, name);
  uint8_t *alias = b.Named(92, name);
  uint8_t *file = b.Bytes(12);
  // The first byte of the file record says how the words at 4 and 8 are read, so it must be set
  // together with them.
  if (loaded) {
    file[0] = 1;
    b.Put(file, 4, loaded);
  } else {
    file[0] = 2;
    b.Put(file, 4, b.Str("sound/weapons"));
    b.Put(file, 8, b.Str(name + ".wav"));
  }
  b.Put(alias, 16, file);
  b.Put(alias, 72, curve);
  uint8_t *speakers = b.Bytes(408);
  b.Put(speakers, 4, b.Str("speakers"));
  b.Put(alias, 88, speakers);
  b.Put<int32_t>(list, 8, 1);
  b.Put(list, 4, alias);
  return list;
}

uint8_t *Effect(Builder &b, const std::string &name, const std::string &named, uint8_t *model, uint8_t *material) {
  uint8_t *fx = b.Named(32, name);
  // Three counts of one each add up to the three 252-byte elements, which start at 0, 252 and 504
  // in one block.
  b.Put<int32_t>(fx, 16, 1);
  b.Put<int32_t>(fx, 20, 1);
  b.Put<int32_t>(fx, 24, 1);
  uint8_t *elems = b.Bytes(3 * 252);
  // A model element with its one visual in place, samples, a named effect and a trail.
  uint8_t *e = elems;
  e[176] = 5;
  e[177] = 1;
  // With a visual count of 1 the word at 188 is the visual itself. The next element has 3, so
  // there the same word points to an array of three pointers.
  b.Put(e, 188, model);
  b.Put(e, 180, b.Bytes(96));
  b.Put(e, 184, b.Bytes(48));
  // The other effect is referred to by its name, not by a pointer to its record.
  b.Put(e, 216, b.Str(named));
  uint8_t *trail = b.Bytes(28);
  b.Put<int32_t>(trail, 12, 1);
  b.Put(trail, 16, b.Bytes(20));
  b.Put<int32_t>(trail, 20, 1);
  b.Put(trail, 24, b.Bytes(2));
  b.Put(e, 244, trail);
  // A material element with three visuals.
  e = elems + 252;
  e[177] = 3;
  uint8_t *visuals = b.Bytes(12);
  for (int i = 0; i < 3; ++i) b.Put(visuals, 4 * i, material);
  b.Put(e, 188, visuals);
  // A decal element with its mark visuals.
  e = elems + 504;
  e[176] = 9;
  e[177] = 1;
  // One mark visual is a pair of materials, so a count of 1 still needs two pointers, and 188
  // points to the pair even for a single visual.
  uint8_t *marks = b.Bytes(8);
  b.Put(marks, 0, material);
  b.Put(marks, 4, material);
  b.Put(e, 188, marks);
  b.Put(fx, 28, elems);
  return fx;
}

uint8_t *Weapon(Builder &b, const std::string &name, uint8_t *model, uint8_t *material, uint8_t *effect,
                uint8_t *sound, uint8_t *missingSound) {
  uint8_t *weapon = b.Named(2168, name);
  b.Put(weapon, 4, b.Str("AK"));
  b.Put(weapon, 12, model);
  b.Put(weapon, 80 + 4, b.Str("viewmodel_idle"));
  b.Put<uint16_t>(weapon, 216, b.ScriptString("tag_clip"));
  b.Put<uint16_t>(weapon, 232, b.ScriptString("reload"));
  b.Put<uint16_t>(weapon, 264, b.ScriptString("weap_reload"));
  b.Put(weapon, 332, effect);
  // Sound pointers start at 340, four bytes apart, so slot 7 is at 368. The missing sound, if
  // there is one, takes slot 0 of the same run.
  b.Put(weapon, 340 + 7 * 4, sound);  // fireSound
  if (missingSound) b.Put(weapon, 340, missingSound);
  // Room for 29 pointers, of which only the first is set.
  uint8_t *bounce = b.Bytes(29 * 4);
  b.Put(bounce, 0, sound);
  b.Put(weapon, 520, bounce);
  b.Put(weapon, 540, material);
  b.Put(weapon, 700, model);
  b.Put(weapon, 1900, b.Str("graph"));
  // Two points of 8 bytes each fill the 16-byte blocks at 1908 and 1916.
  b.Put<int32_t>(weapon, 1924, 2);
  b.Put(weapon, 1908, b.Bytes(16));
  b.Put(weapon, 1916, b.Bytes(16));
  b.Put(weapon, 1912, b.Bytes(1));  // count 0: nothing follows
  b.Put(weapon, 2036, b.Str("script"));
  return weapon;
}

uint8_t *Menu(Builder &b, const std::string &name, uint8_t *material, uint8_t *sound) {
  uint8_t *menu = b.Named(284, name);
  b.Put(menu, 152, material);
  uint8_t *handler = b.Bytes(12);
  uint8_t *next = b.Bytes(12);
  b.Put(handler, 4, b.Str("open"));
  b.Put(next, 4, b.Str("close"));
  // Handlers form a chain through the pointer at 8: "open" leads to "close", which gets no
  // successor.
  b.Put(handler, 8, next);
  b.Put(menu, 208, handler);
  uint8_t *entries = b.Bytes(8);
  uint8_t *op = b.Bytes(12);
  uint8_t *operand = b.Bytes(12);
  b.Put<int32_t>(operand, 0, 1);
  b.Put<int32_t>(operand, 4, 2);
  b.Put(operand, 8, b.Str("dvar"));
  b.Put(entries, 0, op);
  b.Put(entries, 4, operand);
  b.Put<int32_t>(menu, 212, 2);
  b.Put(menu, 216, entries);
  uint8_t *list = b.Named(372, "list" + name);
  // The item type at 180 decides what the pointer at 300 leads to: 340 bytes of list box data for
  // 6, and 392 bytes of choices for 12.
  b.Put<int32_t>(list, 180, 6);
  b.Put(list, 288, sound);
  uint8_t *listBox = b.Bytes(340);
  b.Put(listBox, 288, b.Str("rows"));
  b.Put(listBox, 336, material);
  b.Put(list, 300, listBox);
  uint8_t *multi = b.Named(372, "multi" + name);
  b.Put<int32_t>(multi, 180, 12);
  uint8_t *choices = b.Bytes(392);
  b.Put(choices, 0, b.Str("On"));
  // The choice texts start at 0 and their values at 128, in the same order, so "On" pairs with
  // "1".
  b.Put(choices, 128, b.Str("1"));
  b.Put(multi, 300, choices);
  uint8_t *items = b.Bytes(12);
  b.Put(items, 0, list);
  b.Put(items, 8, multi);
  // Three slots are counted, but only offsets 0 and 8 are filled: the middle slot gets no item.
  b.Put<int32_t>(menu, 164, 3);
  b.Put(menu, 280, items);
  return menu;
}

uint8_t *World(Builder &b, const std::string &name, uint8_t *image, uint8_t *lightdef, uint8_t *material,
               uint8_t *model) {
  uint8_t *world = b.Named(732, name);
  b.Put(world, 4, b.Str("base" + name));
  b.Put<int32_t>(world, 16, 3);
  b.Put(world, 20, b.Bytes(6));
  b.Put(world, 40, image);
  uint8_t *sun = b.Bytes(64);
  b.Put(sun, 60, lightdef);
  b.Put(world, 200, sun);
  uint8_t *probe = b.Bytes(16);
  b.Put(probe, 12, image);
  b.Put<int32_t>(world, 228, 1);
  b.Put(world, 232, probe);
  b.Put(world, 236, b.Bytes(1));  // run time: nothing in the file
  b.Put<int32_t>(world, 8, 1);
  b.Put(world, 244, b.Bytes(20));
  b.Put<int32_t>(world, 12, 1);
  b.Put(world, 248, b.Bytes(2));
  uint8_t *cell = b.Bytes(56);
  uint8_t *aabb = b.Bytes(44);
  b.Put<uint16_t>(aabb, 34, 1);
  b.Put(aabb, 36, b.Bytes(2));
  b.Put<int32_t>(cell, 24, 1);
  b.Put(cell, 28, aabb);
  uint8_t *portal = b.Bytes(68);
  b.Put(portal, 32, cell);  // the cell the array brought: a reference
  // Two portal vertices of three floats each, 24 bytes.
  portal[40] = 2;
  b.Put(portal, 36, b.Bytes(24));
  b.Put<int32_t>(cell, 32, 1);
  b.Put(cell, 36, portal);
  cell[48] = 2;
  b.Put(cell, 52, b.Bytes(2));
  b.Put<int32_t>(world, 240, 1);
  b.Put(world, 260, cell);
  uint8_t *lightmaps = b.Bytes(8);
  b.Put(lightmaps, 0, image);
  b.Put(lightmaps, 4, image);
  b.Put<int32_t>(world, 264, 1);
  b.Put(world, 268, lightmaps);
  // The 1 stored at 292 picks the second u16 of the triples at 280 and 286, which hold 2 and 4.
  // That spans 4 - 2 + 1 = 3 rows of two bytes, the 6 bytes at 300. Changing one of these three
  // values changes the size needed there.
  b.Put<uint16_t>(world, 272 + 8 + 2, 2);
  b.Put<uint16_t>(world, 272 + 14 + 2, 4);
  b.Put<int32_t>(world, 272 + 20, 1);
  b.Put(world, 300, b.Bytes(6));
  b.Put<int32_t>(world, 304, 2);
  b.Put(world, 308, b.Bytes(2));
  b.Put<int32_t>(world, 312, 1);
  b.Put(world, 316, b.Bytes(4));
  b.Put<int32_t>(world, 320, 1);
  b.Put(world, 324, b.Bytes(168));
  b.Put<int32_t>(world, 336, 1);
  b.Put(world, 340, b.Bytes(56));
  uint8_t *memory = b.Bytes(8);
  b.Put(memory, 0, material);
  b.Put<int32_t>(world, 372, 1);
  b.Put(world, 376, memory);
  // Two vertices of 44 bytes each.
  b.Put<int32_t>(world, 48, 2);
  b.Put(world, 52, b.Bytes(88));
  b.Put<uint32_t>(world, 56, 0x1234u);  // vertex buffers are the renderer's: cleared on load
  b.Put<int32_t>(world, 60, 3);
  b.Put(world, 64, b.Bytes(3));
  b.Put<uint32_t>(world, 68, 0x5678u);
  b.Put(world, 384, material);
  b.Put(world, 388, material);
  b.Put(world, 540, image);
  b.Put<int32_t>(world, 220, 1);  // one more than at 216: no layer bytes
  uint8_t *shadow = b.Bytes(12);
  b.Put<uint16_t>(shadow, 0, 1);
  b.Put(shadow, 4, b.Bytes(2));
  b.Put(world, 572, shadow);
  uint8_t *region = b.Bytes(8);
  uint8_t *hull = b.Bytes(80);
  b.Put<int32_t>(hull, 72, 1);
  b.Put(hull, 76, b.Bytes(20));
  b.Put<int32_t>(region, 0, 1);
  b.Put(region, 4, hull);
  b.Put(world, 576, region);
  b.Put<int32_t>(world, 580, 1);
  b.Put<int32_t>(world, 584, 1);
  b.Put(world, 652, b.Bytes(2));
  b.Put(world, 656, b.Bytes(28));
  uint8_t *surface = b.Bytes(48);
  b.Put(surface, 16, material);
  // The count sits far from its array at 660, and the two must be changed together.
  b.Put<int32_t>(world, 24, 1);
  b.Put(world, 660, surface);
  uint8_t *inst = b.Bytes(76);
  b.Put(inst, 56, model);
  b.Put(world, 668, inst);
  return world;
}

}  // namespace

ZoneSampleNames ZoneSamples_AddEveryKind(ZoneWriter &zone, const std::string &tag, bool withDefaultSound) {
  Builder b(zone);
  ZoneSampleNames n;
  n.image = "img" + tag;
  n.techset = "techset" + tag;
  n.material = "mat" + tag;
  n.font = "fonts/font" + tag;
  n.lightdef = "light" + tag;
  n.physpreset = "phys" + tag;
  n.model = "model" + tag;
  n.anim = "anim" + tag;
  n.soundCurve = "curve" + tag;
  n.loadedSound = "loaded" + tag + ".wav";
  n.sound = "weap_fire" + tag;
  n.effect = "fx/effect" + tag;
  n.namedEffect = "fx/named" + tag;
  n.impact = "impact" + tag;
  n.weapon = "ak" + tag + "_mp";
  n.menu = "menu" + tag;
  n.menuList = "ui/menus" + tag + ".txt";
  n.world = "maps/mp/mp_world" + tag + ".d3dbsp";

  uint8_t *image = Image(b, n.image);
  uint8_t *techset = TechniqueSet(b, n.techset);
  uint8_t *material = Material(b, n.material, techset, image);
  uint8_t *font = b.Named(24, n.font);
  b.Put(font, 12, material);
  b.Put(font, 16, material);
  // Two glyphs of 24 bytes each fill the 48 bytes at 20.
  b.Put<int32_t>(font, 8, 2);
  b.Put(font, 20, b.Bytes(48));
  uint8_t *lightdef = b.Named(16, n.lightdef);
  b.Put(lightdef, 4, image);
  uint8_t *phys = b.Named(44, n.physpreset);
  b.Put(phys, 28, b.Str("phys_sound"));
  uint8_t *model = Model(b, n.model, material, phys);
  uint8_t *curve = b.Named(72, n.soundCurve);
  uint8_t *loaded = b.Named(44, n.loadedSound);
  b.Put<int32_t>(loaded, 4 + 8, 10);
  b.Put(loaded, 4 + 36, b.Bytes(10));
  uint8_t *sound = SoundList(b, n.sound, nullptr, curve);
  uint8_t *named = b.Named(32, n.namedEffect);
  uint8_t *effect = Effect(b, n.effect, n.namedEffect, model, material);
  uint8_t *impact = b.Named(8, n.impact);
  uint8_t *entries = b.Bytes(1584);
  b.Put(entries, 0, effect);
  b.Put(impact, 4, entries);
  // A bare named record that is never added as an asset itself; the zone reaches it only through
  // the weapon's sound slot.
  uint8_t *missing = withDefaultSound ? b.Named(12, "missing_snd" + tag) : nullptr;
  uint8_t *weapon = Weapon(b, n.weapon, model, material, effect, sound, missing);
  uint8_t *menu = Menu(b, n.menu, material, sound);
  uint8_t *menuList = b.Named(12, n.menuList);
  uint8_t *menus = b.Bytes(4);
  b.Put(menus, 0, menu);
  b.Put<int32_t>(menuList, 4, 1);
  b.Put(menuList, 8, menus);
  uint8_t *world = World(b, n.world, image, lightdef, material, model);

  zone.AddAsset(ASSET_TYPE_IMAGE, image);
  zone.AddAsset(ASSET_TYPE_TECHNIQUE_SET, techset);
  zone.AddAsset(ASSET_TYPE_MATERIAL, material);
  zone.AddAsset(ASSET_TYPE_FONT, font);
  zone.AddAsset(ASSET_TYPE_LIGHT_DEF, lightdef);
  zone.AddAsset(ASSET_TYPE_PHYSPRESET, phys);
  zone.AddAsset(ASSET_TYPE_XMODEL, model);
  // Built in place, since no other record points to the animation.
  zone.AddAsset(ASSET_TYPE_XANIMPARTS, Anim(b, n.anim));
  zone.AddAsset(ASSET_TYPE_SOUND_CURVE, curve);
  zone.AddAsset(ASSET_TYPE_LOADED_SOUND, loaded);
  // The default keeps the name "null" whatever the tag is. It is the one sound here that uses the
  // loaded data, so without it SoundList's loaded branch doesn't run. It goes in ahead of the
  // weapon that names the missing sound.
  if (withDefaultSound) zone.AddAsset(ASSET_TYPE_SOUND, SoundList(b, "null", loaded, curve));
  zone.AddAsset(ASSET_TYPE_SOUND, sound);
  zone.AddAsset(ASSET_TYPE_FX, named);
  zone.AddAsset(ASSET_TYPE_FX, effect);
  zone.AddAsset(ASSET_TYPE_IMPACT_FX, impact);
  zone.AddAsset(ASSET_TYPE_WEAPON, weapon);
  zone.AddAsset(ASSET_TYPE_MENU, menu);
  zone.AddAsset(ASSET_TYPE_MENULIST, menuList);
  zone.AddAsset(ASSET_TYPE_GFXWORLD, world);
  return n;
}
