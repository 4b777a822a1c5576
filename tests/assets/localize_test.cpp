// Localized strings: string package files read from the search path (keys, forced English,
// "#same", comments and quotes, the format check and each load error), references through zone
// localize entries and the key-name table, composite messages with placeholders and arguments,
// character decoding, the language selection and localization.txt.
#include <unistd.h>

#include "assets/se_local.h"
#include "tests/assets/assets_fixture.h"

namespace assets_test {
namespace {

class LocalizeTest : public AssetsTest {
 protected:
  // Writes below main/, a folder of the search path, so the same relative path can be handed to
  // SE_Load.
  void WritePackage(const std::string &path, const std::string &text) {
    fs_test::WriteFile(base_ + "/main/" + path, text);
  }
};

// A key is the file's name in upper case, an underscore and the reference: TITLE in menu.str is
// found as MENU_TITLE.
TEST_F(LocalizeTest, PackageFilesAnswerReferencesByFileKey) {
  WritePackage("localizedstrings/menu.str",
               "VERSION \"1\"\nCONFIG \"x\"\nFILENOTES \"notes\"\n\n\r\n"
               "REFERENCE TITLE\nLANG_ENGLISH \"Hello\"\n"
               "REFERENCE COMMENTED // a comment\nLANG_ENGLISH \"a // b\" // after the quotes\n"
               "REFERENCE LINES\nLANG_ENGLISH \"one\\ntwo\"\n"
               "REFERENCEX\nLANG_ENGLISH \"glued\"\n"
               "REFERENCE FRENCHED\nLANG_ENGLISH \"English\"\nLANG_FRENCH \"Francais\"\n"
               "REFERENCE SAME\nLANG_FRENCH \"#same\"\n"
               "ENDMARKER\n");
  // SE_Load returns null when it succeeds and the error text otherwise. The second argument forces
  // English.
  ASSERT_EQ(SE_Load("localizedstrings/menu.str", 0), nullptr);
  EXPECT_STREQ(SE_GetString_LoadObj("MENU_TITLE"), "Hello");
  EXPECT_STREQ(SE_GetString_LoadObj("menu_title"), "Hello") << "the lookup upper-cases";
  EXPECT_STREQ(SE_GetString_LoadObj("MENU_COMMENTED"), "a // b");
  // The file holds a backslash and the letter n, two characters, which the loader turns into one
  // line feed.
  EXPECT_STREQ(SE_GetString_LoadObj("MENU_LINES"), "one\ntwo");
  // The keyword is matched as a prefix, so REFERENCEX is read as REFERENCE followed by the name X.
  EXPECT_STREQ(SE_GetString_LoadObj("MENU_X"), "glued");
  EXPECT_STREQ(SE_GetString_LoadObj("MENU_FRENCHED"), "Francais") << "the last applied line wins";
  // SAME has no English line of its own, so it gets the text of FRENCHED, the last LANG_ENGLISH
  // line before it.
  EXPECT_STREQ(SE_GetString_LoadObj("MENU_SAME"), "English") << "#same: the English text read last";
  EXPECT_STREQ(SE_GetString_LoadObj("MENU_NONE"), "");

  ASSERT_EQ(SE_Load("localizedstrings/menu.str", 1), nullptr);
  EXPECT_STREQ(SE_GetString_LoadObj("MENU_FRENCHED"), "English") << "forced English ignores the French line";
}

TEST_F(LocalizeTest, PackageErrorsNameTheFileAndTheReason) {
  struct Case {
    const char *text;
    const char *error;
  };
  // The texts are compared exactly, and only the first three put a line feed before the file name.
  // The two format cases show that a placeholder number may not repeat and that && needs a number
  // after it. The last case is sound except for its missing ENDMARKER.
  const Case cases[] = {
      {"VERSION 2\nENDMARKER\n", "Unexpected version number 2, expecting 1!\n in localizedstrings/bad.str"},
      {"LANG_ENGLISH \"x\"\nENDMARKER\n", "Error parsing file: Unexpected \"LANG_\"\n in localizedstrings/bad.str"},
      {"WHATEVER 1\n", "Unknown keyword at linestart: \"WHATEVER 1\"\n in localizedstrings/bad.str"},
      {"REFERENCE A\nLANG_ENGLISH \"&&1 and &&1\"\n", "Illegal string format \"&&1 and &&1\" in localizedstrings/bad.str"},
      {"REFERENCE A\nLANG_ENGLISH \"&&x\"\n", "Illegal string format \"&&x\" in localizedstrings/bad.str"},
      {"REFERENCE A\nLANG_ENGLISH \"fine\"\n",
       "Truncated file, failed to find \"ENDMARKER\" at file end in file localizedstrings/bad.str"},
  };
  for (const Case &c : cases) {
    SE_NewLanguage();
    WritePackage("localizedstrings/bad.str", c.text);
    const char *error = SE_Load("localizedstrings/bad.str", 0);
    ASSERT_NE(error, nullptr) << c.text;
    EXPECT_STREQ(error, c.error);
  }
  // A file that cannot be found is reported through the returned text too, like a parse error.
  EXPECT_STREQ(SE_Load("localizedstrings/none.str", 0), "Unable to load \"localizedstrings/none.str\"!");
}

TEST_F(LocalizeTest, ReferencesResolveThroughZonesOrPackages) {
  ZoneWriter zone;
  zone.AddLocalize("EXE_HELLO", "hello &&1!");
  zone.AddLocalize("EXE_PAIR", "&&2 then &&1");
  ASSERT_TRUE(WriteAndLoad("localized_code_post_gfx_mp", zone, DB_ZONE_FLAGS_LOCALIZED_CODE));
  Cvar_Set("loc_translate", "1");
  // SEH_Wordix_GetString returns the stored text with its placeholder unfilled; filling in
  // arguments is left to SEH_LocalizeTextMessage.
  EXPECT_STREQ(SEH_Wordix_GetString("EXE_HELLO"), "hello &&1!");
  EXPECT_EQ(SEH_Wordix_GetString("EXE_NONE"), nullptr);
  // The zone has no entry of this name; the text comes from the key-name table.
  EXPECT_STREQ(SEH_Wordix_GetString("KEY_ENTER"), "Return");
  EXPECT_EQ(SEH_Wordix_GetString("KEY_NOSUCH"), nullptr) << "other KEY_ references are localize assets";
  EXPECT_STREQ(SEH_Wordix_GetString("X"), "X") << "one character is its own text";

  // \x15 sets the argument off from the reference. The literal is split after it because a hex
  // escape takes in every hex digit that follows: "\x15bob" would be read as \x15b and then "ob".
  EXPECT_STREQ(SEH_LocalizeTextMessage("EXE_HELLO\x15" "bob", "test", 0), "hello bob!");
  EXPECT_STREQ(SEH_LocalizeTextMessage("EXE_PAIR\x15" "first\x15" "second", "test", 0), "second then first")
      << "each argument fills the placeholder of its number, wherever it stands";
  // The argument's own &&1 comes out as %&1, so text inside an argument is not taken for a
  // placeholder and filled in its turn. The \x16 does not appear in the result.
  EXPECT_STREQ(SEH_LocalizeTextMessage("EXE_HELLO\x15\x16" "a&&1b", "test", 0), "hello a%&1b!");
  // With no reference in front, the pieces are joined as they are and the separators vanish.
  EXPECT_STREQ(SEH_LocalizeTextMessage("\x15" "one\x15" "two", "test", 0), "onetwo");
  // With 1 as the last argument an unresolved reference gives null; with 0 the caller gets some
  // text back.
  EXPECT_EQ(SEH_LocalizeTextMessage("EXE_NONE", "test", 1), nullptr);
  EXPECT_STREQ(SEH_LocalizeTextMessage("EXE_NONE", "test", 0), "EXE_NONE") << "warnings off: the piece itself";
  Cvar_Set("loc_warnings", "1");
  print_capture::Start();
  EXPECT_STREQ(SEH_LocalizeTextMessage("EXE_NONE", "test", 0), "^1UNLOCALIZED(^7EXE_NONE^1)^7");
  EXPECT_STREQ(SEH_SafeTranslateString("EXE_NONE"), "^1UNLOCALIZED(^7EXE_NONE^1)^7");
  EXPECT_NE(print_capture::Text().find("WARNING: Could not translate part of test: \"EXE_NONE\"\n"),
            std::string::npos);
  EXPECT_NE(print_capture::Text().find("WARNING: Could not translate exe string \"EXE_NONE\"\n"), std::string::npos);
  Cvar_Set("loc_warnings", "0");
  Cvar_Set("loc_translate", "0");
  EXPECT_STREQ(SEH_Wordix_GetString("EXE_HELLO"), "EXE_HELLO") << "translation off: every reference is itself";
  Cvar_Set("loc_translate", "1");

  // Zone files off: the string packages answer; a reference they lack resolves to nothing.
  Cvar_SetBool(com_useFastFiles, 0);
  WritePackage("localizedstrings/english/exe.str", "REFERENCE LOOSE\nLANG_ENGLISH \"loose\"\nENDMARKER\n");
  ASSERT_EQ(SE_LoadLanguage(0), nullptr);
  EXPECT_STREQ(SEH_Wordix_GetString("EXE_LOOSE"), "loose");
  EXPECT_EQ(SEH_Wordix_GetString("EXE_HELLO"), nullptr);
  Cvar_SetBool(com_useFastFiles, 1);
}

TEST_F(LocalizeTest, DoubleByteLettersAndDisplayedLength) {
  // The colour codes ^1 and ^7 and the line feed count nothing: "red" is 3, " and" 4 and "plain"
  // 5, and the lone ^ at the end counts as 1, which makes 13.
  EXPECT_EQ(SEH_PrintStrlen("^1red^7 and\nplain^"), 13);
  struct Case {
    int language;
    unsigned char lead, trail;
    int code, used, punctuation;
  };
  // A pair is joined as lead * 256 + trail, so 0x82 and 0xA0 give 0x82A0 with 2 bytes used.
  // Language 0 takes the same bytes singly, and elsewhere a lead or trail outside the language's
  // range makes the lead a letter by itself, with 1 byte used.
  const Case cases[] = {
      {0, '!', 0, '!', 1, 1},           {0, 0x82, 0xA0, 0x82, 1, 0},
      {10, 0x82, 0xA0, 0x82A0, 2, 0},   {10, 0x81, 0x41, 0x8141, 2, 1},  {10, 0xA0, 0x41, 0xA0, 1, 0},
      {8, 0xB0, 0xA1, 0xB0A1, 2, 0},    {8, 0xB0, 0x41, 0xB0, 1, 0},
      {9, 0xA1, 0x40, 0xA140, 2, 1},    {9, 0xC7, 0x40, 0xC7, 1, 0},
      {11, 0x81, 0x41, 0x8141, 2, 1},   {11, 0x81, 0x40, 0x81, 1, 0},
  };
  for (const Case &c : cases) {
    Cvar_Set("loc_language", std::to_string(c.language).c_str());
    // Has to follow each change of loc_language, so that the decoder works with the new language.
    SEH_UpdateCurrentAsian();
    int used = 0;
    int punctuation = 0;
    EXPECT_EQ(SEH_DecodeLetter(c.lead, c.trail, &used, &punctuation), c.code) << c.language << " " << int(c.lead);
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(punctuation, c.punctuation);
  }
  Cvar_Set("loc_language", "10");
  SEH_UpdateCurrentAsian();
  EXPECT_EQ(SEH_PrintStrlen("a\x82\xA0" "b"), 3) << "a two-byte letter counts once";
  Cvar_Set("loc_language", "0");
  SEH_UpdateCurrentAsian();
}

TEST_F(LocalizeTest, LanguageSelectionWithoutLocalizedAssets) {
  print_capture::Start();
  // The scratch tree has no localized assets, so the choice of 4 cannot stand and the cvar falls
  // back to 0.
  Cvar_Set("loc_language", "4");
  SEH_UpdateLanguageInfo();
  EXPECT_NE(print_capture::Text().find("ERROR: No languages available because no localized assets were found\n"),
            std::string::npos);
  EXPECT_EQ(Cvar_VariableIntegerValue("loc_language"), 0);
}

TEST_F(LocalizeTest, LocalizationTextFileOfTheWorkingFolder) {
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
  // localization.txt is looked for in the working folder, so the test moves into its scratch root
  // and goes back at the end for the sake of later tests.
  ASSERT_EQ(chdir(root_.c_str()), 0);
  // Without the file the language is "english" and each reference asked for here answers with its
  // own name.
  Win_InitLocalization();
  EXPECT_STREQ(Win_GetLanguage(), "english");
  EXPECT_STREQ(Win_LocalizeRef("A"), "A");

  fs_test::WriteFile(root_ + "/localization.txt", "german");
  Win_InitLocalization();
  EXPECT_EQ(Win_GetLanguage(), nullptr) << "one line without a line feed sets nothing";

  // The first line names the language, and after it come pairs of name and text. Quotes keep a
  // space inside a text, so A stands for x and B for "y y".
  fs_test::WriteFile(root_ + "/localization.txt", "german\nA x B \"y y\"\n");
  Win_InitLocalization();
  EXPECT_STREQ(Win_GetLanguage(), "german");
  EXPECT_STREQ(Win_LocalizeRef("B"), "y y");
  EXPECT_STREQ(Win_LocalizeRef("a"), "a") << "names compare case-sensitively";
  EXPECT_STREQ(Win_LocalizeRef("D"), "D");
  Win_ShutdownLocalization();
  EXPECT_EQ(Win_GetLanguage(), nullptr);
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
}  // namespace assets_test
