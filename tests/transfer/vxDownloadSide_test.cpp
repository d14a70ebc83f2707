#include "vxDownloadSide.h"

#include <gtest/gtest.h>

#include <string>

#include "kovAlloc.h"
#include "kovOwned.h"

namespace {

// A cached list that cannot be deleted makes way for one beside it: "(2)"
// goes before the file name's last dot, never into a folder's name.
TEST(vxDownloadSideTest, NamesTheSecondCacheBesideTheFirst) {
  const struct {
    const char* path;
    const char* second;
  } cases[] = {
      {"/p/lists/up.vxlst", "/p/lists/up(2).vxlst"},
      {"/p/lists/up.xml.bz2", "/p/lists/up.xml(2).bz2"},
      {"/p/lists.d/up", "/p/lists.d/up(2)"},
      {"up", "up(2)"},
  };
  for (const auto& c : cases) {
    kovOwned<char> second(vxDownloadSide::secondName(c.path));
    EXPECT_STREQ(second.get(), c.second) << c.path;
  }
}

}  // namespace
