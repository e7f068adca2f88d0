// Whether the build runs under the address sanitizer, for the few places that must know: it
// checks the bounds only of memory that the allocator hands out, and ends the process on a request
// for more memory than it can give instead of failing the request.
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

}  // namespace vt
