// Whether the build runs under the address sanitizer, for the few places that must know: it
// checks the bounds only of memory that the allocator hands out, and ends the process on a request
// for more memory than it can give instead of failing the request. Both it and the thread
// sanitizer make every stack frame larger and reserve address space by the terabyte.
#pragma once

namespace vt {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// Whether the build runs under the thread sanitizer, whose shadow of every byte written makes
// the memory that a run holds no figure of the program's own.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace vt
