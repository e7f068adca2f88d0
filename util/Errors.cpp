#include "util/Errors.h"

#include <utility>

namespace vt {

namespace {

std::string Concat(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text.append(piece);
  return text;
}

}  // namespace

// Kept out of line so that the return address names the code that raised the failure.
[[gnu::noinline]] EVantrelError::EVantrelError(const char* className, std::string message)
    : class_name_(className),
      message_(std::move(message)),
      raise_address_(__builtin_extract_return_addr(__builtin_return_address(0))) {}

EAbort::EAbort() : EVantrelError("EAbort", "Operation aborted") {}

EFOpenError::EFOpenError(std::string_view path, std::string_view osText)
    : EVantrelError("EFOpenError", Concat({"Cannot open file \"", path, "\". ", osText})) {}

EFCreateError::EFCreateError(std::string_view path, std::string_view osText)
    : EVantrelError("EFCreateError", Concat({"Cannot create file \"", path, "\". ", osText})) {}

EOutOfMemory::EOutOfMemory() : EVantrelError("EOutOfMemory", "Out of memory") {}

EIntOverflow::EIntOverflow() : EVantrelError("EIntOverflow", "Integer overflow") {}

ERangeError::ERangeError() : EVantrelError("ERangeError", "Range check error") {}

EZDecompressionError::EZDecompressionError(std::string_view zlibText)
    : EVantrelError("EZDecompressionError", std::string(zlibText)) {}

EVariantTypeCastError::EVariantTypeCastError(std::string_view from, std::string_view to)
    : EVantrelError("EVariantTypeCastError", Concat({"Could not convert variant of type (", from,
                                                     ") into type (", to, ")"})) {}

EVariantOverflowError::EVariantOverflowError(std::string_view from, std::string_view to)
    : EVantrelError("EVariantOverflowError", Concat({"Overflow while converting variant of type (",
                                                     from, ") into type (", to, ")"})) {}

EPropertyConvertError::EPropertyConvertError(std::string_view typeName)
    : EVantrelError("EPropertyConvertError", Concat({"Invalid property type: ", typeName})) {}

EInOutError::EInOutError(int code)
    : EVantrelError("EInOutError", "I/O error " + std::to_string(code)) {}

}  // namespace vt
