#include "util/Errors.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace vt {

namespace {

std::string Concat(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text.append(piece);
  return text;
}

template <std::size_t N>
struct Literal {
  constexpr Literal(const char (&literal)[N]) { std::copy_n(literal, N, text); }
  char text[N];
};

// A failure class is known by one function of its own: it gives the name that the report prints,
// and its entry is where the report says a failure of the class was raised. The same failure must
// be reported the same way whichever thread raised it and whatever the optimizer made of the
// raising code, and the code of one raise has many places: inlined into each of its callers,
// cloned, moved into another thread's loop, or merged across units by link-time optimisation. A
// function whose address is taken has exactly one definition in every build, and a body that
// differs from every other (its own name) keeps the compiler and the linker from folding two
// classes into one address.
template <Literal kName>
const char* FailureClass() noexcept {
  return kName.text;
}

}  // namespace

EVantrelError::EVantrelError(ClassNameFunction className, std::string message)
    : class_name_(className), message_(std::move(message)) {}

const void* EVantrelError::RaiseAddress() const noexcept {
  return reinterpret_cast<const void*>(class_name_);
}

EAbort::EAbort() : EVantrelError(FailureClass<"EAbort">, "Operation aborted") {}

EFOpenError::EFOpenError(std::string_view path, std::string_view osText)
    : EVantrelError(FailureClass<"EFOpenError">,
                    Concat({"Cannot open file \"", path, "\". ", osText})) {}

EFCreateError::EFCreateError(std::string_view path, std::string_view osText)
    : EVantrelError(FailureClass<"EFCreateError">,
                    Concat({"Cannot create file \"", path, "\". ", osText})) {}

EOutOfMemory::EOutOfMemory() : EVantrelError(FailureClass<"EOutOfMemory">, "Out of memory") {}

EIntOverflow::EIntOverflow() : EVantrelError(FailureClass<"EIntOverflow">, "Integer overflow") {}

ERangeError::ERangeError() : EVantrelError(FailureClass<"ERangeError">, "Range check error") {}

EZDecompressionError::EZDecompressionError(std::string_view zlibText)
    : EVantrelError(FailureClass<"EZDecompressionError">, std::string(zlibText)) {}

EVariantTypeCastError::EVariantTypeCastError(std::string_view from, std::string_view to)
    : EVantrelError(
          FailureClass<"EVariantTypeCastError">,
          Concat({"Could not convert variant of type (", from, ") into type (", to, ")"})) {}

EVariantOverflowError::EVariantOverflowError(std::string_view from, std::string_view to)
    : EVantrelError(
          FailureClass<"EVariantOverflowError">,
          Concat({"Overflow while converting variant of type (", from, ") into type (", to, ")"})) {
}

EPropertyConvertError::EPropertyConvertError(std::string_view typeName)
    : EVantrelError(FailureClass<"EPropertyConvertError">,
                    Concat({"Invalid property type: ", typeName})) {}

EInOutError::EInOutError(int code)
    : EVantrelError(FailureClass<"EInOutError">, "I/O error " + std::to_string(code)) {}

}  // namespace vt
