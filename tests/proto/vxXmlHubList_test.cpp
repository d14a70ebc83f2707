// The XML hub list reader: rows as the hub list files have them, plain and
// bzip2, and the hostile and damaged documents it refuses.
#include "vxXmlHubList.h"

#include <gtest/gtest.h>

#include <bzlib.h>

#include <string>
#include <vector>

#include "kovAlloc.h"

namespace {

// The details decide the rows: the byte order mark has to be passed over, the hub without an
// Address gives no row, and the one without a Name gives a row whose first field is empty.
const std::string kList =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Hublist Name=\"x\"><Hubs>\n"
    "<Hub Name=\"Caf\xC3\xA9 &amp; chat\" Address=\"vxhub://cafe.example:411\" "
    "Description=\"a|b&#10;c \xE2\x82\xAC\" Users=\"12\" Shared=\"3456\" Country=\"SE\"/>\n"
    "<Hub Name=\"No address\" Users=\"5\"/>\n"
    "<Hub Address=\"plain.example\"/>\n"
    "</Hubs></Hublist>\n";
// Rows hold single bytes, not UTF-8: \xC3\xA9 becomes \xE9, and the euro sign becomes a question
// mark. The bar and the line feed in the description turn into underscores, since either would
// break the row apart. Each row has eight bars, and the Country value appears in none.
const std::string kRows =
    "Caf\xE9 & chat|vxhub://cafe.example:411|a_b_c ?|12|3456||||\r\n"
    "|plain.example|||||||\r\n";

std::string compress(const std::string& text) {
  std::vector<char> out(text.size() + 1024);
  unsigned length = static_cast<unsigned>(out.size());
  // length goes in as the room available and comes back as the number of bytes written, so the
  // result is cut to it.
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(text.data()),
                                     static_cast<unsigned>(text.size()), 9, 0, 0),
            BZ_OK);
  return std::string(out.data(), length);
}

// The rows, or "refused: why".
std::string read(const std::string& document) {
  int64_t length = -1;
  const char* why = nullptr;
  char* text =
      hubRowsFromXmlList(document.data(), static_cast<int64_t>(document.size()), &length, &why);
  // An empty list comes back as a non-null text of length 0, so only a null pointer means a
  // refusal.
  if (text == nullptr) return std::string("refused: ") + (why ? why : "(no reason)");
  std::string rows(text, static_cast<size_t>(length));
  // The caller owns the returned text. The live block counts compared in the tests below balance
  // only because it is freed here.
  kovFree(text);
  return rows;
}

TEST(XmlHubList, ReadsPlainAndCompressedListsIntoRows) {
  long before = kovLiveBlockCount();
  EXPECT_EQ(read(kList), kRows);
  EXPECT_EQ(read(compress(kList)), kRows);
  EXPECT_EQ(read("<Hublist><Hubs/></Hublist>"), "");
  // Byte \x80 is the euro sign in windows-1252, so it ends up as the same question mark as in
  // kList.
  EXPECT_EQ(read("<?xml version=\"1.0\" encoding=\"windows-1252\"?><Hublist><Hubs>"
                 "<Hub Name=\"Caf\xE9 \x80\" Address=\"a\"/></Hubs></Hublist>"),
            "Caf\xE9 ?|a|||||||\r\n");
  // The Hub sits directly under Hublist here, without a Hubs element, and still gives a row.
  EXPECT_EQ(read("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Hublist>"
                 "<Hub Name=\"\xE9\" Address=\"a\"/></Hublist>"),
            "\xE9|a|||||||\r\n");
  EXPECT_EQ(read("<?xml version=\"1.0\" encoding=\"koi8-r\"?><Hublist/>"),
            "refused: unknown encoding");
  EXPECT_EQ(kovLiveBlockCount(), before);
}

TEST(XmlHubList, TellsXmlFromRows) {
  const struct {
    std::string document;
    bool xml;
  } cases[] = {
      {kList, true},
      {compress(kList), true},
      {" \r\n<Hublist/>", true},
      {"Big|big.example:411|Lots|120|||||\r\n", false},
      {"", false},
      {"\xEF\xBB\xBF", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(looksLikeXmlHubList(c.document.data(), static_cast<int64_t>(c.document.size())),
              c.xml)
        << c.document;
}

TEST(XmlHubList, RefusesHostileAndDamagedLists) {
  std::string deep;
  // One element more than the bound is opened, and the case below closes just one. The reason
  // expected is still the depth, so the check has to act while elements open.
  for (int i = 0; i < kXmlHubListMaxDepth + 1; i++) deep += "<a>";
  std::string notTooDeep = "<Hublist><Hubs>";
  // Hublist, Hubs and the Hub itself take three levels. With a bound of 10, say, 7 fillers put the
  // Hub at exactly level 10.
  for (int i = 0; i < kXmlHubListMaxDepth - 3; i++) notTooDeep += "<a>";
  notTooDeep += "<Hub Address=\"x\"/>";
  for (int i = 0; i < kXmlHubListMaxDepth - 3; i++) notTooDeep += "</a>";
  notTooDeep += "</Hubs></Hublist>";
  std::string compressed = compress(kList);
  const struct {
    const char* what;
    std::string document;
    std::string expected;
  } cases[] = {
      {"entities",
       "<!DOCTYPE Hublist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
       "<Hublist><Hubs><Hub Name=\"&b;\" Address=\"x\"/></Hubs></Hublist>",
       "refused: it declares entities, which are refused"},
      {"external document type", "<!DOCTYPE Hublist SYSTEM \"file:///etc/passwd\"><Hublist/>",
       "refused: it names an external document type, which is refused"},
      {"depth", deep + "</a>", "refused: elements are nested too deeply"},
      {"depth at the bound", notTooDeep, "|x|||||||\r\n"},
      {"not well-formed", "<Hublist><Hubs><Hub Address=\"x\"></Hublist>",
       "refused: mismatched tag"},
      {"cut short", "<Hublist><Hubs>", "refused: no element found"},
      {"compressed stream cut short", compressed.substr(0, compressed.size() / 2),
       "refused: the compressed stream ends early"},
      {"damaged compressed stream", "BZh9garbage that is not bzip2",
       "refused: it is not a valid bzip2 stream"},
      {"overlong field",
       "<Hublist><Hub Address=\"x\" Name=\"" + std::string(5000, 'n') +
           "\"/><Hub Address=\"y\"/></Hublist>",
       "|y|||||||\r\n"},
  };
  long before = kovLiveBlockCount();
  // The overlong field is no refusal: its hub is left out and the next one still gives a row.
  for (const auto& c : cases) EXPECT_EQ(read(c.document), c.expected) << c.what;
  EXPECT_EQ(kovLiveBlockCount(), before);
}

TEST(XmlHubList, RefusesATooLargeDecompressedList) {
  std::string big = "<Hublist><Hubs>";
  // The spaces alone fill the limit, so the tags around them push the text past it.
  big += std::string(static_cast<size_t>(kXmlHubListMaxText), ' ');
  big += "</Hubs></Hublist>";
  EXPECT_EQ(read(compress(big)), "refused: it is larger than 16 MiB when decompressed");
  EXPECT_EQ(read(big), "refused: it is larger than 16 MiB");
}

}  // namespace
