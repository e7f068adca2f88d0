// The failures of the tool. Each carries the class name and the message that the failure
// report prints, and the address the report says it was raised at (shown relative to the
// program's load address): one address for each class, whichever code or thread raised it and
// whatever the optimizer made of that code.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace vt {

class EVantrelError : public std::exception {
 public:
  // The name the report prints ("EAbort", ...).
  const char* ClassName() const noexcept { return class_name_(); }
  // UTF-8.
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  // Where the failure was raised: the code that stands for its class (Errors.cpp says why).
  const void* RaiseAddress() const noexcept;

 protected:
  using ClassNameFunction = const char* (*)() noexcept;
  // `className` gives the class's name; each class has one function of its own.
  EVantrelError(ClassNameFunction className, std::string message);

 private:
  ClassNameFunction class_name_;
  std::string message_;
};

// The run abort: raised after the record writer has said what went wrong.
class EAbort : public EVantrelError {
 public:
  EAbort();
};

// `path` is the file's full path; `osText` the operating system's description of the error.
class EFOpenError : public EVantrelError {
 public:
  EFOpenError(std::string_view path, std::string_view osText);
};

class EFCreateError : public EVantrelError {
 public:
  EFCreateError(std::string_view path, std::string_view osText);
};

class EOutOfMemory : public EVantrelError {
 public:
  EOutOfMemory();
};

class EIntOverflow : public EVantrelError {
 public:
  EIntOverflow();
};

class ERangeError : public EVantrelError {
 public:
  ERangeError();
};

// `zlibText` is zlib's own text for the error code ("data error", ...).
class EZDecompressionError : public EVantrelError {
 public:
  explicit EZDecompressionError(std::string_view zlibText);
};

// "Could not convert variant of type (from) into type (to)".
class EVariantTypeCastError : public EVantrelError {
 public:
  EVariantTypeCastError(std::string_view from, std::string_view to);
};

// "Overflow while converting variant of type (from) into type (to)".
class EVariantOverflowError : public EVantrelError {
 public:
  EVariantOverflowError(std::string_view from, std::string_view to);
};

// "Invalid property type: typeName".
class EPropertyConvertError : public EVantrelError {
 public:
  explicit EPropertyConvertError(std::string_view typeName);
};

// "I/O error code", with the operating system's error code.
class EInOutError : public EVantrelError {
 public:
  explicit EInOutError(int code);
};

}  // namespace vt
