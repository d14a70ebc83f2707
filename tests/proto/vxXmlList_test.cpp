// The XML list codec: the written text byte for byte, reading back what was
// written in any split of the input, and the damaged and hostile lists of
// tests/assets/xmlList.
#include "vxXmlList.h"

#include <gtest/gtest.h>

#include <bzlib.h>

#include <string>
#include <vector>

#include "kovAlloc.h"
#include "kovFiles.h"

namespace {

std::string decompress(const std::string& compressed) {
  // The room is fixed at 1 MiB, and a longer text fails the check below. The largest list
  // decompressed here has 20000 files of at most 49 bytes each, which is under 980,000 bytes plus
  // the head and tail.
  std::vector<char> out(1 << 20);
  unsigned length = static_cast<unsigned>(out.size());
  int result = BZ2_bzBuffToBuffDecompress(out.data(), &length, const_cast<char*>(compressed.data()),
                                          static_cast<unsigned>(compressed.size()), 0, 0);
  EXPECT_EQ(result, BZ_OK);
  return std::string(out.data(), length);
}

std::string compress(const std::string& text, int level = 9) {
  // bzip2 can make data that does not shrink slightly larger, by up to 1% and 600 bytes, so the
  // buffer allows for both.
  std::vector<char> out(text.size() + text.size() / 100 + 1024);
  unsigned length = static_cast<unsigned>(out.size());
  int result = BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(text.data()),
                                        static_cast<unsigned>(text.size()), level, 0, 0);
  EXPECT_EQ(result, BZ_OK);
  return std::string(out.data(), length);
}

// Takes over the buffer from the writer, copies it and frees it. A null result fails the check but
// gives an empty string, so the calling test runs on without touching a null pointer.
std::string finish(vxXmlListWriter& writer) {
  int64_t length = 0;
  char* data = writer.finish(&length);
  EXPECT_NE(data, nullptr);
  std::string bytes(data != nullptr ? data : "", static_cast<size_t>(length));
  if (data != nullptr) kovFree(data);
  return bytes;
}

// Every report as one line: "+name", "-", "name size tth".
class Recorder : public vxXmlListSink {
 public:
  void enterDirectory(const char* name) override { events += "+" + std::string(name) + "\n"; }
  void leaveDirectory() override { events += "-\n"; }
  void file(const char* name, int64_t size, const char* tth) override {
    // A null tth is shown as "(none)", which keeps it apart from an empty one.
    events += std::string(name) + " " + std::to_string(size) + " " + (tth ? tth : "(none)") + "\n";
  }
  std::string events;
};

struct Reading {
  std::string events;
  // What the reader's finish() returned. failure is empty when the reader gave no reason, and
  // overlong is its count of overlong names.
  bool complete;
  std::string failure;
  int64_t overlong;
};

// Reads compressed bytes in pieces of the given size (0: all at once).
Reading read(const std::string& compressed, size_t piece = 0, int64_t textLimit = 0) {
  Recorder recorder;
  // The reader reports through this pointer, so the recorder is declared first and outlives it.
  vxXmlListReader reader(&recorder);
  if (textLimit > 0) reader.setTextLimit(textLimit);
  // A piece of 0 makes a single step of the whole input. If that input is empty the step is 0 too,
  // but the loop is then never entered.
  size_t step = piece == 0 ? compressed.size() : piece;
  for (size_t at = 0; at < compressed.size(); at += step) {
    size_t length = std::min(step, compressed.size() - at);
    // A refused piece ends the feeding, but finish() is still called below, so a failed reading
    // also returns its events and its reason.
    if (!reader.feed(compressed.data() + at, static_cast<int>(length))) break;
  }
  bool complete = reader.finish();
  // The reason is copied into a string here, because the reader goes away on return.
  return {recorder.events, complete, reader.failure() ? reader.failure() : "",
          reader.overlongNames()};
}

const char kHead[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
    "<FileListing Version=\"1\" Base=\"/\" Generator=\"Vexlin 0.1\">\n";

TEST(vxXmlListWriterTest, WritesTheListingByteForByte) {
  vxXmlListWriter writer;
  writer.openDirectory("Music");
  writer.openDirectory("Live");
  writer.addFile("a.mp3", 1234, "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");
  writer.closeDirectory();
  writer.addFile("b.ogg", 0, nullptr);
  writer.addFile("c.ogg", 7, "");
  writer.closeDirectory();
  writer.openDirectory("Empty");
  writer.closeDirectory();
  // A line break follows a folder only when it closes at the top level: Live, inside Music, has
  // none after it. A null and an empty hash both leave the TTH attribute out.
  EXPECT_EQ(decompress(finish(writer)),
            std::string(kHead) +
                "<Directory Name=\"Music\"><Directory Name=\"Live\"><File Name=\"a.mp3\" "
                "Size=\"1234\" TTH=\"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ\"/></Directory>"
                "<File Name=\"b.ogg\" Size=\"0\"/><File Name=\"c.ogg\" Size=\"7\"/></Directory>\n"
                "<Directory Name=\"Empty\"></Directory>\n"
                "</FileListing>\n");
}

TEST(vxXmlListWriterTest, EscapesNamesAndLeavesOutWhatXmlCannotCarry) {
  const struct {
    const char* name;
    const char* written;
  } cases[] = {
      {"R&B <live> \"best\" it's", "R&amp;B &lt;live&gt; &quot;best&quot; it&apos;s"},
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5",
       "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5"},
      {"tab\there\x01\x1F\x7F", "tabhere"},
      {"c1\xC2\x85 end", "c1 end"},
      {"bad\xFF\xC3 byte\xE2\x82", "bad byte"},
      {"overlong\xC0\xAF", "overlong"},
      {"\xEF\xBF\xBE", ""},
  };
  for (const auto& c : cases) {
    // Each case needs a writer of its own, as finish() ends the list. A malformed sequence loses
    // only its own bytes: in the "bad" case \xC3 goes, but the space after it stays. When nothing
    // of a name is left, as with \xEF\xBF\xBE, the file is still written with an empty name.
    vxXmlListWriter writer;
    writer.addFile(c.name, 1, nullptr);
    EXPECT_EQ(decompress(finish(writer)), std::string(kHead) + "<File Name=\"" + c.written +
                                              "\" Size=\"1\"/>\n</FileListing>\n")
        << c.name;
  }
}

TEST(vxXmlListWriterTest, ClosesWhatIsOpenAndCompressesALargeList) {
  vxXmlListWriter writer;
  writer.openDirectory("Share");
  std::string expected = std::string(kHead) + "<Directory Name=\"Share\">";
  for (int i = 0; i < 20000; i++) {
    std::string name = "file number " + std::to_string(i) + ".bin";
    writer.addFile(name.c_str(), i, nullptr);
    expected += "<File Name=\"" + name + "\" Size=\"" + std::to_string(i) + "\"/>";
  }
  // The test never closes Share, so this end tag has to come from finish().
  expected += "</Directory>\n</FileListing>\n";
  std::string compressed = finish(writer);
  EXPECT_LT(compressed.size(), expected.size() / 4);
  EXPECT_EQ(decompress(compressed), expected);
}

TEST(vxXmlListReaderTest, ReadsBackWhatTheWriterWroteInAnySplit) {
  vxXmlListWriter writer;
  writer.openDirectory("R&B \xE6\x97\xA5");
  writer.openDirectory("Live");
  writer.addFile("a <1>.mp3", 1234, "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");
  writer.closeDirectory();
  // This is the largest int64_t, so the size has to survive the trip through text without
  // overflowing.
  writer.addFile("it's", 9223372036854775807, nullptr);
  writer.closeDirectory();
  std::string compressed = finish(writer);
  const std::string expected =
      "+R&B \xE6\x97\xA5\n+Live\na <1>.mp3 1234 LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ\n-\n"
      "it's 9223372036854775807 (none)\n-\n";
  // The pieces cut the compressed bytes, so a piece of 1 has the reader carry its state across
  // every byte of the stream.
  for (size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{100}}) {
    Reading reading = read(compressed, piece);
    EXPECT_TRUE(reading.complete) << piece << " " << reading.failure;
    EXPECT_EQ(reading.events, expected) << piece;
  }
}

TEST(vxXmlListReaderTest, ToleratesWhatOtherWritersAdd) {
  // Another element order, unknown elements and attributes, sizes that are
  // no plain decimal, a file with children, data after the stream.
  Reading reading = read(
      compress(
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
          "<FileListing Version=\"1\" CID=\"X\" Base=\"/\" Generator=\"other\">\r\n"
          "<Directory Name=\"A\" Incomplete=\"1\"><Extra><Directory Name=\"in extra\"/></Extra>"
          "<File Size=\"12\" Name=\"n\"><File Name=\"child\" Size=\"1\"/></File>"
          "<File Name=\"neg\" Size=\"-5\"/><File Name=\"wrap\" Size=\"9223372036854775808\"/>"
          "<File Name=\"text\" Size=\"12a\"/><File Name=\"nosize\"/><File Size=\"3\"/>"
          "</Directory>\r\n</FileListing>\r\n") +
      "trailing bytes");
  EXPECT_TRUE(reading.complete) << reading.failure;
  // The folder inside the unknown Extra element is reported, while the file nested in another file
  // is not. A size that is missing, negative or not all digits becomes 0, as does
  // 9223372036854775808, which is one more than int64_t holds. A file without a name is reported
  // with an empty one.
  EXPECT_EQ(reading.events,
            "+A\n+in extra\n-\nn 12 (none)\nneg 0 (none)\nwrap 0 (none)\ntext 0 (none)\n"
            "nosize 0 (none)\n 3 (none)\n-\n");
}

// Damaged and hostile lists: each gives what could be read before the fault
// and says why it stopped.
TEST(vxXmlListReaderTest, DamagedAndHostileListsStopWithAReason) {
  const struct {
    const char* asset;
    bool complete;
    const char* failure;
    // Null stands for the long expectation that is built in the loop below.
    const char* events;
    int64_t overlong;
  } cases[] = {
      {"truncated.xml.bz2", false, "the compressed stream ends early", "", 0},
      {"billion_laughs.xml.bz2", false, "it declares entities, which are refused", "", 0},
      {"external_entity.xml.bz2", false, "it declares entities, which are refused", "", 0},
      {"external_doctype.xml.bz2", false, "it names an external document type, which is refused",
       "", 0},
      {"undefined_entity.xml.bz2", false, "undefined entity", "+a\n", 0},
      {"deep_nesting.xml.bz2", false, "folders are nested deeper than 512 levels", nullptr, 0},
      {"overlong_name.xml.bz2", true, "", "+Share\nkept 3 (none)\n-\n", 2},
      {"not_xml.bz2", false, "syntax error", "", 0},
      {"not_bzip2.xml.bz2", false, "it is not a valid bzip2 stream", "", 0},
  };
  for (const auto& c : cases) {
    std::string path = std::string(VEXLIN_TEST_ASSETS) + "/xmlList/" + c.asset;
    char* data = nullptr;
    int64_t length = readWholeFile(&data, path.c_str());
    std::string compressed(data, static_cast<size_t>(length));
    kovFree(data);
    ASSERT_GT(length, 0) << path;
    Reading reading = read(compressed);
    EXPECT_EQ(reading.complete, c.complete) << c.asset;
    EXPECT_EQ(reading.failure, c.failure) << c.asset;
    EXPECT_EQ(reading.overlong, c.overlong) << c.asset;
    if (c.events != nullptr) {
      EXPECT_EQ(reading.events, c.events) << c.asset;
    } else {
      // The deep list: its first 512 folders, not one more.
      std::string first512;
      // There is no "-" among the events, because the reader stops at folder 513 while the first
      // 512 are still open.
      for (int i = 0; i < 512; i++) first512 += "+d\n";
      EXPECT_EQ(reading.events, first512) << c.asset;
    }
  }
}

TEST(vxXmlListReaderTest, StopsAtTheDecompressedSizeCap) {
  EXPECT_EQ(vxXmlListReader::defaultTextLimit, int64_t{1} << 30);
  // A few hundred compressed bytes that decompress to 4 MiB of one file
  // element after another.
  std::string element = "<File Name=\"same\" Size=\"1\"/>";
  std::string text = std::string(kHead) + "<Directory Name=\"D\">";
  while (text.size() < (4u << 20)) text += element;
  std::string compressed = compress(text + "</Directory></FileListing>");
  ASSERT_LT(compressed.size(), 64u * 1024);

  // The whole stream goes in with one feed() call, so the cap has to take effect in the middle of
  // a piece and not just between pieces.
  Reading capped = read(compressed, 0, 1 << 20);
  EXPECT_FALSE(capped.complete);
  EXPECT_EQ(capped.failure, "it is larger than the limit when decompressed");
  // Each reported file puts "same" into the events once, so counting the word counts the files.
  size_t files = 0;
  for (size_t at = capped.events.find("same"); at != std::string::npos;
       at = capped.events.find("same", at + 1))
    files++;
  EXPECT_GT(files, 0u);
  // An element is 28 bytes long, so 1 MiB holds at most 37449 of them. More reports than that
  // would mean the reader had gone on past the cap.
  EXPECT_LT(files, (1u << 20) / element.size() + 1);

  // With a limit of 8 MiB the same 4 MiB text is read to its end, so the failure above came from
  // the cap and not from the list.
  Reading whole = read(compressed, 0, 8 << 20);
  EXPECT_TRUE(whole.complete) << whole.failure;
}

TEST(vxXmlListReaderTest, RefusesAPieceTheParserWouldHaveToHoldWhole) {
  std::string before = std::string(kHead) + "<Directory Name=\"D\"><File Name=\"a\" Size=\"1\"/>";
  // At 2 MiB this is twice the length allowed for one element or declaration. As an attribute
  // value or a comment it belongs to a single piece of markup, but the same amount of blank text
  // between elements does not and is accepted.
  const std::string huge(2 << 20, 'x');
  const struct {
    std::string piece;
    bool refused;
  } cases[] = {
      {"<File Name=\"b\" Size=\"1\" Other=\"" + huge + "\"/>", true},
      {"<!--" + huge + "-->", true},
      {"<File Name=\"b\" Size=\"1\"/>" + std::string(2 << 20, ' '), false},
  };
  for (const auto& c : cases) {
    Reading reading = read(compress(before + c.piece + "</Directory></FileListing>"));
    EXPECT_EQ(reading.failure, c.refused ? "an element or declaration is longer than 1 MiB" : "")
        << c.piece.substr(0, 20);
    // rfind from position 0 tests for a prefix: what came before the long piece must be reported
    // in either case, and an accepted list has more events after it.
    EXPECT_EQ(reading.events.rfind("+D\na 1 (none)\n", 0), 0u) << reading.events;
    EXPECT_EQ(reading.complete, !c.refused);
  }
}

// A list of many blocks goes through the block decoder: the same reports
// in any split, and a damaged block stops the list there.
TEST(vxXmlListReaderTest, ReadsAListOfManyBlocksAndStopsAtADamagedOne) {
  std::string text = std::string(kHead) + "<Directory Name=\"D\">";
  std::string expected = "+D\n";
  for (int i = 0; i < 60000; i++) {
    // The multiplication scatters the numbers while keeping them distinct, because 100003 is a
    // prime larger than the count: 1 gives 7919 and 13 gives 2944. The largest product, about 475
    // million, still fits an int.
    std::string name = "track " + std::to_string(i * 7919 % 100003) + ".mp3";
    text += "<File Name=\"" + name + "\" Size=\"" + std::to_string(i) + "\"/>";
    expected += name + " " + std::to_string(i) + " (none)\n";
  }
  text += "</Directory>\n</FileListing>\n";
  expected += "-\n";
  // Level 1 means blocks of 100,000 bytes, so a text of more than 2,000,000 bytes spreads over
  // some twenty of them.
  std::string compressed = compress(text, 1);
  ASSERT_GT(text.size(), 20u * 100000);
  for (size_t piece : {size_t{0}, size_t{256 * 1024}, size_t{1000}}) {
    Reading reading = read(compressed, piece);
    EXPECT_TRUE(reading.complete) << piece << " " << reading.failure;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both long strings.
    EXPECT_TRUE(reading.events == expected) << piece;
  }
  std::string damaged = compressed;
  // One flipped bit near the middle is enough, since bzip2 keeps a checksum for each block.
  damaged[damaged.size() / 2] ^= 0x04;
  Reading reading = read(damaged, 256 * 1024);
  EXPECT_FALSE(reading.complete);
  EXPECT_FALSE(reading.failure.empty());
  // The damage sits halfway, so roughly half of the events should arrive. The bounds of one and
  // two thirds leave room for where the block edges fall.
  EXPECT_GT(reading.events.size(), expected.size() / 3);
  EXPECT_LT(reading.events.size(), expected.size() * 2 / 3);
  // What did arrive must be an exact prefix of the full list: nothing from the damaged block may
  // slip through.
  EXPECT_EQ(expected.compare(0, reading.events.size(), reading.events), 0) << reading.failure;
}

TEST(vxXmlListTest, TellsListableNamesAndBzip2Streams) {
  EXPECT_TRUE(isListableName("caf\xC3\xA9 \xE6\x97\xA5"));
  EXPECT_TRUE(isListableName(""));
  // A lone \xE9 is no valid UTF-8. The control characters refused below are of the kind the writer
  // leaves out of names.
  EXPECT_FALSE(isListableName("caf\xE9"));
  EXPECT_FALSE(isListableName("a\x01"));
  EXPECT_FALSE(isListableName("c1\xC2\x85"));
  EXPECT_TRUE(looksLikeBzip2("BZh91AY", 7));
  // The digit after "BZh" is the block size, 1 to 9, so 0 is refused. Three bytes are too few to
  // tell, even when they match.
  EXPECT_FALSE(looksLikeBzip2("BZh0", 4));
  EXPECT_FALSE(looksLikeBzip2("BZh", 3));
  EXPECT_FALSE(looksLikeBzip2("HE3\r", 4));
}

}  // namespace
