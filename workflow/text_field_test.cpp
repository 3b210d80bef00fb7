/*
 * Tests a text field at its limit: filled exactly, one character over, and unchanged after a
 * refusal.
 */
#include "workflow/text_field.h"

#include <gtest/gtest.h>

#include <string>

TEST(TextField, HoldsAtMostWidthLessOneCharacters) {
  TextField<8> field;
  EXPECT_EQ(TextField<8>::capacity, 7u);
  EXPECT_TRUE(field.assign("1234567"));
  EXPECT_EQ(field.view(), "1234567");
  EXPECT_EQ(std::string(field.c_str()), "1234567");
}

TEST(TextField, RefusesWhatDoesNotFitAndStaysAsItWas) {
  TextField<8> field;
  ASSERT_TRUE(field.assign("abc"));
  // Eight characters equal the array's width, leaving no byte for the terminator.
  EXPECT_FALSE(field.assign("12345678"));
  EXPECT_EQ(field.view(), "abc");
  // 3 + 4 = 7 reaches capacity exactly, so even one more character is refused.
  EXPECT_TRUE(field.append("defg"));
  EXPECT_FALSE(field.append("h"));
  EXPECT_EQ(field.view(), "abcdefg");
  EXPECT_EQ(field.c_str()[7], '\0');
}
