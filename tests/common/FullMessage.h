// The message record the tests fill when any message with content will do.
#pragma once

#include "message/VantrelMessage.h"

namespace vt::test {

// Every field away from its cleared value. The texts hold what a packet text must quote (blanks,
// "|", quotation marks, a line break and a tab), letters beyond ASCII and a character outside the
// BMP; the thread name is one byte too long for its fixed-layout field, its last character two
// bytes wide.
inline TVantrelMessage FullMessage() {
  TVantrelMessage m;
  m.SetMsgType(2);
  m.SetMsgContent(1234);
  m.SetDispatchID(u"queue|high");
  m.SetMsgText(u"Rechnung \"42\" | erstellt \U0001F680");
  m.SetDetails(u"line one\r\n\tline two");
  m.SetTimeStamp({45000000, 738000});
  m.SetProcessID(4294967295u);
  m.SetThreadName(u"abcdefghijklmnopqrstuvwxy\u00e9");
  m.SetComputerName(u"PC");
  m.SetAppName(u"App");
  m.SetTypeName(u"TForm");
  m.SetCategory(u"Cat");
  m.SetCategoryColor(0x00112233);
  m.SetCategoryFontColor(0x00445566);
  return m;
}

}  // namespace vt::test
