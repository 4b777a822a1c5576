// Casts and operators of script values, in place on interpreter stack slots: the left slot gets
// the result and both operands' references are consumed on every path, errors included (a
// failing slot is released and left undefined before the error is raised).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/arshared.h"
#include "script/scr_memorytree.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable_local.h"

namespace {

// The test is a strict "less than" on the absolute difference, made in double, and serves single
// floats: 1.0 == 1.0000005 gives 1. Vector components and the < and > operators compare exactly,
// so two floats can be both "equal" and "less".
constexpr double kFloatEqualityEpsilon = 1e-6;
constexpr int kMessageSize = 1024;  // what the pending error message holds

// This setter and the three like it overwrite the slot without releasing what it held. The caller
// must first have released the old reference, moved it elsewhere, or know that the old value was a
// plain number.
void SetInt(VariableValue *value, int n) {
  value->type = VAR_INTEGER;
  value->u.intValue = n;
}

void SetFloat(VariableValue *value, float f) {
  value->type = VAR_FLOAT;
  value->u.floatValue = f;
}

void SetNewVector(VariableValue *value, const float *v) {
  value->type = VAR_VECTOR;
  value->u.vectorValue = Scr_AllocVector(v);
}

void SetString(VariableValue *value, int id) {
  value->type = VAR_STRING;
  value->u.stringValue = static_cast<unsigned int>(id);
}

// A number as a vector of three equal components.
void ScalarToVector(VariableValue *value) {
  // Whatever is not an integer is read as a float, so callers check with IsNumber first. The
  // number is copied out before SetNewVector overwrites the slot it sits in. Example: the int 2
  // becomes (2, 2, 2).
  float f = value->type == VAR_INTEGER ? static_cast<float>(value->u.intValue) : value->u.floatValue;
  const float v[3] = {f, f, f};
  SetNewVector(value, v);
}

bool IsNumber(int type) { return type == VAR_FLOAT || type == VAR_INTEGER; }

// Turns a number or vector into its text; false for other types.
bool NumberToString(VariableValue *value) {
  switch (value->type) {
    case VAR_FLOAT:
      SetString(value, SL_GetStringForFloat(value->u.floatValue));
      return true;
    case VAR_INTEGER:
      SetString(value, SL_GetStringForInt(value->u.intValue));
      return true;
    case VAR_VECTOR: {
      const float *v = value->u.vectorValue;
      // The text is made while the slot still holds its reference, because v points into the
      // vector's own storage and dropping the reference first could free it.
      int id = SL_GetStringForVector(v);
      RemoveRefToVector(v);
      SetString(value, id);
      return true;
    }
    default:
      // The slot is left untouched here, so the caller can still try another cast or name the type
      // in its error.
      return false;
  }
}

// A float meeting an int: the int becomes a float. False for other pairs.
bool CastIntToFloat(VariableValue *value1, VariableValue *value2) {
  // Integers beyond 24 bits are rounded by this step: 16777217 becomes 16777216.0, and then
  // compares equal to that float.
  if (value1->type == VAR_FLOAT && value2->type == VAR_INTEGER) {
    SetFloat(value2, static_cast<float>(value2->u.intValue));
    return true;
  }
  if (value1->type == VAR_INTEGER && value2->type == VAR_FLOAT) {
    SetFloat(value1, static_cast<float>(value1->u.intValue));
    return true;
  }
  return false;
}

// Both calls return false after an error that returned (returnOnError): both slots are then
// undefined and the operator must stop.
bool CastWeakerPair(VariableValue *value1, VariableValue *value2) {
  // Equal types pass whatever they are, two undefined values or two objects included. Success
  // therefore means "same type", not "usable by the operator", and the callers still need a
  // default case that rejects the rest.
  if (value1->type == value2->type || CastIntToFloat(value1, value2)) return true;
  // A number beside a vector is spread over three components, so (1, 2, 3) * 2 is worked out as
  // (1, 2, 3) * (2, 2, 2) and gives (2, 4, 6).
  if (value1->type == VAR_VECTOR && IsNumber(value2->type)) {
    ScalarToVector(value2);
    return true;
  }
  if (value2->type == VAR_VECTOR && IsNumber(value1->type)) {
    ScalarToVector(value1);
    return true;
  }
  Scr_UnmatchingTypesError(value1, value2);
  return false;
}

// The cast used by +. A string on either side turns a number or vector on the other into text, so
// "a" + 1 gives "a1". Unlike CastWeakerPair it doesn't spread a number over a vector: (1, 2, 3) -
// 1 works, while (1, 2, 3) + 1 is a type error.
bool CastWeakerStringPair(VariableValue *value1, VariableValue *value2) {
  if (value1->type == value2->type) return true;
  if (value1->type == VAR_STRING && NumberToString(value2)) return true;
  if (value2->type == VAR_STRING && NumberToString(value1)) return true;
  if (CastIntToFloat(value1, value2)) return true;
  Scr_UnmatchingTypesError(value1, value2);
  return false;
}

// No cast is tried here: 1.0 | 2 is a type error even though the float holds a whole number. On
// false both slots have already been released, so the operator must not touch their values.
bool BothInts(VariableValue *value1, VariableValue *value2) {
  if (value1->type == VAR_INTEGER && value2->type == VAR_INTEGER) return true;
  Scr_UnmatchingTypesError(value1, value2);
  return false;
}

// Integer arithmetic wraps in 32 bits. The operations are types of their own, so that each
// operator's arithmetic is made with its operation inline rather than called through a pointer
// for every component.
struct WrapAdd {
  // The sum is made in unsigned arithmetic because signed overflow is undefined in C++. 2147483647
  // + 1 gives -2147483648.
  int operator()(int a, int b) const {
    return static_cast<int>(static_cast<unsigned int>(a) + static_cast<unsigned int>(b));
  }
};
struct WrapSub {
  int operator()(int a, int b) const {
    return static_cast<int>(static_cast<unsigned int>(a) - static_cast<unsigned int>(b));
  }
};
struct WrapMul {
  // The product keeps its low 32 bits: 65536 * 65536 gives 0.
  int operator()(int a, int b) const {
    return static_cast<int>(static_cast<unsigned int>(a) * static_cast<unsigned int>(b));
  }
};

template <typename Op>
void VectorOp(VariableValue *value1, VariableValue *value2, Op op) {
  // Both slots must already hold vectors. The storage they point to may be freed or overwritten
  // further down, so it is read before either reference is touched.
  const float *a = value1->u.vectorValue;
  const float *b = value2->u.vectorValue;
  // The three results go to a local array first, since the storage chosen below may be one of the
  // operands.
  const float v[3] = {op(a[0], b[0]), op(a[1], b[1]), op(a[2], b[2])};
  // An operand whose only reference is the one consumed here (a vector just made: a field's, an
  // earlier sum's) takes the result, sparing a free and a new vector.
  // The general steps keep the plain form, which the tests hold this one to.
  const bool reuse = a != b && !scrVmGeneralSteps;
  // With the same vector in both slots (a == b) there is no reuse, as releasing one slot would act
  // on the very storage that is to take the result. Otherwise the left operand is tried first,
  // then the right.
  float *into = reuse ? Scr_VectorToOverwrite(a) : nullptr;
  // This tracks the operand whose storage is not reused, and so the one that still has to be
  // released.
  VariableValue *other = value2;
  if (!into) {
    into = reuse ? Scr_VectorToOverwrite(b) : nullptr;
    other = value1;
  }
  if (into) {
    Var_Release(other);
    into[0] = v[0];
    into[1] = v[1];
    into[2] = v[2];
    value1->type = VAR_VECTOR;
    // The reference of the reused operand moves to value1. When that operand was value2, its slot
    // is then cleared without a release, because releasing it would drop the reference value1 now
    // relies on.
    value1->u.vectorValue = into;
    *value2 = Var_Undefined();
    return;
  }
  // The result sits in the local v, so both operands can go before the new vector is made.
  Var_Release(value1);
  Var_Release(value2);
  SetNewVector(value1, v);
}

// + - * once both operands have their common type: vectors component-wise, floats, ints.
template <typename FloatOp, typename IntOp>
void EvalArithmetic(VariableValue *value1, VariableValue *value2, FloatOp floatOp, IntOp intOp) {
  switch (value1->type) {
    case VAR_VECTOR:
      VectorOp(value1, value2, floatOp);
      return;
    case VAR_FLOAT:
      // Floats and ints hold no references, so value2 is left as it is and needs no release.
      value1->u.floatValue = floatOp(value1->u.floatValue, value2->u.floatValue);
      return;
    case VAR_INTEGER:
      value1->u.intValue = intOp(value1->u.intValue, value2->u.intValue);
      return;
    // Pairs of one type without arithmetic end here, such as two undefined values, two objects, or
    // "a" - "b", which pass CastWeakerPair because their types match.
    default:
      Scr_UnmatchingTypesError(value1, value2);
      return;
  }
}

struct Add {
  float operator()(float a, float b) const { return a + b; }
};
struct Sub {
  float operator()(float a, float b) const { return a - b; }
};
struct Mul {
  float operator()(float a, float b) const { return a * b; }
};

// < and >: the int result, or false after an error.
bool Compare(VariableValue *value1, VariableValue *value2, bool less) {
  if (!CastWeakerPair(value1, value2)) return false;
  if (value1->type == VAR_FLOAT) {
    float a = value1->u.floatValue;
    float b = value2->u.floatValue;
    SetInt(value1, less ? a < b : a > b);
    return true;
  }
  if (value1->type == VAR_INTEGER) {
    int a = value1->u.intValue;
    int b = value2->u.intValue;
    SetInt(value1, less ? a < b : a > b);
    return true;
  }
  // Matching types that have no order, such as two strings or two vectors. The message names the
  // types after the cast, so 1 < (0, 0, 0) is reported as a pair of vectors.
  Scr_UnmatchingTypesError(value1, value2);
  return false;
}

}  // namespace

// ---- Casts ----

void Scr_CastWeakerPair(VariableValue *value1, VariableValue *value2) { CastWeakerPair(value1, value2); }

// The success flag is dropped here. After an error that returned, a caller can tell only from the
// slots, which are then undefined.
void Scr_CastWeakerStringPair(VariableValue *value1, VariableValue *value2) { CastWeakerStringPair(value1, value2); }

void Scr_UnmatchingTypesError(VariableValue *value1, VariableValue *value2) {
  char message[kMessageSize];
  // An error message that is already pending wins over the type mismatch: it is raised unchanged,
  // and the slots are released without being turned into text.
  const char *error = gScrVarPub.pendingError;
  if (!error) {
    // The types are saved first because the debug casts below change both slots to strings, which
    // would lose the names the message has to report.
    int type1 = value1->type;
    int type2 = value2->type;
    Scr_CastDebugString(value1);
    Scr_CastDebugString(value2);
    snprintf(message, sizeof(message), "pair '%s' and '%s' has unmatching types '%s' and '%s'",
             SL_ConvertToString(static_cast<int>(value1->u.stringValue)),
             SL_ConvertToString(static_cast<int>(value2->u.stringValue)), var_typename[type1], var_typename[type2]);
    // The text is complete before the releases below, which may free the strings it was made from.
    // The buffer is local and stays valid through the Scr_Error call.
    error = message;
  }
  Var_Release(value1);
  Var_Release(value2);
  Scr_Error(error);
}

// Unlike the other casts, a failure here records the message and returns false without raising it,
// so acting on it is left to the caller. A VAR_ISTRING value counts as a failure too.
bool Scr_CastString(VariableValue *value) {
  if (value->type == VAR_STRING) return true;
  if (NumberToString(value)) return true;
  Scr_SetErrorMessage(va("cannot cast %s to string", var_typename[value->type]));
  Var_Release(value);
  return false;
}

void Scr_CastDebugString(VariableValue *value) {
  switch (value->type) {
    case VAR_POINTER: {
      unsigned int id = value->u.pointerValue;
      // The type name is looked up before the reference is dropped, since that may free the object
      // whose type is being asked for.
      int name = SL_GetString_(var_typename[Scr_GetObjectType(id)], 0, MT_TYPE_SCRIPT_STRING);
      RemoveRefToObject(id);
      SetString(value, name);
      return;
    }
    case VAR_STRING:
      return;
    case VAR_ISTRING:
      // Changing the type is enough: the slot keeps the same string id and the reference that goes
      // with it.
      value->type = VAR_STRING;
      return;
    case VAR_FLOAT:
    case VAR_INTEGER:
    case VAR_VECTOR:
      NumberToString(value);
      return;
    default:
      // Animations too: the animation trees that would name them are not loaded by this engine.
      SetString(value, SL_GetString_(var_typename[value->type], 0, MT_TYPE_SCRIPT_STRING));
      return;
  }
}

// Leaves exactly 0 or 1 in the slot, so -5 becomes 1. Strings, vectors, objects and undefined are
// errors rather than true or false.
void Scr_CastBool(VariableValue *value) {
  if (value->type == VAR_INTEGER) {
    value->u.intValue = value->u.intValue != 0;
    return;
  }
  if (value->type == VAR_FLOAT) {
    // A NaN is not equal to 0, so it counts as true.
    SetInt(value, !(value->u.floatValue == 0.0f));
    return;
  }
  // The name is taken before the release, which leaves the slot undefined and would make the
  // message report the wrong type.
  const char *typeName = var_typename[value->type];
  Var_Release(value);
  Scr_Error(va("cannot cast %s to bool", typeName));
}

// Takes three consecutive slots starting at value and leaves the vector in value[0]. On success
// the other two still hold plain numbers, which have no references, so they can be dropped without
// a release.
void Scr_CastVector(VariableValue *value) {
  float v[3];
  for (int i = 0; i < 3; ++i) {
    // For (1, 2, 3) the slots hold value[0] = 3, value[1] = 2 and value[2] = 1, and v comes out as
    // {1, 2, 3}.
    VariableValue *slot = &value[2 - i];  // the topmost slot holds the first component
    if (slot->type == VAR_INTEGER) {
      v[i] = static_cast<float>(slot->u.intValue);
    } else if (slot->type == VAR_FLOAT) {
      v[i] = slot->u.floatValue;
    } else {
      const char *typeName = var_typename[slot->type];
      // A bad first component (i = 0) reports argument 3 and a bad last one reports 1, the slot's
      // index plus one.
      gScrVarPub.errorArgument = 3 - i;
      // All three are released, not just the bad one: slots not yet looked at may hold references
      // as well.
      Var_Release(&value[0]);
      Var_Release(&value[1]);
      Var_Release(&value[2]);
      Scr_Error(va("type %s is not a float", typeName));
      return;
    }
  }
  SetNewVector(&value[0], v);
}

// ---- Unary operators ----

void Scr_EvalBoolNot(VariableValue *value) {
  Scr_CastBool(value);
  // The slot is undefined after a cast error that returned, and must then stay so. Otherwise it
  // holds 0 or 1, and ! flips it.
  if (value->type == VAR_INTEGER) value->u.intValue = !value->u.intValue;
}

// Flips all 32 bits of an integer, so ~5 gives -6 and ~0 gives -1. Floats are not cast but
// rejected.
void Scr_EvalBoolComplement(VariableValue *value) {
  if (value->type == VAR_INTEGER) {
    value->u.intValue = ~value->u.intValue;
    return;
  }
  const char *typeName = var_typename[value->type];
  Var_Release(value);
  Scr_Error(va("~ cannot be applied to \"%s\"", typeName));
}

void Scr_EvalSizeValue(VariableValue *value) {
  if (value->type == VAR_POINTER) {
    unsigned int id = value->u.pointerValue;
    // The size is read before the reference is dropped, which may free the array. An object that
    // is not an array counts as size 1.
    int size = Scr_GetObjectType(id) == VAR_ARRAY ? static_cast<int>(GetArraySize(id)) : 1;
    RemoveRefToObject(id);
    SetInt(value, size);
    return;
  }
  if (value->type == VAR_STRING) {
    int len = SL_GetStringLen(static_cast<int>(value->u.stringValue));
    SL_RemoveRefToString(static_cast<int>(value->u.stringValue));
    SetInt(value, len);
    return;
  }
  const char *typeName = var_typename[value->type];
  Var_Release(value);
  Scr_Error(va("size cannot be applied to %s", typeName));
}

// ---- Binary operators ----

void Scr_EvalOr(VariableValue *value1, VariableValue *value2) {
  if (BothInts(value1, value2)) value1->u.intValue |= value2->u.intValue;
}

void Scr_EvalExOr(VariableValue *value1, VariableValue *value2) {
  if (BothInts(value1, value2)) value1->u.intValue ^= value2->u.intValue;
}

void Scr_EvalAnd(VariableValue *value1, VariableValue *value2) {
  if (BothInts(value1, value2)) value1->u.intValue &= value2->u.intValue;
}

void Scr_EvalShiftLeft(VariableValue *value1, VariableValue *value2) {
  if (!BothInts(value1, value2)) return;
  // The count is taken modulo 32, so 1 << 33 gives 2 and a count of -1 shifts by 31. Going through
  // unsigned keeps shifts of negative values defined.
  value1->u.intValue = static_cast<int>(static_cast<unsigned int>(value1->u.intValue) << (value2->u.intValue & 31));
}

void Scr_EvalShiftRight(VariableValue *value1, VariableValue *value2) {
  // The sign is kept: -8 >> 1 gives -4. The count is masked as in the left shift.
  if (BothInts(value1, value2)) value1->u.intValue >>= (value2->u.intValue & 31);
}

void Scr_EvalMod(VariableValue *value1, VariableValue *value2) {
  if (!BothInts(value1, value2)) return;
  int divisor = value2->u.intValue;
  if (!divisor) {
    // The result is stored before the error is raised, so the slot holds a valid 0 if Scr_Error
    // returns.
    SetInt(value1, 0);
    Scr_Error("divide by 0");
    return;
  }
  // INT_MIN % -1 traps on x86; its remainder is 0.
  value1->u.intValue = divisor == -1 ? 0 : value1->u.intValue % divisor;
}

namespace {

// Kept out of line, so the message buffer doesn't add to the stack frame of the functions that
// ConcatStrings is inlined into. The message is built before the operands are released, and a text
// that doesn't fit the buffer is cut.
[[gnu::noinline]] void ConcatTooLongError(VariableValue *value1, VariableValue *value2) {
  char message[kMessageSize];
  snprintf(message, sizeof(message), "cannot concat \"%s\" and \"%s\" - max string length exceeded",
           SL_ConvertToString(static_cast<int>(value1->u.stringValue)),
           SL_ConvertToString(static_cast<int>(value2->u.stringValue)));
  Var_Release(value1);
  Var_Release(value2);
  Scr_Error(message);
}

// Two strings: their joined text, both operands released once it is made.
[[gnu::always_inline]] inline void ConcatStrings(VariableValue *value1, VariableValue *value2) {
  const int id = SL_ConcatStrings(static_cast<int>(value1->u.stringValue), static_cast<int>(value2->u.stringValue),
                                  SCR_MAX_STRING_LEN);
  // An id of 0 means the joined text was refused. The operands' references are then still held,
  // and the error path has to release them.
  if (!id) {
    ConcatTooLongError(value1, value2);
    return;
  }
  *value2 = Var_Undefined();
  // The old strings are not released here, because a successful join has already consumed both
  // references. A Var_Release on either slot would drop a reference twice.
  SetString(value1, id);
}

}  // namespace

// One string operand is enough to make this a join, in either order: 1 + "a" gives "1a". Otherwise
// it is arithmetic, where two VAR_ISTRING values end as a type error.
void Scr_EvalPlus(VariableValue *value1, VariableValue *value2) {
  if (!CastWeakerStringPair(value1, value2)) return;
  switch (value1->type) {
    case VAR_STRING:
      ConcatStrings(value1, value2);
      return;
    default:
      EvalArithmetic(value1, value2, Add(), WrapAdd());
      return;
  }
}

void Scr_EvalMinus(VariableValue *value1, VariableValue *value2) {
  // The arithmetic is skipped after a failed cast, since the two undefined slots would raise a
  // second type error.
  if (CastWeakerPair(value1, value2)) EvalArithmetic(value1, value2, Sub(), WrapSub());
}

void Scr_EvalMultiply(VariableValue *value1, VariableValue *value2) {
  if (CastWeakerPair(value1, value2)) EvalArithmetic(value1, value2, Mul(), WrapMul());
}

void Scr_EvalDivide(VariableValue *value1, VariableValue *value2) {
  if (!CastWeakerPair(value1, value2)) return;
  switch (value1->type) {
    case VAR_FLOAT:
      // Negative zero equals 0.0f and so is caught by this test too.
      if (value2->u.floatValue == 0.0f) {
        SetFloat(value1, 0.0f);
        Scr_Error("divide by 0");
        return;
      }
      value1->u.floatValue /= value2->u.floatValue;
      return;
    case VAR_INTEGER:
      // Integer division gives a float: 7 / 2 is 3.5.
      if (!value2->u.intValue) {
        SetFloat(value1, 0.0f);
        Scr_Error("divide by 0");
        return;
      }
      // Both sides become floats before dividing, so large integers are rounded first: 16777217 /
      // 1 gives 16777216.0.
      SetFloat(value1, static_cast<float>(value1->u.intValue) / static_cast<float>(value2->u.intValue));
      return;
    case VAR_VECTOR: {
      const float *b = value2->u.vectorValue;
      // One zero component fails the whole division: (1, 2, 3) / (1, 0, 1) leaves (0, 0, 0) and
      // raises the error. A plain divisor of 0 arrives here as (0, 0, 0) after the cast.
      if (b[0] == 0.0f || b[1] == 0.0f || b[2] == 0.0f) {
        const float zero[3] = {0.0f, 0.0f, 0.0f};
        // Both operands go before SetNewVector overwrites value1, which would otherwise lose its
        // reference.
        Var_Release(value1);
        Var_Release(value2);
        SetNewVector(value1, zero);
        Scr_Error("divide by 0");
        return;
      }
      VectorOp(value1, value2, [](float x, float y) { return x / y; });
      return;
    }
    default:
      Scr_UnmatchingTypesError(value1, value2);
      return;
  }
}

void Scr_EvalLess(VariableValue *value1, VariableValue *value2) { Compare(value1, value2, true); }

void Scr_EvalGreater(VariableValue *value1, VariableValue *value2) { Compare(value1, value2, false); }

void Scr_EvalLessEqual(VariableValue *value1, VariableValue *value2) {
  // a <= b is worked out as not (a > b), so a NaN on either side gives 1. The result is flipped
  // only on success, as the slot is undefined after an error.
  if (Compare(value1, value2, false)) value1->u.intValue = !value1->u.intValue;
}

void Scr_EvalGreaterEqual(VariableValue *value1, VariableValue *value2) {
  if (Compare(value1, value2, true)) value1->u.intValue = !value1->u.intValue;
}

// A value can be compared with undefined only if it is undefined itself: undefined == undefined
// gives 1, while undefined == 1 is a type error from the cast.
void Scr_EvalEquality(VariableValue *value1, VariableValue *value2) {
  if (!CastWeakerPair(value1, value2)) return;
  switch (value1->type) {
    case VAR_UNDEFINED:
      SetInt(value1, 1);
      return;
    case VAR_POINTER: {
      unsigned int id1 = value1->u.pointerValue;
      unsigned int id2 = value2->u.pointerValue;
      // Arrays are values: identity says nothing about equal contents, so only the code
      // matching notify arguments may compare them.
      if ((Scr_GetObjectType(id1) == VAR_ARRAY || Scr_GetObjectType(id2) == VAR_ARRAY) &&
          !gScrVarPub.returnOnError) {
        Scr_UnmatchingTypesError(value1, value2);
        return;
      }
      // The ids were copied out above, so they can still be compared after the references are
      // gone, even if that frees the objects.
      RemoveRefToObject(id1);
      RemoveRefToObject(id2);
      SetInt(value1, id1 == id2);
      return;
    }
    case VAR_STRING:
    case VAR_ISTRING: {
      // Strings are compared by id, not character by character, and the answer is taken before the
      // ids are released.
      bool equal = value1->u.stringValue == value2->u.stringValue;
      Var_Release(value1);
      Var_Release(value2);
      SetInt(value1, equal);
      return;
    }
    case VAR_VECTOR: {
      const float *a = value1->u.vectorValue;
      const float *b = value2->u.vectorValue;
      // No tolerance is applied here, unlike for single floats. A number has been spread by the
      // cast, so (2, 2, 2) == 2 gives 1.
      bool equal = a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
      Var_Release(value1);
      Var_Release(value2);
      SetInt(value1, equal);
      return;
    }
    case VAR_FLOAT: {
      float diff = value1->u.floatValue - value2->u.floatValue;
      SetInt(value1, static_cast<double>(std::fabs(diff)) < kFloatEqualityEpsilon);
      return;
    }
    case VAR_INTEGER:
    case VAR_FUNCTION:
    case VAR_ANIMATION:
      // These three types are compared as the 32-bit value in the slot and have nothing to
      // release.
      SetInt(value1, value1->u.intValue == value2->u.intValue);
      return;
    default:
      Scr_UnmatchingTypesError(value1, value2);
      return;
  }
}

void Scr_EvalInequality(VariableValue *value1, VariableValue *value2) {
  Scr_EvalEquality(value1, value2);
  // A successful comparison leaves an integer. Anything else means an error that returned, and
  // that slot must not be flipped into a result.
  if (value1->type == VAR_INTEGER) value1->u.intValue = !value1->u.intValue;
}

// Runs one operator by its OP_ number, with the result in value1. An operator without a case
// leaves both slots unchanged and still holding their references.
void Scr_EvalBinaryOperator(int op, VariableValue *value1, VariableValue *value2) {
  // Scripts build texts piece by piece: two strings skip the casts.
  if (op == OP_plus && value1->type == VAR_STRING && value2->type == VAR_STRING) {
    ConcatStrings(value1, value2);
    return;
  }
  switch (op) {
    case OP_bit_or: Scr_EvalOr(value1, value2); break;
    case OP_bit_ex_or: Scr_EvalExOr(value1, value2); break;
    case OP_bit_and: Scr_EvalAnd(value1, value2); break;
    case OP_equality: Scr_EvalEquality(value1, value2); break;
    case OP_inequality: Scr_EvalInequality(value1, value2); break;
    case OP_less: Scr_EvalLess(value1, value2); break;
    case OP_greater: Scr_EvalGreater(value1, value2); break;
    case OP_less_equal: Scr_EvalLessEqual(value1, value2); break;
    case OP_greater_equal: Scr_EvalGreaterEqual(value1, value2); break;
    case OP_shift_left: Scr_EvalShiftLeft(value1, value2); break;
    case OP_shift_right: Scr_EvalShiftRight(value1, value2); break;
    case OP_plus: Scr_EvalPlus(value1, value2); break;
    case OP_minus: Scr_EvalMinus(value1, value2); break;
    case OP_multiply: Scr_EvalMultiply(value1, value2); break;
    case OP_divide: Scr_EvalDivide(value1, value2); break;
    case OP_mod: Scr_EvalMod(value1, value2); break;
    default: break;
  }
}
