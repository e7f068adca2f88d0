// What CreatePart and KeepHeld promise on every platform about parts that a run holds.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/Env.h"
#include "util/Errors.h"

namespace vt::test {

// A part being written, and one kept held after its close, cannot be created again (the failure's
// message is `refused`) and is not emptied by the try; once it goes, it can. `contents` reads the
// file at `path`.
inline void ExpectPartHeldWhileWrittenAndKeptHeld(Env& env, const std::string& path,
                                                  const std::string& refused,
                                                  const std::function<std::string()>& contents) {
  auto expectRefused = [&] {
    try {
      env.CreatePart(path, nullptr, {});
      ADD_FAILURE() << "created " << path << " twice";
    } catch (const EFCreateError& failure) {
      EXPECT_EQ(failure.Message(), refused);
    }
  };
  std::unique_ptr<File> part = env.CreatePart(path, nullptr, {});
  ASSERT_EQ(part->Write("written", 7), 7);
  expectRefused();
  part->KeepHeld();
  EXPECT_EQ(part->Close(), 0);
  expectRefused();
  EXPECT_EQ(contents(), "written") << "a refused part is not emptied";
  part.reset();
  EXPECT_EQ(env.CreatePart(path, nullptr, {})->Size(), 0);
}

}  // namespace vt::test
