// The failure report places a failure at one address for its class, whatever code raised it: the
// same raise inlined into two callers, called out of line, or made on another thread must not
// give two reports.
#include "util/Errors.h"

#include <gtest/gtest.h>

#include <exception>
#include <set>
#include <string>
#include <thread>

namespace vt {
namespace {

// Rethrows to reach the stored object and returns the address it recorded; the exception must
// derive from EVantrelError, or it escapes the test.
const void* AddressOf(const std::exception_ptr& raised) {
  try {
    std::rethrow_exception(raised);
  } catch (const EVantrelError& failure) {
    return failure.RaiseAddress();
  }
}

// noinline keeps this throw in a body of its own, a second raise site whose address must still
// match the inline one.
template <class Failure, class... Arguments>
[[gnu::noinline]] std::exception_ptr RaisedOutOfLine(Arguments... arguments) {
  try {
    throw Failure(arguments...);
  } catch (...) {
    return std::current_exception();
  }
}

// What the report shows of one failure: class name, message and the address it is placed at.
struct Raised {
  std::string className;
  std::string message;
  const void* address;
};

// Raises `Failure` three ways and expects one address of them; gives what the report would show.
template <class Failure, class... Arguments>
Raised RaiseEveryWay(Arguments... arguments) {
  std::exception_ptr onThread;
  // join completes before onThread is read, so the exception captured on the thread is visible
  // here.
  std::thread([&] {
    try {
      throw Failure(arguments...);
    } catch (...) {
      onThread = std::current_exception();
    }
  }).join();
  try {
    throw Failure(arguments...);
  } catch (const EVantrelError& failure) {
    // The address must be set before it is compared with the other two raises.
    EXPECT_NE(failure.RaiseAddress(), nullptr) << failure.ClassName();
    EXPECT_EQ(AddressOf(RaisedOutOfLine<Failure>(arguments...)), failure.RaiseAddress())
        << failure.ClassName() << " raised out of line";
    EXPECT_EQ(AddressOf(onThread), failure.RaiseAddress())
        << failure.ClassName() << " raised on another thread";
    return {failure.ClassName(), failure.Message(), failure.RaiseAddress()};
  }
}

// Runs RaiseEveryWay for every class while the table is built, then checks each name and message
// against the expected text.
TEST(FailureClasses, EachClassHasOneAddressOfItsOwnWhereverItIsRaised) {
  const struct Case {
    Raised raised;
    const char* className;
    const char* message;
  } cases[] = {
      {RaiseEveryWay<EAbort>(), "EAbort", "Operation aborted"},
      {RaiseEveryWay<EFOpenError>("/logs/Sample.vtl", "Permission denied"), "EFOpenError",
       "Cannot open file \"/logs/Sample.vtl\". Permission denied"},
      {RaiseEveryWay<EFCreateError>("/logs/Sample-0001.vtl", "Is a directory"), "EFCreateError",
       "Cannot create file \"/logs/Sample-0001.vtl\". Is a directory"},
      {RaiseEveryWay<EOutOfMemory>(), "EOutOfMemory", "Out of memory"},
      {RaiseEveryWay<EIntOverflow>(), "EIntOverflow", "Integer overflow"},
      {RaiseEveryWay<ERangeError>(), "ERangeError", "Range check error"},
      {RaiseEveryWay<EZDecompressionError>("data error"), "EZDecompressionError", "data error"},
      {RaiseEveryWay<EVariantTypeCastError>("UnicodeString", "Int64"), "EVariantTypeCastError",
       "Could not convert variant of type (UnicodeString) into type (Int64)"},
      {RaiseEveryWay<EVariantOverflowError>("UnicodeString", "Double"), "EVariantOverflowError",
       "Overflow while converting variant of type (UnicodeString) into type (Double)"},
      {RaiseEveryWay<EPropertyConvertError>("TTimeStamp"), "EPropertyConvertError",
       "Invalid property type: TTimeStamp"},
      {RaiseEveryWay<EInOutError>(28), "EInOutError", "I/O error 28"},
  };
  std::set<const void*> addresses;
  for (const Case& c : cases) {
    EXPECT_EQ(c.raised.className, c.className);
    EXPECT_EQ(c.raised.message, c.message);
    // insert returns false in .second for an address already in the set, so two classes sharing
    // one address fail here.
    EXPECT_TRUE(addresses.insert(c.raised.address).second)
        << c.className << " shares its address with another class";
  }
}

}  // namespace
}  // namespace vt
