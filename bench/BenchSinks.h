// Where the benchmarks send a split's packet records and lines: nowhere. The records' bytes are
// counted, so that a run can tell how much it wrote.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/LogStream.h"
#include "util/TextOutput.h"

namespace vt::bench {

// Takes every write and keeps nothing but the count.
class CountingSink : public LogStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    size_ += count;
    return count;
  }
  int64_t Size() override { return size_; }
  int64_t Position() override { return size_; }
  bool Truncate(int64_t size) override {
    size_ = size;
    return true;
  }

 private:
  int64_t size_ = 0;
};

class NoLines : public TextOutput {
 public:
  void WriteLine(std::u16string_view) override {}
};

}  // namespace vt::bench
