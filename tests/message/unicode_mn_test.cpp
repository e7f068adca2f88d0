#include <gtest/gtest.h>

#include "message/UnicodeMn.h"

namespace vt {
namespace {

// Known members and neighbours of the generated ranges.
TEST(UnicodeMnTest, KnowsMarksAndTheirNeighbours) {
  for (char16_t mark : {u'\u0300', u'\u036F', u'\u0483', u'\u05BF', u'\u0E31', u'\u20D0', u'\u302A',
                        u'\uFE00', u'\uFE0F', u'\uFE20', u'\uFE2F'}) {
    EXPECT_TRUE(IsNonSpacingMark(mark)) << static_cast<unsigned>(mark);
  }
  // Letters, a spacing mark (Mc), an enclosing mark (Me), surrogates and the ends of the plane.
  for (char16_t other : {u'\0', u'A', u'\u02FF', u'\u0370', u'\u0903', u'\u20DD', u'\uFE10',
                         u'\uFE30', u'\xD834', u'\xDD67', u'\uFFFF'}) {
    EXPECT_FALSE(IsNonSpacingMark(other)) << static_cast<unsigned>(other);
  }
}

}  // namespace
}  // namespace vt
