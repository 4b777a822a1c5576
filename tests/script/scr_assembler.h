// A small assembler (opcode names in, bytes out) and disassembler (bytes in, names out) for the
// script bytecode, so that the interpreter can be driven and the compiler's output read without
// either side depending on the other.
//
// Text form, one instruction per line ("//" starts a comment):
//   label:
//   OPC_NAME operand...
//   case <int | "string" | default> @label      (entries after OPC_END_SWITCH)
// Operands: integers (also 0x.. and negative), floats, "text" for string ids (owner: the game),
// bare words for canonical names (field and local names) and for builtins (looked up in the
// table given to Assemble), @label for code positions and jump targets (the assembler computes
// each jump's own encoding). OPC_SWITCH @label names the line of its OPC_END_SWITCH. The count
// of OPC_END_SWITCH is taken from the case lines that follow it; the entries are sorted as the
// compiler sorts them (descending keys, compared unsigned), so default ends up last.
// The code goes to the current temporary hunk (TempMalloc), so positions are real addresses.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/scr_variable_local.h"
#include "script/scr_stringlist.h"
#include "script/scr_vm.h"

namespace scr_asm {

// Operand kinds, one letter per operand.
//   b u8, h u16 number, n u16 canonical name, s u16 string id, B u16 builtin index, o u16 object,
//   i i32 number, f f32, p u32 position, c u32 count, a u32 animation, F u16 forward jump,
//   K u16 backward jump, J i32 relative jump, S i32 switch table offset, T u16 switch count
inline const char *OperandKinds(unsigned int op) {
  switch (op) {
    case OPC_PUSH_BYTE: case OPC_PUSH_NEG_BYTE: case OPC_REMOVE_LOCALS: case OPC_EVAL_LOCAL:
    case OPC_EVAL_LOCAL_ARRAY: case OPC_LOCAL_ARRAY_REF: case OPC_LOCAL_FROM_PARAM:
    case OPC_LOCAL_FROM_NOTIFY: case OPC_LOCAL_REF: case OPC_SET_LOCAL: case OPC_LOCAL_OBJECT:
    case OPC_WAITTILLMATCH: case OPC_PROF_BEGIN: case OPC_PROF_END:
      return "b";
    case OPC_PUSH_USHORT: case OPC_PUSH_NEG_USHORT: return "h";
    case OPC_PUSH_INT: return "i";
    case OPC_PUSH_FLOAT: return "f";
    case OPC_PUSH_STRING: case OPC_PUSH_ISTRING: return "s";
    case OPC_PUSH_VECTOR: return "fff";
    case OPC_PUSH_ANIMATION: return "a";
    case OPC_PUSH_FUNCTION: case OPC_CALL_SCRIPT_NOARGS: case OPC_CALL_SCRIPT: case OPC_CALL_SCRIPT_METHOD:
      return "p";
    case OPC_THREAD: case OPC_THREAD_METHOD: return "pc";
    case OPC_THREAD_POINTER: case OPC_THREAD_METHOD_POINTER: return "c";
    case OPC_CREATE_LOCAL: case OPC_EVAL_LEVEL_FIELD: case OPC_EVAL_ANIM_FIELD: case OPC_EVAL_SELF_FIELD:
    case OPC_EVAL_FIELD: case OPC_LEVEL_FIELD_REF: case OPC_ANIM_FIELD_REF: case OPC_SELF_FIELD_REF:
    case OPC_FIELD_REF: case OPC_CLEAR_FIELD: case OPC_CREATE_LOCAL_PARAM: case OPC_SET_LEVEL_FIELD:
    case OPC_SET_ANIM_FIELD: case OPC_SET_SELF_FIELD: case OPC_EVAL_LOCAL_BY_NAME: case OPC_LOCAL_REF_BY_NAME:
      return "n";
    case OPC_CALL_BUILTIN_0: case OPC_CALL_BUILTIN_1: case OPC_CALL_BUILTIN_2: case OPC_CALL_BUILTIN_3:
    case OPC_CALL_BUILTIN_4: case OPC_CALL_BUILTIN_5: case OPC_CALL_BUILTIN_METHOD_0:
    case OPC_CALL_BUILTIN_METHOD_1: case OPC_CALL_BUILTIN_METHOD_2: case OPC_CALL_BUILTIN_METHOD_3:
    case OPC_CALL_BUILTIN_METHOD_4: case OPC_CALL_BUILTIN_METHOD_5:
      return "B";
    case OPC_CALL_BUILTIN: case OPC_CALL_BUILTIN_METHOD: return "bB";
    case OPC_JUMP_IF_FALSE: case OPC_JUMP_IF_TRUE: case OPC_JUMP_IF_FALSE_KEEP: case OPC_JUMP_IF_TRUE_KEEP:
      return "F";
    case OPC_JUMP_BACK: return "K";
    case OPC_JUMP: return "J";
    case OPC_SWITCH: return "S";
    case OPC_END_SWITCH: return "T";
    case OPC_PUSH_ENTITY: return "ii";
    case OPC_PUSH_OBJECT: return "o";
    default: return "";
  }
}

inline int KindSize(char kind) { return kind == 'b' ? 1 : std::strchr("hnsBoFKT", kind) ? 2 : 4; }

inline int OpcodeByName(const std::string &name) {
  for (unsigned int op = 0; op < OPC_COUNT; ++op)
    if (name == Scr_OpcodeName(op)) return static_cast<int>(op);
  return -1;
}

using BuiltinTable = std::map<std::string, scr_builtin_t>;

struct Program {
  char *start = nullptr;
  int size = 0;
  std::map<std::string, int> labels;  // offset from start
  const char *At(const std::string &label) const { return start + labels.at(label); }
  // The handle of a function at a label: its offset from the program start.
  int Handle(const std::string &label) const { return static_cast<int>(At(label) - gScrVarPub.programStart); }
};

namespace detail {

struct Line {
  int op = -1;  // -1: a case line or raw bytes
  bool raw = false;
  std::vector<std::string> operands;
  int offset = 0;
  int size = 0;
  int lineNumber = 0;
};

inline std::vector<std::string> Tokens(const std::string &text, int lineNumber) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < text.size()) {
    if (isspace(static_cast<unsigned char>(text[i])) || text[i] == ',') {
      ++i;
    } else if (text[i] == '"') {
      size_t end = text.find('"', i + 1);
      if (end == std::string::npos) throw std::runtime_error("unterminated string on line " + std::to_string(lineNumber));
      tokens.push_back(text.substr(i, end - i + 1));
      i = end + 1;
    } else {
      size_t end = i;
      while (end < text.size() && !isspace(static_cast<unsigned char>(text[end])) && text[end] != ',') ++end;
      tokens.push_back(text.substr(i, end - i));
      i = end;
    }
  }
  return tokens;
}

inline void Put(std::vector<char> &out, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline long Number(const std::string &token, int lineNumber) {
  char *end = nullptr;
  long value = std::strtol(token.c_str(), &end, 0);
  if (token.empty() || *end) throw std::runtime_error("not a number: " + token + " on line " + std::to_string(lineNumber));
  return value;
}

inline unsigned int StringId(const std::string &token) {
  return static_cast<unsigned int>(SL_GetString(token.substr(1, token.size() - 2).c_str(), SL_USER_GAME));
}

}  // namespace detail

// Assembles the text into the current temporary hunk. Builtin names get the next free entries of
// gScrCompilePub.builtins (a name used twice shares one entry). Throws std::runtime_error on a
// malformed line.
inline Program Assemble(const std::string &text, const BuiltinTable &builtins = {}) {
  using namespace detail;
  std::vector<Line> lines;
  std::map<std::string, int> labelLine;  // label -> index of the line it precedes
  std::istringstream in(text);
  std::string raw;
  int lineNumber = 0;
  while (std::getline(in, raw)) {
    ++lineNumber;
    size_t comment = raw.find("//");
    if (comment != std::string::npos) raw.resize(comment);
    std::vector<std::string> tokens = Tokens(raw, lineNumber);
    while (!tokens.empty() && tokens[0].back() == ':') {
      labelLine[tokens[0].substr(0, tokens[0].size() - 1)] = static_cast<int>(lines.size());
      tokens.erase(tokens.begin());
    }
    if (tokens.empty()) continue;
    Line line;
    line.lineNumber = lineNumber;
    if (tokens[0] == "case" || tokens[0] == "default") {
      line.operands.assign(tokens.begin() + (tokens[0] == "case"), tokens.end());
      if (line.operands.size() != 2) throw std::runtime_error("case needs a key and @label on line " + std::to_string(lineNumber));
      line.size = SCR_SWITCH_ENTRY_SIZE;
    } else {
      line.op = OpcodeByName(tokens[0]);
      if (line.op < 0) {
        // A raw byte, for tests of bytes the compiler never writes.
        if (tokens[0] != "BYTE") throw std::runtime_error("unknown opcode " + tokens[0] + " on line " + std::to_string(lineNumber));
        line.operands.assign(tokens.begin() + 1, tokens.end());
        line.size = static_cast<int>(line.operands.size());
        line.raw = true;
      } else {
        line.operands.assign(tokens.begin() + 1, tokens.end());
        const std::string kinds = OperandKinds(static_cast<unsigned int>(line.op));
        const size_t written = line.op == OPC_END_SWITCH ? 0 : kinds.size();  // its count comes from the case lines
        if (line.operands.size() != written)
          throw std::runtime_error(tokens[0] + " takes " + std::to_string(written) + " operands on line " + std::to_string(lineNumber));
        line.size = 1;
        for (char kind : kinds) line.size += KindSize(kind);
      }
    }
    lines.push_back(line);
  }
  int offset = 0;
  for (Line &line : lines) {
    line.offset = offset;
    offset += line.size;
  }
  Program program;
  program.size = offset;
  program.start = static_cast<char *>(TempMalloc(offset ? offset : 1));
  for (const auto &[name, index] : labelLine)
    program.labels[name] = index < static_cast<int>(lines.size()) ? lines[static_cast<size_t>(index)].offset : offset;

  auto target = [&](const std::string &token, int lineNo) -> int {
    if (token.empty() || token[0] != '@' || !program.labels.count(token.substr(1)))
      throw std::runtime_error("unknown label " + token + " on line " + std::to_string(lineNo));
    return program.labels[token.substr(1)];
  };
  auto builtinIndex = [&](const std::string &name, int lineNo) -> unsigned int {
    auto found = builtins.find(name);
    if (found == builtins.end()) throw std::runtime_error("unknown builtin " + name + " on line " + std::to_string(lineNo));
    for (int i = 0; i < gScrCompilePub.builtinCount; ++i)
      if (gScrCompilePub.builtins[i].function == found->second.function) return static_cast<unsigned int>(i);
    gScrCompilePub.builtins[gScrCompilePub.builtinCount] = found->second;
    return static_cast<unsigned int>(gScrCompilePub.builtinCount++);
  };

  std::vector<char> out;
  for (size_t li = 0; li < lines.size(); ++li) {
    const Line &line = lines[li];
    const int end = line.offset + line.size;
    if (line.raw) {
      for (const std::string &b : line.operands) Put(out, static_cast<uint32_t>(Number(b, line.lineNumber)), 1);
      continue;
    }
    if (line.op < 0) {  // switch entry
      const std::string &key = line.operands[0];
      uint32_t k = key == "default" ? 0
                   : key[0] == '"' ? StringId(key)
                                   : GetInternalVariableIndex(static_cast<int>(Number(key, line.lineNumber)));
      Put(out, k, 4);
      Put(out, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(program.start + target(line.operands[1], line.lineNumber))), 4);
      continue;
    }
    out.push_back(static_cast<char>(line.op));
    const std::string kinds = OperandKinds(static_cast<unsigned int>(line.op));
    for (size_t k = 0; k < kinds.size(); ++k) {
      const std::string &tok = kinds[k] == 'T' ? std::string() : line.operands[k];
      switch (kinds[k]) {
        case 'b': case 'h': case 'i': case 'c': case 'a': case 'o':
          Put(out, static_cast<uint32_t>(Number(tok, line.lineNumber)), KindSize(kinds[k]));
          break;
        case 'f': {
          float f = std::strtof(tok.c_str(), nullptr);
          uint32_t bits;
          std::memcpy(&bits, &f, 4);
          Put(out, bits, 4);
          break;
        }
        case 's':
          Put(out, StringId(tok), 2);
          break;
        case 'n':
          Put(out, SL_GetCanonicalString(tok.c_str()), 2);
          break;
        case 'B':
          Put(out, builtinIndex(tok, line.lineNumber), 2);
          break;
        case 'p':
          Put(out, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(program.start + target(tok, line.lineNumber))), 4);
          break;
        case 'F':
          Put(out, static_cast<uint32_t>(target(tok, line.lineNumber) - end), 2);
          break;
        case 'K':
          Put(out, static_cast<uint32_t>(end - target(tok, line.lineNumber)), 2);
          break;
        case 'J':
          Put(out, static_cast<uint32_t>(target(tok, line.lineNumber) - end), 4);
          break;
        case 'S': {
          // The offset names the entry count, the byte after the OPC_END_SWITCH.
          Put(out, static_cast<uint32_t>(target(tok, line.lineNumber) + 1 - end), 4);
          break;
        }
        case 'T': {
          size_t first = li + 1, last = first;
          while (last < lines.size() && lines[last].op < 0 && !lines[last].raw) ++last;
          Put(out, static_cast<uint32_t>(last - first), 2);
          // Sort the case lines in place as the compiler orders its table.
          std::vector<Line> cases(lines.begin() + static_cast<long>(first), lines.begin() + static_cast<long>(last));
          auto keyOf = [&](const Line &c) -> uint32_t {
            const std::string &key = c.operands[0];
            return key == "default" ? 0
                   : key[0] == '"' ? StringId(key)
                                   : GetInternalVariableIndex(static_cast<int>(Number(key, c.lineNumber)));
          };
          std::vector<std::pair<uint32_t, Line>> keyed;
          for (const Line &c : cases) {
            keyed.emplace_back(keyOf(c), c);
            if (c.operands[0][0] == '"') SL_RemoveRefToString(static_cast<int>(keyed.back().first));
          }
          std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
          for (size_t c = 0; c < keyed.size(); ++c) {
            keyed[c].second.offset = lines[first + c].offset;
            lines[first + c] = keyed[c].second;
          }
          break;
        }
      }
    }
  }
  std::memcpy(program.start, out.data(), out.size());
  gScrCompilePub.programLen = static_cast<unsigned int>(program.start + program.size - gScrVarPub.programStart);
  return program;
}

// The canonical name with that id, or "#id" when none has it.
inline std::string CanonicalName(unsigned int id) {
  for (unsigned int s = 1; s < 65536; ++s)
    if (gScrCompilePub.canonicalStrings[s] == id) return SL_ConvertToString(static_cast<int>(s));
  return "#" + std::to_string(id);
}

inline uint32_t Read(const char *p, int size) {
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return value;
}

// One line per instruction, in the assembler's syntax; positions and jump targets are written as
// @+offset from base, builtins as builtin#index, bytes above 134 as BYTE n.
inline std::string Disassemble(const char *start, const char *end, const char *base) {
  std::ostringstream out;
  const char *p = start;
  auto at = [&](const char *pos) { return "@+" + std::to_string(pos - base); };
  while (p < end) {
    const unsigned int op = static_cast<unsigned char>(*p++);
    if (op >= OPC_COUNT) {
      out << "BYTE " << op << "\n";
      continue;
    }
    out << Scr_OpcodeName(op);
    const std::string kinds = OperandKinds(op);
    int switchCount = -1;
    for (char kind : kinds) {
      const int size = KindSize(kind);
      const uint32_t v = Read(p, size);
      p += size;
      if (kind != 'T') out << " ";
      switch (kind) {
        case 'b': case 'h': case 'c': case 'a': case 'o': out << v; break;
        case 'i': out << static_cast<int32_t>(v); break;
        case 'f': {
          float f;
          std::memcpy(&f, &v, 4);
          out << f;
          break;
        }
        case 's': out << '"' << (SL_ConvertToString(static_cast<int>(v)) ? SL_ConvertToString(static_cast<int>(v)) : "") << '"'; break;
        case 'n': out << CanonicalName(v); break;
        case 'B': out << "builtin#" << v; break;
        case 'p': out << at(reinterpret_cast<const char *>(static_cast<uintptr_t>(v))); break;
        case 'F': out << at(p + v); break;
        case 'K': out << at(p - v); break;
        case 'J': out << at(p + static_cast<int32_t>(v)); break;
        case 'S': out << at(p + static_cast<int32_t>(v) - 1); break;
        case 'T': switchCount = static_cast<int>(v); break;
      }
    }
    out << "\n";
    for (int c = 0; c < switchCount; ++c, p += SCR_SWITCH_ENTRY_SIZE) {
      const uint32_t key = Read(p, 4);
      const char *pos = reinterpret_cast<const char *>(static_cast<uintptr_t>(Read(p + 4, 4)));
      out << "case ";
      if (key == 0) out << "default";
      else if (key >= SCR_ARRAY_INDEX_BASE) out << static_cast<int>(key - SCR_ARRAY_INDEX_BASE);
      else out << '"' << SL_ConvertToString(static_cast<int>(key)) << '"';
      out << " " << at(pos) << "\n";
    }
  }
  return out.str();
}

}  // namespace scr_asm
