/*
 * Builds real trees in a temporary directory and checks what empty_directory and remove_tree
 * delete, what they leave and what they return. The first two tests share the tree of make_tree,
 * in which a link leads to a file that must survive; the last builds a chain of directories too
 * deep for the removal.
 */
#include "services/remove_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using harness::exists;
using harness::TempDir;
using harness::write_file;

// A tree of files, directories and links, with a file outside it that a
// link inside points to.
void make_tree(const TempDir& dir) {
  mkdir((dir / "tree").c_str(), 0700);
  mkdir((dir / "tree/a").c_str(), 0700);
  mkdir((dir / "tree/a/b").c_str(), 0700);
  for (int i = 0; i < 300; ++i)  // more entries than one read of the directory gives
    write_file(dir / ("tree/a/b/file" + std::to_string(i)), "x");
  write_file(dir / "tree/top", "x");
  mkdir((dir / "outside").c_str(), 0700);
  write_file(dir / "outside/kept", "x");
  symlink((dir / "outside").c_str(), (dir / "tree/a/link").c_str());
  chmod((dir / "tree/top").c_str(), 0);  // a read-only file goes as well
}

TEST(RemoveTree, RemovesEverythingBelowButNothingALinkPointsTo) {
  TempDir dir;
  make_tree(dir);
  EXPECT_TRUE(empty_directory((dir / "tree").c_str()));
  EXPECT_TRUE(exists(dir / "tree"));
  EXPECT_EQ(harness::list_dir(dir / "tree"), std::vector<std::string>{});
  EXPECT_TRUE(exists(dir / "outside/kept"));

  // tree/ and outside/ still exist here, so their mkdir calls fail unheeded and the rest is made
  // anew.
  make_tree(dir);
  EXPECT_TRUE(remove_tree((dir / "tree").c_str()));
  EXPECT_FALSE(exists(dir / "tree"));
  EXPECT_TRUE(exists(dir / "outside/kept"));
}

TEST(RemoveTree, ALinkInTheDirectorysPlaceIsRemovedNotFollowed) {
  TempDir dir;
  make_tree(dir);
  symlink((dir / "outside").c_str(), (dir / "link").c_str());
  // O_NOFOLLOW makes opening the link fail: empty_directory stops there, while remove_tree falls
  // back to unlinkat, which takes the link itself.
  EXPECT_FALSE(empty_directory((dir / "link").c_str()));
  EXPECT_TRUE(remove_tree((dir / "link").c_str()));
  EXPECT_FALSE(exists(dir / "link"));
  EXPECT_TRUE(exists(dir / "outside/kept"));
  EXPECT_FALSE(remove_tree((dir / "missing").c_str()));
}

TEST(RemoveTree, GoesOnlyAFewLevelsDown) {
  TempDir dir;
  std::string deep = dir / "tree";
  // Makes tree and seven "d" below it. The removal enters four of those at most, so the fifth
  // stays and keeps every directory above it from going.
  for (int level = 0; level < 8; ++level) {
    mkdir(deep.c_str(), 0700);
    deep += "/d";
  }
  EXPECT_FALSE(remove_tree((dir / "tree").c_str()));
  EXPECT_TRUE(exists(dir / "tree"));
}

}  // namespace
