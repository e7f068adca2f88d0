// Where the project has settled a question that the format leaves open, or answers one
// differently from the format's wording, the reference follows the project. Every such choice is
// made here, once, with its reason; the rest of the reference takes it from here and decides none
// of them on its own. The product makes the same choices in its own code, and the tests hold it
// to these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/LogFormat.h"

namespace vt::reference::choice {

// ---------------------------------------------------------------------------------------------
// Text conversion

// A malformed UTF-8 sequence gives one U+FFFD for each of its maximal subparts (the longest start
// of a sequence that could still have become well-formed, else one byte), as the Unicode Standard
// recommends; the format leaves the count open. (ReferenceUtf.cpp.)

// ---------------------------------------------------------------------------------------------
// Packet text

// The end marker "<EOM>" and the truth words "True" and "False" are compared with the letter case
// of ASCII letters ignored and nothing else: the words are ASCII, and a locale's own foldings
// (long s, Kelvin sign, dotless i) would make a text's meaning depend on the machine's language.
// Property names are compared the same way, as the format itself says.
inline bool SameIgnoringAsciiCase(std::u16string_view text, std::u16string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t a = text[i];
    char16_t b = word[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
    if (a != b) return false;
  }
  return true;
}

// The locale-aware number conversion, and the decimal floating-point syntax of the truth-value
// step, are one syntax that no locale changes, so that a log reads the same everywhere: any
// number of spaces (U+0020); an optional "+" or "-"; a mantissa, which is either one or more
// digits, where a run of one to three leading digits may go on in groups of "," and three digits,
// optionally followed by "." and any digits, or "." and one or more digits; an optional exponent,
// "e" or "E", an optional sign and one or more digits; any number of spaces; nothing else. So
// "1,234.5e1", " -5. " and ".5E-3" are numbers; "1234,567", "1,23", "$5", "0x5", "5e", "- 5" and
// "1 000" are not. Since the truth-value step's syntax is the same, a number never reaches it:
// only "True" and "False" do. The 32-bit integer conversion takes a number of that syntax, rounded
// half to even, when it fits 32 bits; otherwise the double conversion takes it.
//
// A number of that syntax too large for a double is the conversion's overflow
// (EVariantOverflowError); one so near zero that a double cannot tell it from zero reads as zero.
// A number that a double holds but that lies outside the property's range, 64-bit or not, is a
// range failure (ERangeError). (ReferenceNumbers.cpp.)

// A quoted item without a closing quotation mark runs to the end of the text whatever the length
// of its content, also when that content is exactly two characters long (which the format leaves
// open): one rule for every length. Two characters name no property, so no record shows it.
inline constexpr bool kOpenQuotedItemOfTwoIsEmpty = false;

// Non-spacing marks and low surrogates are dropped where the splitter passes over a character of
// its own, a delimiter or a blank, and nowhere else: the format names only those two places. A
// mark right behind a quoted item's closing quotation mark is kept and begins the next item; one
// right behind an opening quotation mark belongs to the item. (ReferenceMessage.cpp.)

// An item that needs quoting and holds U+0000 is written whole, the part from U+0000 on included,
// with every quotation mark doubled: the writer keeps what it was given, and a reader keeps the
// value up to the U+0000 either way. (ReferenceMessage.cpp.)

// ---------------------------------------------------------------------------------------------
// Records

// Where a format ID should begin but only one to three bytes are left, the record cannot be read:
// the run ends as at a record cut short, rather than reading a format ID made of those bytes and
// the previous one's. (ReadFormatId.)

// A packet or compressed packet record whose length is more than what is left of the input is
// refused as soon as its length is read, without reading the rest of the input: a damaged length
// must not cost memory that the file cannot fill. The record is refused either way, and the run
// ends there; only where the input's position stands differs.
inline constexpr bool kLengthBeyondInputRefusedUnread = true;

// A fixed-layout record whose two text lengths together are more than this is refused like a
// negative length: its size would not fit a signed 32-bit integer, refusing it is one of the two
// outcomes the format allows, and it costs no memory.
inline constexpr int64_t kMaxFixedTextLengths = fixed::kMaxTextLengths;

// A compressed payload that ends before its zlib stream does (inflate's Z_BUF_ERROR) or whose
// stream asks for a preset dictionary (Z_NEED_DICT) can make no progress; it ends the run as a
// decompression failure with zlib's text ("buffer error", "need dictionary") rather than being
// refused: it is a damaged payload like every other that zlib refuses, and the report names what
// zlib found. A payload length whose growth step would not fit 32 bits is inflated like any
// other. (UnpackCompressedPacket.)

// A compressed payload is inflated no further than the longest text that a packet record can
// carry, as many bytes as a signed 32-bit length can state: a text that goes on past that ends
// the run as a size out of range (ERangeError) as soon as it passes it, whatever the rest of the
// stream holds, while damage that zlib finds before that point fails with zlib's text. The
// format inflates without a bound, so a few megabytes of payload could make the tool hold
// gigabytes; bounded so, such a record costs about what the largest packet costs. (The product's
// limit may be given smaller for its tests; so may this one, to UnpackCompressedPacket.)
inline constexpr std::size_t kMaxInflatedLength = INT32_MAX;

// A transport packet of more bytes than a signed 32-bit length can frame is a range failure
// (ERangeError), raised before any byte of its record is written.
inline constexpr int64_t kMaxPacketPayload = INT32_MAX;

// ---------------------------------------------------------------------------------------------
// Outside the reference
//
// The command line's and the split run's own choices are not modelled here, since the reference
// reads and writes records and runs no split: a part size of 0 or below is refused; a run that
// stops at a record that cannot be read ends with exit code 1, not 0, so that a script sees that
// the log was not split whole; and parts from the 10000th on are named with all the digits of
// their number, so that no part replaces an earlier one.

}  // namespace vt::reference::choice
