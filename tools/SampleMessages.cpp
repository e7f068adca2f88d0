/*
 * Builds the messages of one sample log from a single SampleRandom. The constructor fixes a
 * starting clock and three process IDs. Each Next call then draws types, a time stamp, text sizes,
 * texts, a dispatch ID, names and colours, in that order. Texts are assembled from word tables and
 * templates one whole entry at a time, so no surrogate pair is ever split. Every choice comes from
 * the shared generator, so the order of draws is part of the output: adding, removing or
 * reordering a draw changes every later message for the same seed.
 */
#include "tools/SampleMessages.h"

#include <algorithm>
#include <limits>
#include <string>

#include "records/LogFormat.h"

namespace vt {

// Exact, case-sensitive names only; anything else, including an empty name, gives nullopt.
std::optional<MessageSize> ParseMessageSize(std::string_view name) {
  if (name == "tiny") return MessageSize::kTiny;
  if (name == "small") return MessageSize::kSmall;
  if (name == "mixed") return MessageSize::kMixed;
  if (name == "large") return MessageSize::kLarge;
  if (name == "huge") return MessageSize::kHuge;
  if (name == "whole") return MessageSize::kWhole;
  return std::nullopt;
}

namespace {

// Names are chosen to hit the awkward cases: longer than their fixed-layout field (some with a
// multi-byte character across the field's end), quotes, "|", blanks and characters outside the
// BMP.
constexpr std::u16string_view kAppNames[] = {
    u"OrderService",
    u"Lagerverwaltung",
    u"Kassensystem Filiale 12",
    u"倉庫管理システム",
    u"Fakturierung.exe",
    u"Vantrel Demo Application with a Rather Long Name",
    u"Μετρητής",
    u"Payroll \"Nightly\" Batch",
    u"Import|Export",
    u"🚀Launcher",
    u"東京営業所の売上集計アプリケーション",
    u"Überwachungsdienst für den Zahlungsverkehr",
};
constexpr std::u16string_view kComputerNames[] = {
    u"SRV-DB01", u"WS-ANNA", u"BUILD-AGENT-0042-LONG", u"büro-pc", u"東京サーバー01",
    u"LAPTOP 7", u"web|01",  u"ÆØÅ-ÆØÅ-ÆØÅ-ÆØÅ",
};
// The empty entry makes one thread name in nine empty.
constexpr std::u16string_view kThreadNames[] = {
    u"Main",
    u"Worker 3",
    u"Timer",
    u"IO Completion Port #2",
    u"Hintergrund-Synchronisierung",
    u"スレッド-😀",
    u"Pool \"A\"",
    u"UI|Render",
    u"",
};
// Two empty entries out of eleven make an empty category more likely than any single name.
constexpr std::u16string_view kCategories[] = {
    u"Database",
    u"Network",
    u"UI",
    u"Security|Audit",
    u"Zahlungsverkehr",
    u"性能",
    u"Startup & Shutdown",
    u"Very Long Category Name That Exceeds Forty-One Bytes",
    u"😀 Fun",
    u"",
    u"",
};
constexpr std::u16string_view kTypeNames[] = {
    u"TOrderProcessor",
    u"TCustomerForm",
    u"TDataModule1",
    u"TÜberweisung",
    u"TList<TPair<string,integer>>",
    u"T数据",
    u"",
    u"",
};
constexpr std::u16string_view kUsers[] = {
    u"anna", u"Jürgen", u"O'Brien", u"山田", u"admin \"root\"", u"Zoë", u"𝒜lice",
};
constexpr std::u16string_view kHosts[] = {
    u"10.0.0.17", u"db.example.local", u"[::1]:5432", u"münchen.example", u"srv|02",
};
constexpr std::u16string_view kWords[] = {
    u"order",
    u"customer",
    u"invoice",
    u"connection",
    u"timeout",
    u"retry",
    u"started",
    u"finished",
    u"failed",
    u"cache",
    u"request",
    u"the",
    u"a",
    u"with",
    u"for",
    u"after",
    u"Bestellung",
    u"Überweisung",
    u"Größe",
    u"Straße",
    u"naïve",
    u"café",
    u"re\u0301sume\u0301",
    u"Ωμέγα",
    u"Δοκιμή",
    u"データベース",
    u"接続",
    u"处理完成",
    u"Привет",
    u"שלום",
    u"مرحبا",
    u"😀",
    u"🚀",
    u"𝄞",
    u"𠜎",
    u"\"quoted\"",
    u"a|b",
    u"x=y",
    u"<BOM>",
    u"<EOM>",
    u"\u00a0nbsp\u00a0",
    u"C:\\Logs\\App.vtl",
    u"100%",
    u"$5",
    u"\t",
    u"'single'",
    u"\\",
    u"€",
    u"del\u007f",
    u"esc\u001b[0m",
    u"=",
    u"||",
    u"\"\"",
};
constexpr std::u16string_view kUnits[] = {u"OrderUnit", u"DataModule", u"Überweisung", u"Net"};
constexpr std::u16string_view kFunctions[] = {u"Execute", u"Commit", u"HandleRequest", u"Läuft"};
constexpr std::u16string_view kTables[] = {u"Orders", u"Customers", u"Kunden", u"注文"};

// The message-type set, weighted toward the everyday types.
constexpr int32_t kCommonTypes[] = {0, 1, 1, 1, 2, 2, 3};
constexpr int32_t kOtherTypes[] = {8,  9,  10, 11, 12, 13, 14, 23, 24, 25, 26, 27,
                                   28, 29, 30, 37, 39, 42, 43, 45, 91, 92, 93};
constexpr int32_t kContentKinds[] = {4,  5,  6,  7,  16, 17, 18, 19, 20, 21,
                                     22, 31, 32, 33, 34, 35, 36, 38, 41, 44};
// Content values outside kContentKinds, up to the largest int32.
constexpr int32_t kOtherContents[] = {1000, 1234, 65536, 2147483647};
// Codes that belong to neither set; the setter turns them into type 0.
constexpr int32_t kForeignTypes[] = {15, 46, 50, 96, -1};

// Colours, with the ones that packet texts read back changed: a CategoryColor whose low 24 bits
// are all ones, a CategoryFontColor whose low 24 bits are zero.
constexpr int32_t kCategoryColors[] = {
    0x000000FF, 0x0000FF00, 0x00FF0000, 0x00FFFFFF, -1, 0x1FFFFFFF, 0x00C0C0C0, 0x0080FFFF,
};
constexpr int32_t kFontColors[] = {
    0, 0x00FFFFFF, 0x01000000, static_cast<int32_t>(0xFF00000Fu), 0x00000080,
};

// Dates one inside each exclusive bound that fixed-layout records allow, used for the rare edge
// stamps.
constexpr int32_t kFirstPlausibleDate = fixed::kMinDateExclusive + 1;
constexpr int32_t kLastPlausibleDate = fixed::kMaxDateExclusive - 1;
constexpr int32_t kDayEnd = fixed::kMaxTime;

// Widens each byte to one UTF-16 unit, which matches the text only for ASCII such as the digits
// std::to_string gives.
void AppendAscii(std::u16string& out, std::string_view text) {
  for (char c : text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

void AppendNumber(std::u16string& out, int64_t value) { AppendAscii(out, std::to_string(value)); }

// Writes exactly `digits` uppercase digits, most significant first, ignoring higher bits: value
// 0x1A3 with 8 digits gives 000001A3, with 2 digits gives A3.
void AppendHex(std::u16string& out, uint64_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(static_cast<char16_t>(kDigits[(value >> shift) & 0xF]));
  }
}

// Words are separated by single blanks, with none before the first; a count of 0 or less appends
// nothing.
void AppendWords(SampleRandom& random, std::u16string& out, int count) {
  for (int i = 0; i < count; ++i) {
    if (i > 0) out.push_back(u' ');
    out.append(random.Pick(kWords));
  }
}

// One line of details, in one of the shapes real logs carry.
void AppendDetailLine(SampleRandom& random, std::u16string& out) {
  // Eight equally likely shapes: plain words, a stack frame, SQL, key-value pairs, a hex dump row,
  // JSON, tab-separated fields, and a blank or empty line.
  switch (random.Below(8)) {
    case 0:
      AppendWords(random, out, static_cast<int>(random.Between(3, 12)));
      break;
    case 1:
      out.append(u"   at ");
      out.append(random.Pick(kUnits));
      out.push_back(u'.');
      out.append(random.Pick(kFunctions));
      out.append(u"(Sender: TObject; \"");
      out.append(random.Pick(kWords));
      out.append(u"\") in ");
      out.append(random.Pick(kUnits));
      out.append(u".pas:line ");
      AppendNumber(out, random.Between(1, 9999));
      break;
    case 2:
      out.append(u"SELECT \"Id\", \"Name\" FROM \"");
      out.append(random.Pick(kTables));
      out.append(u"\" WHERE \"Id\" = ");
      AppendNumber(out, random.Between(1, 1000000));
      out.append(u" AND \"Note\" <> '");
      out.append(random.Pick(kWords));
      out.append(u"'");
      break;
    case 3:
      out.append(u"user=");
      out.append(random.Pick(kUsers));
      out.append(u"; duration=");
      AppendNumber(out, random.Between(0, 60000));
      out.append(u"ms; result=");
      out.append(random.Pick(kWords));
      break;
    case 4: {
      // An address that is a multiple of 16 below 0x100000: a draw of 0x1A gives 0x1A0, shown as
      // 000001A0.
      AppendHex(out, random.Below(0x10000) * 16, 8);
      out.append(u": ");
      std::u16string ascii;
      for (int i = 0; i < 16; ++i) {
        const uint64_t byte = random.Below(256);
        AppendHex(out, byte, 2);
        out.push_back(u' ');
        // The side column shows printable ASCII as itself and every other byte as a dot.
        ascii.push_back(byte >= 0x20 && byte < 0x7F ? static_cast<char16_t>(byte) : u'.');
      }
      out.append(u" |");
      out.append(ascii);
      out.push_back(u'|');
      break;
    }
    case 5:
      out.append(u"{\"event\":\"");
      out.append(random.Pick(kWords));
      out.append(u"\",\"count\":");
      AppendNumber(out, random.Between(-5, 5000));
      out.append(u",\"tags\":[\"");
      out.append(random.Pick(kWords));
      out.append(u"\",\"");
      out.append(random.Pick(kUsers));
      out.append(u"\"]}");
      break;
    case 6:
      out.append(random.Pick(kWords));
      out.push_back(u'\t');
      AppendNumber(out, random.Between(0, 99999));
      out.push_back(u'\t');
      out.append(random.Pick(kHosts));
      break;
    default:
      // An empty or blank line.
      if (random.Chance(50)) out.append(u"  ");
      break;
  }
}

}  // namespace

// The start clock is drawn once here; later messages only move it forward. One process ID in ten
// falls near the top of the 32-bit range, the rest between 100 and 65000.
SampleMessageMaker::SampleMessageMaker(SampleRandom& random, MessageSize size)
    : random_(random), size_(size) {
  clock_.Date = static_cast<int32_t>(random_.Between(737000, 740000));
  clock_.Time = static_cast<int32_t>(random_.Between(0, kDayEnd));
  for (uint32_t& id : processIds_) {
    id = random_.Chance(10) ? static_cast<uint32_t>(random_.Between(4000000000, 4294967295))
                            : static_cast<uint32_t>(random_.Between(100, 65000));
  }
}

// Picks the size budget for one message's texts from the size setting. For kMixed the rolls give
// tiny 50%, small 38%, medium 10% and large up to 1 MiB 2%. Next then caps the budget at what the
// log has left.
std::size_t SampleMessageMaker::ChooseTextUnits() {
  const auto tiny = [&] { return random_.Between(4, 60); };
  const auto small = [&] { return random_.Between(40, 1500); };
  const auto medium = [&] { return random_.Between(4 << 10, 64 << 10); };
  const auto large = [&](int64_t most) { return random_.Between(256 << 10, most); };
  int64_t units = 0;
  switch (size_) {
    case MessageSize::kTiny:
      units = tiny();
      break;
    case MessageSize::kSmall:
      units = small();
      break;
    case MessageSize::kMixed: {
      const uint64_t roll = random_.Below(100);
      units = roll < 50 ? tiny() : roll < 88 ? small() : roll < 98 ? medium() : large(1 << 20);
      break;
    }
    case MessageSize::kLarge:
      units = random_.Chance(60) ? large(4 << 20) : small();
      break;
    case MessageSize::kHuge:
      units = random_.Between(850 << 10, 990 << 10);
      break;
    case MessageSize::kWhole:
      units = std::numeric_limits<int32_t>::max();  // held to what the log has left
      break;
  }
  return static_cast<std::size_t>(units);
}

// Rolls 0-59 pick an everyday type, 60-84 another known type, 85-91 the dropped type, 92-96 a
// content kind passed as the type, and 97-99 a foreign code.
void SampleMessageMaker::SetTypes(TVantrelMessage& message) {
  const uint64_t roll = random_.Below(100);
  bool contentGiven = false;
  if (roll < 60) {
    message.SetMsgType(random_.Pick(kCommonTypes));
  } else if (roll < 85) {
    message.SetMsgType(random_.Pick(kOtherTypes));
  } else if (roll < 92) {
    message.SetMsgType(kDroppedMsgType);
  } else if (roll < 97) {
    // A content kind given as the type: the setter moves it to MsgContent.
    message.SetMsgType(random_.Pick(kContentKinds));
    contentGiven = true;
  } else {
    message.SetMsgType(random_.Pick(kForeignTypes));
  }
  // A content kind already given as the type is not overwritten. Otherwise 40% of messages get an
  // explicit content, three in four of them from kContentKinds.
  if (!contentGiven && random_.Chance(40)) {
    message.SetMsgContent(random_.Chance(75) ? random_.Pick(kContentKinds)
                                             : random_.Pick(kOtherContents));
  }
}

void SampleMessageMaker::SetTimeStamp(TVantrelMessage& message) {
  // Stamps from the clock move forward by 0 to 5000 per message; past kDayEnd the time wraps and
  // the date advances by one.
  clock_.Time += static_cast<int32_t>(random_.Between(0, 5000));
  if (clock_.Time > kDayEnd) {
    clock_.Time -= kDayEnd;
    ++clock_.Date;
  }
  message.SetTimeStamp(clock_);
  // Now and then a stamp at the edges of what fixed-layout records accept.
  if (random_.Chance(1)) {
    message.SetTimeStamp({random_.Chance(50) ? 0 : kDayEnd,
                          random_.Chance(50) ? kFirstPlausibleDate : kLastPlausibleDate});
  }
}

void SampleMessageMaker::SetColors(TVantrelMessage& message) {
  // Half of all messages set a category colour: 40% of those any 24-bit value, the rest a value
  // from kCategoryColors.
  if (random_.Chance(50)) {
    message.SetCategoryColor(random_.Chance(40) ? static_cast<TColor>(random_.Below(0x1000000))
                                                : random_.Pick(kCategoryColors));
  }
  if (random_.Chance(40)) {
    message.SetCategoryFontColor(random_.Chance(40) ? static_cast<TColor>(random_.Below(0x1000000))
                                                    : random_.Pick(kFontColors));
  }
}

// Starts from one of eight templates, then adds a blank and a whole word until the length reaches
// `units`. The result can pass `units` by one word, and a template longer than `units` is kept
// whole.
std::u16string SampleMessageMaker::MakeMsgText(std::size_t units) {
  std::u16string text;
  switch (random_.Below(8)) {
    case 0:
      text.append(u"User \"");
      text.append(random_.Pick(kUsers));
      text.append(u"\" logged in from ");
      text.append(random_.Pick(kHosts));
      break;
    case 1:
      text.append(u"Query took ");
      AppendNumber(text, random_.Between(0, 5000));
      text.append(u" ms | rows=");
      AppendNumber(text, random_.Between(0, 100000));
      break;
    case 2:
      text.append(u"Rechnung Nr. ");
      AppendNumber(text, random_.Between(1000, 99999));
      text.append(u" für Müller & Söhne erstellt");
      break;
    case 3:
      text.append(u"データベース接続に失敗しました (");
      AppendNumber(text, random_.Between(1, 99));
      text.append(u")");
      break;
    case 4:
      text.append(u"  padded with blanks  ");
      break;
    case 5:
      text.append(u"🚀 deploy done 𝄞");
      break;
    case 6:
      // Returns before the padding loop, so this text stays empty whatever `units` asks for.
      if (random_.Chance(40)) return text;  // An empty text now and then.
      AppendWords(random_, text, 3);
      break;
    default:
      AppendWords(random_, text, static_cast<int>(random_.Between(1, 8)));
      break;
  }
  // Whole words only, so that no surrogate pair is ever split.
  while (text.size() < units) {
    text.push_back(u' ');
    text.append(random_.Pick(kWords));
  }
  return text;
}

std::u16string SampleMessageMaker::MakeDetails(std::size_t units) {
  std::u16string details;
  details.reserve(units + 256);
  // One line-break style per message: CRLF four times in five, otherwise LF alone.
  const std::u16string_view lineBreak = random_.Chance(80) ? u"\r\n" : u"\n";
  // Lines are added until the budget is reached, so a budget of 0 gives empty details and the last
  // line may run past the budget.
  while (details.size() < units) {
    if (!details.empty()) details.append(lineBreak);
    AppendDetailLine(random_, details);
  }
  return details;
}

TVantrelMessage SampleMessageMaker::Next(std::size_t maxTextUnits) {
  TVantrelMessage message;
  SetTypes(message);
  SetTimeStamp(message);

  // The budget is the smaller of the drawn size and the cap, but never below 4: a draw of 1500
  // with a cap of 300 gives 300, and a cap of 2 gives 4.
  const std::size_t units = std::max<std::size_t>(std::min(ChooseTextUnits(), maxTextUnits), 4);
  // Short budgets usually go to MsgText alone. Otherwise MsgText takes 10 to 160 units, capped at
  // the budget, and Details gets the rest: a budget of 1500 with a draw of 90 leaves 1410 for
  // Details, and a budget of 100 with a draw of 150 leaves 0.
  if (units <= 200 && random_.Chance(70)) {
    message.SetMsgText(MakeMsgText(units));
  } else {
    const std::size_t textUnits =
        std::min<std::size_t>(units, static_cast<std::size_t>(random_.Between(10, 160)));
    message.SetMsgText(MakeMsgText(textUnits));
    message.SetDetails(MakeDetails(units - textUnits));
  }

  if (random_.Chance(15)) {
    std::u16string dispatch;
    if (random_.Chance(70)) {
      dispatch.push_back(u'{');
      // A braced hex form: the top 32 bits of one draw as 8 digits, then all 64 bits of another
      // draw as 16 digits.
      AppendHex(dispatch, random_.Next() >> 32, 8);
      dispatch.push_back(u'-');
      AppendHex(dispatch, random_.Next(), 16);
      dispatch.push_back(u'}');
    } else {
      dispatch = random_.Chance(50) ? u"queue|high" : u"Channel 7";
    }
    message.SetDispatchID(dispatch);
  }

  // Rolls 0-2 give process ID 0, 3-4 the largest 32-bit value, and the rest one of the three IDs
  // fixed in the constructor.
  const uint64_t pidRoll = random_.Below(100);
  message.SetProcessID(pidRoll < 3   ? 0u
                       : pidRoll < 5 ? 4294967295u
                                     : processIds_[random_.Below(3)]);
  message.SetThreadName(random_.Pick(kThreadNames));
  message.SetAppName(random_.Pick(kAppNames));
  message.SetComputerName(random_.Pick(kComputerNames));
  message.SetTypeName(random_.Pick(kTypeNames));
  message.SetCategory(random_.Pick(kCategories));
  SetColors(message);
  return message;
}
}  // namespace vt
