// Builds fixed-layout records byte by byte for tests: the 201-byte header with its fields at
// their offsets, then the text area. Every field can be set to any bytes, so damaged records are
// as easy to make as sound ones.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "util/Coding.h"

namespace vt::test {

struct FixedRecordBuilder {
  uint32_t msgType = 1;
  int32_t time = 45000000;
  int32_t date = 738000;
  int32_t unused = 0;
  uint32_t processId = 4242;
  // Character fields: the bytes as they stand in the header; shorter ones are padded with zeros,
  // longer ones cut to the field's width.
  std::string threadName = "main";
  std::string computerName = "PC";
  std::string appName = "App";
  std::string category = "Cat";
  int32_t categoryColor = 0x00112233;
  int32_t categoryFontColor = 0x00445566;
  std::string typeName = "Type";
  std::string msgText = "hello";
  std::string details = "world";
  // The lengths written in the header; by default those of msgText and details.
  int64_t textLength = -1;
  int64_t detailsLength = -1;
  char trailingByte = '\0';

  // The header alone (201 bytes).
  std::string Header() const {
    std::string header(201, '\0');
    PutInt(header, 0, msgType);
    PutInt(header, 4, static_cast<uint32_t>(time));
    PutInt(header, 8, static_cast<uint32_t>(date));
    PutInt(header, 12, static_cast<uint32_t>(unused));
    PutInt(header, 16, static_cast<uint32_t>(textLength >= 0 ? textLength : msgText.size()));
    PutInt(header, 20, static_cast<uint32_t>(detailsLength >= 0 ? detailsLength : details.size()));
    PutInt(header, 24, processId);
    PutField(header, 28, 26, threadName);
    PutField(header, 54, 16, computerName);
    PutField(header, 70, 41, appName);
    PutField(header, 111, 41, category);
    PutInt(header, 152, static_cast<uint32_t>(categoryColor));
    PutInt(header, 156, static_cast<uint32_t>(categoryFontColor));
    PutField(header, 160, 41, typeName);
    return header;
  }

  // The record after its format ID: header, message text, details and the trailing byte.
  std::string Body() const { return Header() + msgText + details + trailingByte; }

  // The whole record, format ID first.
  std::string Record(uint32_t formatId = 0x7F000000) const {
    std::string id(4, '\0');
    EncodeFixed32(id.data(), formatId);
    return id + Body();
  }

  static void PutInt(std::string& bytes, std::size_t offset, uint32_t value) {
    EncodeFixed32(bytes.data() + offset, value);
  }
  static void PutField(std::string& bytes, std::size_t offset, std::size_t width,
                       const std::string& text) {
    bytes.replace(offset, std::min(width, text.size()), text, 0, std::min(width, text.size()));
  }
};

}  // namespace vt::test
