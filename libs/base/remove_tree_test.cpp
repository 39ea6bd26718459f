/*
 * Tests remove_tree on a tree too deep for the open-file limit and PATH_MAX, and on a tree holding
 * folder and file links and a named pipe. Each test gets its own folder under the temporary
 * folder, made in SetUp and removed in TearDown. The checks look at both the removed tree and the
 * files the links point to.
 */
#include "base/remove_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/testing/deep_tree.h"

namespace quonvel::base {
namespace {

namespace fs = std::filesystem;

class RemoveTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep parallel runs and separate tests out of each other's
    // folders.
    root_ = fs::temp_directory_path() /
            ("quonvel_remove_tree_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left under the same name by an earlier run before the folder is made again.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  // Cleans up with the function under test; its result is ignored because a failing test has
  // already reported it.
  void TearDown() override { (void)remove_tree(root_); }
  fs::path root_;
};

TEST_F(RemoveTree, TreeDeeperThanTheDescriptorLimitAndPathMaxGoesWhole) {
  const fs::path top = root_ / "deep";
  // 500 levels is past the 456 at which the full path outgrows PATH_MAX, with a few empty files
  // along the way.
  ASSERT_TRUE(testing::make_deep_tree(top, 500));
  // The descriptors already open in this process plus a handful for the walk.
  auto removed = testing::with_descriptor_limit(testing::open_descriptor_count() + 8,
                                                [&] { return remove_tree(top); });
  // On failure the walk's error text is printed with the expectation.
  EXPECT_TRUE(removed.has_value()) << removed.error();
  EXPECT_FALSE(fs::exists(top));
}

TEST_F(RemoveTree, LinksAreRemovedNotFollowed) {
  fs::create_directories(root_ / "outside" / "keep");
  std::ofstream(root_ / "outside" / "keep" / "file") << "x";
  fs::create_directories(root_ / "tree" / "sub");
  std::ofstream(root_ / "tree" / "sub" / "a") << "a";
  // If the walk followed this link into "outside", keep/file would be removed, which the check
  // after the removal catches.
  fs::create_directory_symlink(root_ / "outside", root_ / "tree" / "sub" / "folder_link");
  fs::create_symlink(root_ / "outside" / "keep" / "file", root_ / "tree" / "file_link");
  ::mkfifo((root_ / "tree" / "pipe").c_str(), 0600);

  ASSERT_TRUE(remove_tree(root_ / "tree").has_value());
  EXPECT_FALSE(fs::exists(root_ / "tree"));
  EXPECT_TRUE(fs::exists(root_ / "outside" / "keep" / "file"));

  // A link given as the root is removed itself.
  fs::create_directory_symlink(root_ / "outside", root_ / "root_link");
  ASSERT_TRUE(remove_tree(root_ / "root_link").has_value());
  EXPECT_FALSE(fs::is_symlink(root_ / "root_link"));
  EXPECT_TRUE(fs::exists(root_ / "outside" / "keep" / "file"));
  // A root that does not exist counts as success.
  EXPECT_TRUE(remove_tree(root_ / "missing").has_value());
}

}  // namespace
}  // namespace quonvel::base
