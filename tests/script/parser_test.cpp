// The scanner and the grammar, read back as the parse tree they build (printed as nested lists):
// tokens, literals and escapes, names and keywords, precedence, the dangling else, lists in
// their stored order, and the positions the tree carries.
#include <string>

#include "compiler_fixture.h"
#include "script/scr_compiler_local.h"
#include "script/scr_stringlist.h"

namespace {

// Word layout per kind: n node, s string, i int, f float, o opcode, p position, 0 slot,
// a appended list of nodes, r prepended list of {node, pos} items, L appended list of
// {node, pos} items, P appended list of {name, pos} items, W waittill list (an event, then names).
const char *Layout(int kind) {
  // Letter i describes word i + 1 of the node, since word 0 holds the kind. A layout must match
  // what the parser stores in both count and order: a wrong letter makes Word read an id or a
  // number as a pointer, or the reverse.
  switch (kind) {
    case NODE_ASSIGN: return "nnpp";
    case NODE_LOCAL_VARIABLE: return "sp";
    case NODE_PRIMITIVE_EXPR: return "np";
    case NODE_INTEGER: case NODE_NEG_INTEGER: return "ip";
    case NODE_FLOAT: case NODE_NEG_FLOAT: return "fp";
    case NODE_STRING: case NODE_LOCALIZED_STRING: return "sp";
    case NODE_ARRAY_ELEMENT: return "nnpp";
    case NODE_FIELD: return "nsp";
    case NODE_VARIABLE: case NODE_FUNCTION: case NODE_FUNCTION_POINTER: case NODE_PLAIN_CALL: return "np";
    case NODE_CALL_VALUE: case NODE_CALL_STATEMENT: case NODE_EXPRESSION: return "n";
    case NODE_LOCAL_FUNCTION: return "sp";
    case NODE_FAR_FUNCTION: return "ssp";
    case NODE_CALL: return "nrp";
    case NODE_METHOD_CALL: return "nnrpp";
    case NODE_RETURN: return "np";
    case NODE_WAIT: return "npp";
    case NODE_THREAD_CALL: return "npp";
    case NODE_IF: return "nnp0";
    case NODE_IF_ELSE: return "nnnpp00";
    case NODE_WHILE: return "nnpp0";
    case NODE_FOR: return "nnnnpp00";
    case NODE_INCREMENT: case NODE_DECREMENT: return "np";
    case NODE_COMPOUND_ASSIGN: case NODE_BINARY: return "nnop";
    case NODE_BLOCK: return "app";
    case NODE_DEVELOPER_BLOCK: return "ap0";
    case NODE_EXPRESSION_LIST: return "rp";
    case NODE_OR: case NODE_AND: return "nnppp";
    case NODE_NOT: case NODE_BITWISE_NOT: case NODE_SIZE: case NODE_SELF_FIELD: return "np";
    case NODE_WAITTILL: return "nWpp";
    case NODE_WAITTILLMATCH: return "nLpp";
    case NODE_NOTIFY: return "nrpp";
    case NODE_ENDON: return "nnpp";
    case NODE_SWITCH: return "nap";
    case NODE_CASE: return "np0";
    case NODE_DEFAULT: return "p0";
    case NODE_ANIMATION: case NODE_DEBUGGER_VARIABLE: case NODE_PROF_BEGIN: case NODE_PROF_END: return "sp";
    // For "f(a, b) { return b; }" this prints the name f, the parameters as (a b) and the
    // statements as a second list; the two positions appear on request, and the slot stays hidden
    // while it is 0.
    case NODE_FUNCTION_DEF: return "sPapp0";
    case NODE_USING_ANIMTREE: return "spp";
    case NODE_BREAKON: return "nnp";
    case NODE_INCLUDE: return "sp";
    // An absent part, such as a missing for-condition, is a node that holds nothing but its kind,
    // so no further word may be read from it.
    case NODE_EMPTY: return "";
    default: return "p";  // the keyword primitives and statements, dev markers, break, continue
  }
}

// Both forms of return share a name; the one with a value is told apart by the child that follows
// it. A kind that has a layout but no name here, such as NODE_BREAKON, prints "?" and then its
// words.
const char *KindName(int kind) {
  switch (kind) {
    case NODE_EMPTY: return "empty"; case NODE_ASSIGN: return "assign"; case NODE_LOCAL_VARIABLE: return "local";
    case NODE_PRIMITIVE_EXPR: return "prim"; case NODE_INTEGER: return "int"; case NODE_FLOAT: return "float";
    case NODE_NEG_INTEGER: return "-int"; case NODE_NEG_FLOAT: return "-float"; case NODE_STRING: return "str";
    case NODE_LOCALIZED_STRING: return "istr"; case NODE_ARRAY_ELEMENT: return "element"; case NODE_FIELD: return "field";
    case NODE_VARIABLE: return "var"; case NODE_FUNCTION: return "function"; case NODE_CALL_VALUE: return "value";
    case NODE_LOCAL_FUNCTION: return "name"; case NODE_FAR_FUNCTION: return "far"; case NODE_FUNCTION_POINTER: return "pointer";
    case NODE_CALL: return "call"; case NODE_METHOD_CALL: return "method"; case NODE_CALL_STATEMENT: return "callst";
    case NODE_PLAIN_CALL: return "plain"; case NODE_RETURN: return "return"; case NODE_RETURN_NOTHING: return "return";
    case NODE_WAIT: return "wait"; case NODE_THREAD_CALL: return "thread"; case NODE_UNDEFINED: return "undefined";
    case NODE_SELF: return "self"; case NODE_LEVEL: return "level"; case NODE_GAME: return "game"; case NODE_ANIM: return "anim";
    case NODE_IF: return "if"; case NODE_IF_ELSE: return "ifelse"; case NODE_WHILE: return "while"; case NODE_FOR: return "for";
    case NODE_INCREMENT: return "++"; case NODE_DECREMENT: return "--"; case NODE_COMPOUND_ASSIGN: return "op=";
    case NODE_BLOCK: return "block"; case NODE_DEVELOPER_BLOCK: return "dev"; case NODE_EXPRESSION_LIST: return "list";
    case NODE_OR: return "||"; case NODE_AND: return "&&"; case NODE_BINARY: return "binary"; case NODE_NOT: return "!";
    case NODE_BITWISE_NOT: return "~"; case NODE_SIZE: return "size"; case NODE_WAITTILL: return "waittill";
    case NODE_WAITTILLMATCH: return "waittillmatch"; case NODE_NOTIFY: return "notify"; case NODE_ENDON: return "endon";
    case NODE_SWITCH: return "switch"; case NODE_CASE: return "case"; case NODE_DEFAULT: return "default";
    case NODE_BREAK: return "break"; case NODE_CONTINUE: return "continue"; case NODE_EXPRESSION: return "expr";
    case NODE_EMPTY_ARRAY: return "[]"; case NODE_ANIMATION: return "%"; case NODE_FUNCTION_DEF: return "def";
    case NODE_BEGIN_DEVELOPER: return "/#"; case NODE_END_DEVELOPER: return "#/"; case NODE_INCLUDE: return "include";
    case NODE_FALSE: return "false"; case NODE_TRUE: return "true"; case NODE_ANIMTREE: return "#animtree";
    case NODE_USING_ANIMTREE: return "using";
    default: return "?";
  }
}

// Parse runs the scanner and grammar over one text and turns the tree into nested lists. Node
// prints a kind and walks its layout, Word prints one word of it, and List prints a chain of
// cells; Word and List call Node again for children, so the recursion follows the tree down to its
// leaves.
class ParserTest : public ScriptCompilerTest {
 protected:
  void SetUp() override {
    ScriptCompilerTest::SetUp();
    failed_ = true;  // the trees keep their strings: the tables start again after each test
  }

  // Parses the text as a file; "" and the tree's text, or the compile error.
  std::string Parse(const std::string &text, bool positions = false) {
    // Kept in a member because Word needs it deep in the recursion; setting it on each call stops
    // one parse's choice from leaking into the next.
    positions_ = positions;
    Write({{"parsed", text}});
    // State of an earlier parse is dropped and loading begins anew, so a test can call Parse many
    // times. The string table is not reset by this, as the reference count test relies on.
    Scr_FreeScripts();
    Scr_BeginLoadScripts();
    gScrParserPub.scriptfilename = "parsed.gsc";
    char *source = Scr_AddSourceBuffer("parsed", "parsed.gsc", gScrVarPub.programStart);
    // The source is queued behind a lone "+", which leaves no trace in the result: an empty source
    // still gives "(file () ())", and offsets count from the first byte of the source.
    gScrCompilePub.inputText = "+";
    gScrCompilePub.queuedInputText = source;
    // Nodes can be allocated only between this call and Scr_ShutdownAllocNode, so it has to come
    // before the parse.
    Scr_InitAllocNode();
    sval_u root;
    try {
      ScriptParse(&root, 0);
    } catch (const ScrCompileErrorJump &) {
      // A compile error leaves ScriptParse as an exception, so root may be unset here and only the
      // message is used. The prefix keeps an error from being mistaken for a tree.
      return std::string("error: ") + Scr_GetCompileErrorMessage();
    }
    // The root holds two appended lists, the includes and then the definitions, and both pairs of
    // parentheses are printed even when empty. The text must be complete before the nodes are
    // given up on the next line.
    std::string out = "(file (" + List(root.node[0], 'a') + ") (" + List(root.node[1], 'a') + "))";
    Scr_ShutdownAllocNode();
    return out;
  }

 private:
  // Turns one word into text according to its layout letter. An empty result means there is
  // nothing to show, as for a position that was not asked for, and Node then leaves out the
  // separating space too.
  std::string Word(sval_u w, char kind) {
    char text[64];
    switch (kind) {
      case 'n': return Node(w);
      case 's': return SL_ConvertToString(static_cast<int>(w.stringValue));
      case 'i': return std::to_string(w.intValue);
      case 'f': snprintf(text, sizeof(text), "%g", static_cast<double>(w.floatValue)); return text;
      case 'o': return std::to_string(w.type);
      case 'p': return positions_ ? "@" + std::to_string(w.sourcePosValue) : "";
      case '0': return w.intValue ? "(slot " + std::to_string(w.intValue) + ")" : "";  // the compiler's: must be 0
      // The remaining letters are the list kinds; the letter is passed on because it also decides
      // how the cells are read.
      default: return "(" + List(w, kind) + ")";
    }
  }

  // Prints the items in the order they are stored, without putting a prepended list back into
  // source order: the arguments of f(a, b, c) come out as c, b, a.
  std::string List(sval_u list, char kind) {
    std::string out;
    const bool prepended = kind == 'r';
    // The two ways of building a list differ in how the first cell is found; from there on the
    // same step leads from cell to cell.
    sval_u *cell = prepended ? Scr_FirstPrepended(list) : Scr_FirstAppended(list);
    for (bool first = true; cell; cell = Scr_NextCell(cell), first = false) {
      if (!out.empty()) out += " ";
      // An 'a' cell holds the node itself, while cells of the other kinds lead to an item whose
      // first word is the node or name. In a 'W' list the first item is the event expression and
      // the later ones are names, so waittill("e", v) prints ((prim (str e)) v).
      if (kind == 'a') out += Node(cell[0]);
      else if (kind == 'P' || (kind == 'W' && !first)) out += SL_ConvertToString(static_cast<int>(cell[0].node[0].stringValue));
      else out += Node(cell[0].node[0]);
    }
    return out;
  }

  // The layout string drives the loop and ends it, so a node is read no further than its kind
  // allows. A kind without words prints as just its name, for example "(empty)".
  std::string Node(sval_u v) {
    const int kind = v.node[0].type;
    std::string out = std::string("(") + KindName(kind);
    const char *layout = Layout(kind);
    for (int i = 0; layout[i]; ++i) {
      const std::string word = Word(v.node[i + 1], layout[i]);
      // Hidden positions and zero slots give no text, so one expected string holds whether or not
      // a node carries them; a slot that is not 0 would appear and break the comparison.
      if (!word.empty()) out += " " + word;
    }
    return out + ")";
  }

  bool positions_ = false;
};

std::string Main(const std::string &stmts) { return "main() {" + stmts + "}"; }
// The tree expected for Main(stmts), given the printed statements. It contains no positions, so it
// fits only parses that did not ask for them.
std::string Tree(const std::string &stmts) { return "(file () ((def main () (" + stmts + "))))"; }

TEST_F(ParserTest, FilesIncludesAndDefinitions) {
  EXPECT_EQ(Parse(""), "(file () ())");
  EXPECT_EQ(Parse("main() {}\n/* a comment that never ends"), "(file () ((def main () ())))");
  EXPECT_EQ(Parse("main() {}\n// a last line without its end"), "(file () ((def main () ())))");
  EXPECT_EQ(Parse("main() {/* * ** *\n*/}// x\n//\n/**/"), "(file () ((def main () ())))");
  // Include paths are lowered like names, so MP becomes mp. The quoted animtree name further down
  // is a string and keeps its capital T.
  EXPECT_EQ(Parse("#include maps\\MP\\_Util;\n#include other;\n"), "(file ((include maps\\mp\\_util) (include other)) ())");
  // Keywords match in lower case only: "Return" is scanned as a name and lowered afterwards, which
  // yields a variable called return beside the real return statement.
  EXPECT_EQ(Parse("Foo(A, B) { Return = A; return B; }"),
            "(file () ((def foo (a b) ((assign (local return) (prim (var (local a)))) (return (prim (var (local b))))))))");
  // Between definitions the two markers are separate entries of the list, with the definition
  // standing between them. Inside a function the same markers wrap their statements in a single
  // dev node instead.
  EXPECT_EQ(Parse("/#\nd() {}\n#/\n#using_animtree(\"Tree\");"),
            "(file () ((/#) (def d () ()) (#/) (using Tree)))");
  // Includes have to come before the first definition.
  EXPECT_EQ(Parse("main() {}\n#include a;"), "error: bad syntax");
}

TEST_F(ParserTest, LiteralsAndEscapes) {
  // The minus of a literal is part of the node's kind while its number stays positive, so 1 - -5
  // is opcode 114 (minus) over (int 1) and (-int 5). Opcode 113 is plus, and 2.25E-1 reads as
  // 0.225.
  EXPECT_EQ(Parse(Main("x = -5; y = 1 - -5; z = 1E5 + .5 + 2.25E-1;")),
            Tree("(assign (local x) (prim (-int 5))) (assign (local y) (binary (prim (int 1)) (prim (-int 5)) 114)) "
                 "(assign (local z) (binary (binary (prim (float 100000)) (prim (float 0.5)) 113) "
                 "(prim (float 0.225)) 113))"));
  EXPECT_EQ(Parse(Main("x = 1e5;")), "error: bad syntax") << "1 and the name e5";
  // \t becomes a tab, while an unknown escape such as \q drops its backslash and keeps the letter.
  // The & in front makes a localized string instead of a plain one.
  EXPECT_EQ(Parse(Main("x = \"a\\tb\"; y = \"a\\qb\"; z = &\"KEY\";")),
            Tree("(assign (local x) (prim (str a\tb))) (assign (local y) (prim (str aqb))) "
                 "(assign (local z) (prim (istr KEY)))"));
  // 8191 characters is the longest literal accepted; one more is refused below, where the first 35
  // characters compared are exactly the fixed part of the message.
  EXPECT_EQ(Parse(Main("x = \"" + std::string(8191, 'q') + "\";")),
            Tree("(assign (local x) (prim (str " + std::string(8191, 'q') + ")))"));
  EXPECT_EQ(Parse(Main("x = \"" + std::string(8192, 'q') + "\";")).substr(0, 35), "error: max string length exceeded: ");
  EXPECT_EQ(Parse(Main("x = a.sizeable;")), "error: bad syntax") << "a, .size, able: a method call missing its (";
  // A keyword must end where the word ends: "iff" and "returnx" are plain names, not if and return
  // with letters left over.
  EXPECT_EQ(Parse(Main("iff = 1; returnx = 2;")),
            Tree("(assign (local iff) (prim (int 1))) (assign (local returnx) (prim (int 2)))"));
}

TEST_F(ParserTest, OperatorsAndIntegerLimits) {
  // Each compound operator with its opcode; ++ and -- beside them; a longest match every time.
  EXPECT_EQ(Parse(Main("a <<= 1; a >>= 2; a |= 3; a ^= 4; a &= 5; a %= 6; a /= 7; a *= 8; a -= 9; a += 10; a++; a--;")),
            Tree("(op= (local a) (prim (int 1)) 111) (op= (local a) (prim (int 2)) 112) (op= (local a) (prim (int 3)) 102) "
                 "(op= (local a) (prim (int 4)) 103) (op= (local a) (prim (int 5)) 104) (op= (local a) (prim (int 6)) 117) "
                 "(op= (local a) (prim (int 7)) 116) (op= (local a) (prim (int 8)) 115) (op= (local a) (prim (int 9)) 114) "
                 "(op= (local a) (prim (int 10)) 113) (++ (local a)) (-- (local a))"));
  // Without spaces, "<=", ">=", "!=" and ">>" must each be taken whole. The tree is ((a <= b) >=
  // c) != (d >> e): the relational operators group from the left, and != binds loosest of the
  // four.
  EXPECT_EQ(Parse(Main("x = a<=b>=c!=d>>e;")),
            Tree("(assign (local x) (binary (binary (binary (prim (var (local a))) (prim (var (local b))) 109) "
                 "(prim (var (local c))) 110) (binary (prim (var (local d))) (prim (var (local e))) 112) 106))"));
  // Too large an integer reads as the largest one, as the C library's "%d" reads it.
  EXPECT_EQ(Parse(Main("x = 2147483647; y = 2147483648; z = 0099999999999999999999;")),
            Tree("(assign (local x) (prim (int 2147483647))) (assign (local y) (prim (int 2147483647))) "
                 "(assign (local z) (prim (int 2147483647)))"));
  // The first number lies just above the largest float and becomes infinity; 1E-50 is below the
  // smallest one and becomes 0. Neither is an error.
  EXPECT_EQ(Parse(Main("x = 3.4028236E38 + 1E-50;")),
            Tree("(assign (local x) (binary (prim (float inf)) (prim (float 0)) 113))"));
  // A character that starts no token is named in the message, unlike the plain "bad syntax" given
  // for valid tokens in a wrong order.
  EXPECT_EQ(Parse(Main("x = a @ b;")), "error: bad token '@'");
  EXPECT_EQ(Parse(Main("# x;")), "error: bad token '#'");
}

TEST_F(ParserTest, EveryOccurrenceOfANameHoldsOneReference) {
  // Names met again take their reference without a search of the table; those with capitals are
  // lowered, and the lowered text holds the reference instead.
  Parse("main() { abc = 1; abc = abc + Abc; ABC = abc; xyz = 2; }");
  // The occurrences add up as 1 in the first statement, 3 in the second and 2 in the third, with
  // Abc and ABC counted under their lowered text.
  EXPECT_EQ(SL_GetRefCount(SL_FindString("abc")), 6);
  // SL_FindString gives 0 for a text that is not in the table, so the spellings with capitals have
  // left no string behind.
  EXPECT_EQ(SL_FindString("Abc"), 0);
  EXPECT_EQ(SL_FindString("ABC"), 0);
  EXPECT_EQ(SL_GetRefCount(SL_FindString("xyz")), 1);
  // A second parse starts afresh: its names add their own references.
  Parse("f() { xyz = Xyz; }");
  // One reference is left from the first tree, whose strings are kept, and two come from xyz and
  // Xyz in the second.
  EXPECT_EQ(SL_GetRefCount(SL_FindString("xyz")), 3);
}

TEST_F(ParserTest, PrecedenceAndAssociativity) {
  // The ! takes just a, so the tree is (!a) == b and not !(a == b).
  EXPECT_EQ(Parse(Main("x = !a == b;")),
            Tree("(assign (local x) (binary (! (prim (var (local a)))) (prim (var (local b))) 105))"));
  // Equal operators group from the left, giving (a - b) - c; with 1, 2 and 3 that is -4, where a -
  // (b - c) would be 2.
  EXPECT_EQ(Parse(Main("x = a - b - c;")),
            Tree("(assign (local x) (binary (binary (prim (var (local a))) (prim (var (local b))) 114) "
                 "(prim (var (local c))) 114))"));
  // From loosest to tightest the order is ||, &&, |, ^, &, so each operator here ends up as the
  // right child of the one before it.
  EXPECT_EQ(Parse(Main("x = a || b && c | d ^ e & f;")),
            Tree("(assign (local x) (|| (prim (var (local a))) (&& (prim (var (local b))) (binary (prim (var (local c))) "
                 "(binary (prim (var (local d))) (binary (prim (var (local e))) (prim (var (local f))) 104) 103) 102))))"));
  // The same staircase for the tighter operators: < is loosest, then <<, then +, and * is
  // tightest, which reads as a < (b << (c + (d * e))).
  EXPECT_EQ(Parse(Main("x = a < b << c + d * e;")),
            Tree("(assign (local x) (binary (prim (var (local a))) (binary (prim (var (local b))) (binary (prim (var "
                 "(local c))) (binary (prim (var (local d))) (prim (var (local e))) 115) 113) 111) 107))"));
}

TEST_F(ParserTest, CallsListsAndTheDanglingElse) {
  // Arguments are stored last first, parameters in source order.
  EXPECT_EQ(Parse("g(a, b, c) { f(a, b, c); f(); }"),
            "(file () ((def g (a b c) ((callst (call (plain (function (name f))) ((prim (var (local c))) "
            "(prim (var (local b))) (prim (var (local a)))))) (callst (call (plain (function (name f))) ()))))))");
  EXPECT_EQ(Parse(Main("self thread p\\q :: r(1); x = % idle; y = p\\q :: r; [[x]](); o [[x]](); o thread [[x]]();")),
            Tree("(callst (method (self) (thread (function (far p\\q r))) ((prim (int 1))))) "
                 "(assign (local x) (prim (% idle))) (assign (local y) (prim (function (far p\\q r)))) "
                 "(callst (call (plain (pointer (prim (var (local x))))) ())) "
                 "(callst (method (var (local o)) (plain (pointer (prim (var (local x))))) ())) "
                 "(callst (method (var (local o)) (thread (pointer (prim (var (local x))))) ()))"));
  // The else joins the nearest if: the inner one becomes an ifelse with both calls, and the outer
  // one stays an if without an else.
  EXPECT_EQ(Parse(Main("if (a) if (b) f(); else g();")),
            Tree("(if (prim (var (local a))) (ifelse (prim (var (local b))) (callst (call (plain (function (name f))) ())) "
                 "(callst (call (plain (function (name g))) ()))))"));
  // A call followed by anything but ";" or ")" is a value.
  EXPECT_EQ(Parse(Main("f() waittill(\"e\", v); f().x = 1; for (;; f()) break;")),
            Tree("(waittill (value (call (plain (function (name f))) ())) ((prim (str e)) v)) "
                 "(assign (field (value (call (plain (function (name f))) ())) x) (prim (int 1))) "
                 "(for (empty) (empty) (callst (call (plain (function (name f))) ())) (break))"));
  // A list in parentheses is prepended like arguments are, so the last component c is stored
  // first.
  EXPECT_EQ(Parse(Main("x = (a, b, c);")),
            Tree("(assign (local x) (prim (list ((prim (var (local c))) (prim (var (local b))) (prim (var (local a)))))))"));
  EXPECT_EQ(Parse(Main("for (case 1: ; ) {}")), Tree("(for (case (int 1)) (empty) (empty) (block ()))"))
      << "labels parse wherever a list statement may stand; the compiler decides";
}

TEST_F(ParserTest, NestingDeeperThanTheParserStackIsASyntaxError) {
  // 900 parentheses need about 1800 levels and must still parse, while the 5000 used below must
  // fail as an ordinary compile error.
  const int deep = 900;  // a parenthesis holds a prefix expression and a primitive: two levels
  // Only the first 16 characters are compared, enough to tell a tree from an error text.
  EXPECT_EQ(Parse(Main("x = " + std::string(deep, '(') + "1" + std::string(deep, ')') + ";")).substr(0, 16),
            "(file () ((def m");
  EXPECT_EQ(Parse(Main("x = " + std::string(5000, '(') + "1" + std::string(5000, ')') + ";")), "error: bad syntax");
  EXPECT_EQ(Parse(Main(std::string(5000, '{'))), "error: bad syntax");
  // Each ! waits for its operand, so a run of prefix operators fills the stack without any
  // brackets.
  EXPECT_EQ(Parse(Main("x = " + std::string(5000, '!') + "1;")), "error: bad syntax");
}

// Counting from 0 in the first text, the for stands at 6, i at 11, = at 13 and the literal 0 at
// 15. An assignment carries its = and then its right side, hence @13 @15, and a definition carries
// its name and its closing brace.
TEST_F(ParserTest, PositionsAreByteOffsetsOfTheTokens) {
  // An absent for-condition takes the position of the for's first part.
  EXPECT_EQ(Parse("f() { for (i = 0; ; ) {} for (; ; ) {} }", true),
            "(file () ((def f () ((for (assign (local i @11) (prim (int 0 @15) @15) @13 @15) (empty) (empty) "
            "(block () @22 @23) @11 @6) (for (empty) (empty) (empty) (block () @36 @37) @30 @25)) @0 @39)))");
  // The leading comment and space take bytes 0 to 7, which puts f at 8, and the closing brace is
  // byte 24: skipped text still counts towards the offsets.
  EXPECT_EQ(Parse("/* a */ f() // b\n{ /**/ }", true), "(file () ((def f () () @8 @24)))") << "after comments";
  // A field is placed at its name, an element at its "[", an assignment at its "=".
  EXPECT_EQ(Parse("f() {\n  x = a.b[c];\n}", true),
            "(file () ((def f () ((assign (local x @8) (prim (var (element (var (field (var (local a @12) @12) b @12) "
            "@14) (prim (var (local c @16) @16) @16) @14 @16) @15) @15) @10 @15)) @0 @20)))");
}

TEST_F(ParserTest, ATreeBuiltInTheMemoryOfEarlierTreesReadsTheSame) {
  // Each tree is cut from the memory the trees before it left: a larger tree than one piece of
  // that memory, a smaller one after it, then the larger one again.
  const std::string small =
      "f(a) { if (a) x = 1; else x = 2; while (a) a--; for (;;) break; switch (a) { case 1: default: } /# y = 1; #/ }";
  std::string large;
  // Each function has its own name, so a damaged or swapped piece of the tree would show up in the
  // text.
  for (int i = 0; i < 3000; ++i) large += "g" + std::to_string(i) + "(a) { if (a) b = a + 1; }\n";
  const std::string smallTree = Parse(small);
  const std::string largeTree = Parse(large);
  EXPECT_EQ(smallTree,
            "(file () ((def f (a) ((ifelse (prim (var (local a))) (assign (local x) (prim (int 1))) (assign (local x) "
            "(prim (int 2)))) (while (prim (var (local a))) (-- (local a))) (for (empty) (empty) (empty) (break)) "
            "(switch (prim (var (local a))) ((case (int 1)) (default))) (dev ((assign (local y) (prim (int 1)))))))))");
  // The last definition is checked literally, because comparing the large tree only with itself
  // would not notice a tree cut short in both parses.
  EXPECT_NE(largeTree.find("(def g2999 (a) ((if (prim (var (local a))) (assign (local b) (binary (prim (var (local a))) "
                           "(prim (int 1)) 113)))))))"),
            std::string::npos);
  // Parsed after the large tree, the small one must give the same text as the first time; the next
  // line then repeats the large one after the small.
  EXPECT_EQ(Parse(small), smallTree);
  EXPECT_EQ(Parse(large), largeTree);
}

TEST_F(ParserTest, TokensReadTheSameWhereverTheInputBufferIsRefilled) {
  // The scanner refills its buffer every few kilobytes, wherever that falls: padding of every
  // length moves the refills across every kind of token, and a long comment across several.
  auto body = [](int i) {
    // Only the function's name depends on i; the body packs a string, a float, an integer, a
    // localized string, a two-character operator and .size into one line.
    return "f" + std::to_string(i) + "(abc) { x = \"quoted text\" + 1.25 + 123456 + &\"KEY\"; x <<= abc.size; }";
  };
  std::string text;
  std::string trees;
  for (int i = 0; i < 600; ++i) {
    // The padding runs from 0 to 40 spaces and then starts over, and each 97th function is
    // preceded by a comment of 20000 characters. The line break after it ends that comment, so the
    // body is still read.
    text += std::string(static_cast<size_t>(i % 41), ' ') + (i % 97 == 0 ? "// " + std::string(20000, 'c') : "") +
            "\n" + body(i) + "\n";
    // Parsed alone, the body supplies the expected tree, so nothing but its place in the large
    // text differs between the two readings.
    const std::string alone = Parse(body(i));
    // Stops here if the body did not parse, since cutting pieces out of an error message would
    // build a meaningless expectation.
    ASSERT_EQ(alone.substr(0, 14), "(file () ((def");
    // Removes the 10 characters "(file () (" in front and the "))" behind, 12 in all, which leaves
    // the bare definition. The single space between definitions is the separator List writes.
    trees += (trees.empty() ? "" : " ") + alone.substr(10, alone.size() - 12);
  }
  EXPECT_EQ(Parse(text), "(file () (" + trees + "))");
}

}  // namespace
