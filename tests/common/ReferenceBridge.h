// The product's message record's values in a reference record, carried over through the UTF-16
// properties: what lets a test hold the two records against each other.
#pragma once

#include "message/VantrelMessage.h"
#include "reference/ReferenceMessage.h"

namespace vt::test {

inline reference::TVantrelMessage ToReference(const TVantrelMessage& p) {
  reference::TVantrelMessage m;
  m.SetMsgType(p.MsgType());
  m.SetMsgContent(p.MsgContent());
  m.SetDispatchID(p.DispatchID());
  m.SetMsgText(p.MsgText());
  m.SetDetails(p.Details());
  m.SetTimeStamp({p.TimeStamp().Time, p.TimeStamp().Date});
  m.SetProcessID(p.ProcessID());
  m.SetThreadName(p.ThreadName());
  m.SetAppName(p.AppName());
  m.SetComputerName(p.ComputerName());
  m.SetTypeName(p.TypeName());
  m.SetCategory(p.Category());
  m.SetCategoryColor(p.CategoryColor());
  m.SetCategoryFontColor(p.CategoryFontColor());
  return m;
}

}  // namespace vt::test
