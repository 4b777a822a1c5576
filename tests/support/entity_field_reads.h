// Checks a script field read on every entity object against the two maps it must agree with: an
// object's own variable of the name first, else the class's field map searched by the field's
// text (not by the canonical id the read uses) and the game's reader. Shared by the game's and the
// game world's tests, which each hold entity objects of the kinds they make.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/scr_compile_pub.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable.h"
#include "script/scr_variable_local.h"
#include "script/scr_variable_pool.h"

namespace entity_field_reads {

// The texts of the native fields of a class (the string keys of its field map).
inline std::vector<std::string> NativeNames(unsigned int classnum) {
  std::vector<std::string> names;
  const unsigned int map = gScrClassMap[classnum].id;
  if (!map) return names;
  for (unsigned int child = FindFirstSibling(map); child; child = FindNextSibling(child)) {
    const unsigned int name = GetVariableName(child);
    if (name < SCR_OBJECT_NAME_BASE) names.emplace_back(SL_ConvertToString(name));
  }
  return names;
}

// The read as the object's variables and the field map give it, with a reference.
inline VariableValue ExpectedRead(unsigned int entId, unsigned int classnum, unsigned int canonical,
                                  const char *text) {
  if (const unsigned int child = FindVariable(entId, canonical)) return Scr_EvalVariable(child);
  const int offset = Scr_GetOffset(classnum, text);
  if (offset < 0) return Var_Undefined();
  return GetEntityFieldValue(classnum, Scr_GetEntityIdRef(entId).entnum, offset);
}

inline std::string Describe(const VariableValue &v) {
  switch (v.type) {
    case VAR_STRING: return std::string("string ") + SL_ConvertToString(v.u.stringValue);
    case VAR_VECTOR: {
      const float *f = v.u.vectorValue;
      return "vector " + std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]);
    }
    case VAR_FLOAT: return "float " + std::to_string(v.u.floatValue);
    case VAR_INTEGER: return "int " + std::to_string(v.u.intValue);
    case VAR_POINTER: return "object " + std::to_string(v.u.pointerValue);
    default: return std::string(var_typename[v.type]);
  }
}

// A name as the running load's scripts name it: its canonical id, 0 when none does. The texts of
// names that only scripts use are released at the load's end: look those up while it is open.
inline unsigned int CanonicalName(const char *text) {
  const int str = SL_FindString(text);
  return str ? gScrCompilePub.canonicalStrings[str] : 0;
}

struct Name {
  std::string text;
  unsigned int canonical;
};

// For every entity object of classes 0 (entities) and 1 (HUD elements) and every name (the
// classes' native fields and the script names given): the read gives what the maps give. Returns
// the number of reads compared.
inline int ExpectReadsAgree(const std::vector<Name> &scriptNames, const std::string &context) {
  std::vector<Name> names = scriptNames;
  for (unsigned int classnum = 0; classnum < 2; ++classnum) {
    for (const std::string &n : NativeNames(classnum)) names.push_back({n, CanonicalName(n.c_str())});
  }
  int compared = 0;
  for (unsigned int classnum = 0; classnum < 2; ++classnum) {
    if (!gScrClassMap[classnum].entArrayId) continue;
    for (int entnum = 0; entnum < 1024; ++entnum) {
      const unsigned int entId = FindEntityId(entnum, classnum);
      if (!entId) continue;
      for (const Name &name : names) {
        EXPECT_NE(name.canonical, 0u) << name.text;
        VariableValue got = Scr_FindVariableField(entId, name.canonical);
        VariableValue want = ExpectedRead(entId, classnum, name.canonical, name.text.c_str());
        EXPECT_EQ(Describe(got), Describe(want))
            << context << ": class " << classnum << " entity " << entnum << " field " << name.text;
        RemoveRefToValue(got.type, got.u);
        RemoveRefToValue(want.type, want.u);
        ++compared;
      }
    }
  }
  return compared;
}

}  // namespace entity_field_reads
