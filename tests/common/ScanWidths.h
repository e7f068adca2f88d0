// Runs a parameterized test once per scan width that this processor can run.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "util/TextScan.h"

namespace vt::test {

// A fixture whose tests run with the scans of their parameter's width.
class ScanWidthTest : public ::testing::TestWithParam<const TextScans*> {
 protected:
  void SetUp() override { UseTextScans(*GetParam()); }
  void TearDown() override { UseTextScans(*RunnableTextScans().back()); }
};

inline std::string ScanWidthName(const ::testing::TestParamInfo<const TextScans*>& testInfo) {
  return "Width" + std::to_string(static_cast<int>(testInfo.param->width));
}

}  // namespace vt::test

#define VT_INSTANTIATE_FOR_EVERY_SCAN_WIDTH(Fixture)                                            \
  INSTANTIATE_TEST_SUITE_P(EveryWidth, Fixture, ::testing::ValuesIn(::vt::RunnableTextScans()), \
                           ::vt::test::ScanWidthName)
