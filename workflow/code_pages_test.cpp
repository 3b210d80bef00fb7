/*
 * Checks the ways between code page 437 and the locale's character set: how a description is
 * shown, how it is read back or refused, when a stored one counts as the wanted one, and how a
 * long one is cut. The larger tests run a table of cases through one loop. The round-trip test
 * ties the two directions together by feeding what shown_description returns to
 * description_from_locale.
 */
#include "workflow/code_pages.h"

#include <gtest/gtest.h>

#include <string>

#include "services/cp437.h"
#include "services/shown_text.h"

namespace {

TEST(DescriptionForLocale, ShowsCodePage437AsTheScreenDoes) {
  EXPECT_EQ(shown_description("Caf\x82 \x01\x1B\x7F\xB0", true),
            "Caf\xC3\xA9 \xE2\x98\xBA\xE2\x86\x90\xE2\x8C\x82\xE2\x96\x91");  // é ☺ ← ⌂ ░
  // Outside UTF-8 the control bytes 01, 1B and 7F each become "?", while 82 and B0 pass unchanged.
  EXPECT_EQ(shown_description("Caf\x82 \x01\x1B\x7F\xB0", false), "Caf\x82 ???\xB0");
  EXPECT_EQ(shown_description("\t", true), "\xE2\x97\x8B");  // ○: one line whatever it holds
  EXPECT_EQ(shown_description("", true), "");
}

TEST(DescriptionFromLocale, TakesBackWhatTheListShowsAndRefusesTheRest) {
  struct Case {
    std::string text;
    bool utf8;
    bool stored;
    std::string cp437_or_reason;  // the bytes, or a part of the reason
  };
  // Some literals are split after an escape, as before the "e" of the second case, because a hex
  // escape takes in every hex digit that follows it.
  const Case cases[] = {
      {"Plain text", true, true, "Plain text"},
      {"Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e", true, true, "Cr\x8Ame br\x96l\x82" "e"},
      {"\xE2\x98\xBA \xE2\x8C\x82 \xE2\x94\x80", true, true, "\x01 \x7F \xC4"},  // ☺ ⌂ ─
      {"Price 5 \xE2\x82\xAC", true, false, "\xE2\x82\xAC (U+20AC), which code page 437 lacks"},
      {"Line \xE2\x97\x99 feed", true, false, "U+25D9"},   // ◙, LF's glyph: not in a line
      {"Ctrl-Z \xE2\x86\x92", true, false, "U+2192"},      // →, Ctrl-Z's glyph
      {"Tab\there", true, false, "control character"},
      {"Bad \xC3 UTF-8", true, false, "not valid UTF-8"},
      {std::string(60, 'x'), true, true, std::string(60, 'x')},
      {std::string(61, 'x'), true, false, "61 characters long"},
      {[] { std::string s; for (int i = 0; i < 60; ++i) s += "\xC3\xA9"; return s; }(), true,
       true, std::string(60, '\x82')},  // 60 characters, 120 bytes
      {"Caf\x82 \xB0", false, true, "Caf\x82 \xB0"},  // other locales: the bytes as they are
      {"Tab\there", false, false, "control character"},
      {std::string(61, 'y'), false, false, "at most 60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    const auto got = description_from_locale(c.text, c.utf8, why);
    // ASSERT rather than EXPECT, since *got below must not be read from an empty optional; a
    // failure leaves the test, so later cases do not run.
    ASSERT_EQ(got.has_value(), c.stored) << why;
    if (c.stored) {
      EXPECT_EQ(*got, c.cp437_or_reason);
    } else {
      EXPECT_NE(why.find(c.cp437_or_reason), std::string::npos) << why;
    }
  }
}

TEST(DescriptionFromLocale, EveryByteAFirstLineCanHoldComesBackFromItsListedForm) {
  for (int b = 1; b < 256; ++b) {
    // The way back refuses the glyphs of these three bytes, so they have no round trip.
    if (b == '\n' || b == '\r' || b == 0x1A) continue;
    const std::string byte(1, static_cast<char>(b));
    std::string why;
    EXPECT_EQ(description_from_locale(shown_description(byte, true), true, why), byte)
        << "byte " << b << ": " << why;
    // Outside UTF-8 the control bytes all share the form "?", from which the byte cannot be told
    // again.
    if (b >= 0x20 && b != 0x7F) {
      EXPECT_EQ(description_from_locale(shown_description(byte, false), false, why), byte);
    }
  }
}

TEST(SameDescription, WhatAFileListCannotShowMakesNoDifference) {
  EXPECT_TRUE(same_description("Text", "Text", true));
  EXPECT_TRUE(same_description("  Text \t", "Text", true));   // blanks at either end
  EXPECT_FALSE(same_description("Text", "Text!", true));
  EXPECT_FALSE(same_description("Te  xt", "Te xt", true));
  EXPECT_FALSE(same_description("", "Text", true));
  EXPECT_TRUE(same_description("Bell\x07", "Bell?", false));  // listed as "?" outside UTF-8
  // In UTF-8 the byte 07 is listed as its own glyph, so a "?" there is a real difference.
  EXPECT_FALSE(same_description("Bell\x07", "Bell?", true));
  EXPECT_FALSE(same_description("Bell!", "Bell?", false));
}

}  // namespace

namespace {

TEST(DescriptionFromLocale, SaysEveryProblemOfATextAtOnce) {
  std::string why;
  const std::string text = "Price 5 \xE2\x82\xAC " + std::string(60, 'x');  // 70 characters
  EXPECT_FALSE(description_from_locale(text, true, why));
  EXPECT_NE(why.find("U+20AC"), std::string::npos) << why;
  // The length counts characters, the refused one included: 8 + 1 + 1 + 60 = 70, though the text
  // takes 72 bytes.
  EXPECT_NE(why.find("it is 70 characters long"), std::string::npos) << why;
}

TEST(CutDescription, CutsAtTheLastBlankBeforeThe61stCharacter) {
  struct Case {
    std::string text, cut;
  };
  // Fifty letters, a blank and ten more make 61 characters, so the cut falls at the blank and
  // leaves 50; with nine more it is 60 and stays whole.
  const std::string fifty(50, 'a');
  const Case cases[] = {
      {fifty + " bbbbbbbbb", fifty + " bbbbbbbbb"},                    // 60: as it is
      {fifty + " bbbbbbbbb cc", fifty + " bbbbbbbbb"},                 // a blank at the 61st
      {fifty + " bbbbbbbbbb", fifty},                                  // 61: cut at the blank
      {fifty + "   bbbbbbbbbbbbbbb", fifty},                           // blanks at its end go
      {std::string(70, 'z'), std::string(60, 'z')},                    // no blank: at 60
  };
  for (const Case& c : cases) EXPECT_EQ(cut_description(c.text), c.cut) << c.text;
  std::string why;
  EXPECT_EQ(description_from_locale(fifty + " bbbbbbbbbb", true, why, TooLong::cut), fifty);
  EXPECT_EQ(description_from_cp437(fifty + " bbbbbbbbbb", why, TooLong::cut), fifty);
}

}  // namespace
