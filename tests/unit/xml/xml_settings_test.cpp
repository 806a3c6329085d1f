/*
 * Tests how ofxXmlSettings loads documents and looks up values. A fixture gives each test its own
 * temporary folder as the data-path root, writes documents into it and loads them by name. The
 * tests check integer reads (strtol base 0 and the first-text-node rule), text and double reads,
 * and tag counts. They also check what load failures leave behind: unreadable files, faults
 * partway through, a nesting limit and DOCTYPE internal subsets. Media lists, whose entries are
 * top-level siblings picked out by index, are covered too, as is reusing one object for several
 * files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ofUtils.h"
#include "ofxXmlSettings.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own data folder, so files are read through the same name resolution the
// server uses.
class XmlSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so afterwards pattern holds the created folder's path;
    // the ASSERT stops the test if creation fails.
    char pattern[] = "/tmp/tk_xml_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    // Relative names such as "settings.xml" now resolve inside this test's folder.
    ofSetDataPathRoot(dir);
  }
  void TearDown() override {
    // Restores the default root so later code does not resolve names into the folder being
    // deleted.
    ofSetDataPathRoot("data/");
    std::error_code ec;
    // The error_code overloads keep cleanup from throwing if restoring permissions or removing the
    // folder fails.
    fs::permissions(dir, fs::perms::owner_all, ec);
    fs::remove_all(dir, ec);
  }
  void write(const std::string& name, const std::string& text) {
    // Binary mode writes the text byte for byte, which keeps the \r characters that the crlf case
    // needs.
    std::ofstream out(dir / name, std::ios::binary);
    out << text;
  }
  // Always writes to the same file name, so each call replaces the previous document on disk
  // before loading it.
  bool load(const std::string& text) {
    write("settings.xml", text);
    return xml.loadFile("settings.xml");
  }

  fs::path dir;
  ofxXmlSettings xml;
};

// One lookup case: a label for SCOPED_TRACE, the document text, a colon-separated tag path and the
// expected integer.
struct IntCase {
  const char* what;
  const char* document;
  const char* tag;
  int expected;
};

// Base 0 means a "0x" or "0X" prefix reads as hex (0x2400 = 9216) and a leading 0 reads as octal
// (017 = 15); out-of-range values clamp to INT_MAX or INT_MIN. The default 9000 comes back
// whenever the element's first child is not text, and also for wrong case, a wrong parent or
// attribute-only elements.
TEST_F(XmlSettingsTest, IntValuesFollowStrtolBaseZeroAndTheFirstTextNodeRule) {
  const IntCase cases[] = {
      {"decimal", "<Tamberlin><port>9100</port></Tamberlin>", "Tamberlin:port", 9100},
      {"hexadecimal", "<Tamberlin><port>0x2400</port></Tamberlin>", "Tamberlin:port", 9216},
      {"hexadecimal, capital X", "<Tamberlin><port>0X2400</port></Tamberlin>", "Tamberlin:port", 9216},
      {"octal", "<Tamberlin><port>017</port></Tamberlin>", "Tamberlin:port", 15},
      {"trailing letters", "<Tamberlin><port>9100abc</port></Tamberlin>", "Tamberlin:port", 9100},
      {"letters only read as 0", "<Tamberlin><port>abc</port></Tamberlin>", "Tamberlin:port", 0},
      {"fraction truncated", "<Tamberlin><fps>29.97</fps></Tamberlin>", "Tamberlin:fps", 29},
      {"blanks and sign", "<Tamberlin><port>\n  -42 </port></Tamberlin>", "Tamberlin:port", -42},
      {"above 32 bits", "<Tamberlin><port>99999999999999999999</port></Tamberlin>", "Tamberlin:port", INT_MAX},
      {"below 32 bits", "<Tamberlin><port>-9999999999</port></Tamberlin>", "Tamberlin:port", INT_MIN},
      {"word true is 0", "<Tamberlin><fullscreen>true</fullscreen></Tamberlin>", "Tamberlin:fullscreen", 0},
      {"empty element", "<Tamberlin><port></port></Tamberlin>", "Tamberlin:port", 9000},
      {"self-closing element", "<Tamberlin><port/></Tamberlin>", "Tamberlin:port", 9000},
      {"white space only", "<Tamberlin><port> \t\n  </port></Tamberlin>", "Tamberlin:port", 9000},
      {"comment first", "<Tamberlin><port><!-- old -->9100</port></Tamberlin>", "Tamberlin:port", 9000},
      {"element first", "<Tamberlin><port><n>1</n>9100</port></Tamberlin>", "Tamberlin:port", 9000},
      {"comment after the text", "<Tamberlin><port>9100<!-- note --></port></Tamberlin>", "Tamberlin:port", 9100},
      {"CDATA is text", "<Tamberlin><port><![CDATA[9100]]></port></Tamberlin>", "Tamberlin:port", 9100},
      {"first of two", "<Tamberlin><port>9100</port><port>9200</port></Tamberlin>", "Tamberlin:port", 9100},
      {"first root of two", "<Tamberlin><port>1</port></Tamberlin><Tamberlin><port>2</port></Tamberlin>",
       "Tamberlin:port", 1},
      {"top level, outside the root", "<Tamberlin></Tamberlin><port>9100</port>", "Tamberlin:port", 9000},
      {"inside size", "<Tamberlin><size><port>9100</port></size></Tamberlin>", "Tamberlin:port", 9000},
      {"root name differs in case", "<tamberlin><port>9100</port></tamberlin>", "Tamberlin:port", 9000},
      {"key name differs in case", "<Tamberlin><Port>9100</Port></Tamberlin>", "Tamberlin:port", 9000},
      {"nested key", "<Tamberlin><size><width>1024</width></size></Tamberlin>", "Tamberlin:size:width", 1024},
      {"nested key under the wrong parent", "<Tamberlin><pos><width>1024</width></pos></Tamberlin>",
       "Tamberlin:size:width", 9000},
      {"attributes are not values", "<Tamberlin><port value=\"9100\"/></Tamberlin>", "Tamberlin:port", 9000},
      {"declaration and comments around the root",
       "<?xml version=\"1.0\"?>\n<!-- settings -->\n<Tamberlin><port>9100</port></Tamberlin>\n<!-- end -->",
       "Tamberlin:port", 9100},
  };
  // All cases share one fixture object, so every load must fully replace the previous document for
  // the expectations to hold.
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(load(c.document));
    EXPECT_EQ(xml.getValue(c.tag, 9000), c.expected);
  }
}

TEST_F(XmlSettingsTest, TextValuesAreCondensedAndDecoded) {
  ASSERT_TRUE(
      load("<Tamberlin>\n"
           "  <title>\n   Night   show\n\n\tpart  two \n  </title>\n"
           "  <crlf>one\r\n\r\ntwo\rthree</crlf>\n"
           "  <ip>192.168.0.10</ip>\n"
           "  <entities>a &amp; b &lt;c&gt; &quot;d&quot; &#65;</entities>\n"
           "  <number>9100abc</number>\n"
           "</Tamberlin>"));
  // Runs of spaces, tabs and newlines collapse to one space and are trimmed at both ends.
  EXPECT_EQ(xml.getValue("Tamberlin:title", "Tamberlin"), "Night show part two");
  // "\r\n" and a lone "\r" are treated as white space in the same way.
  EXPECT_EQ(xml.getValue("Tamberlin:crlf", ""), "one two three");
  EXPECT_EQ(xml.getValue("Tamberlin:ip", "localhost"), "192.168.0.10");
  // Named entities and the numeric reference &#65; are decoded, the latter to 'A'.
  EXPECT_EQ(xml.getValue("Tamberlin:entities", ""), "a & b <c> \"d\" A");
  // A text read returns the whole string, even where an integer read would stop at the letters.
  EXPECT_EQ(xml.getValue("Tamberlin:number", ""), "9100abc");
  EXPECT_EQ(xml.getValue("Tamberlin:missing", "fallback"), "fallback");
}

TEST_F(XmlSettingsTest, DoubleValuesFollowStrtod) {
  // strtod reads "-1.5e2x" as -150 and stops at 'x'; the empty element d and the absent e both
  // give the default.
  ASSERT_TRUE(load("<r><a>29.97</a><b>abc</b><c>-1.5e2x</c><d/></r>"));
  EXPECT_DOUBLE_EQ(xml.getValue("r:a", 1.0), 29.97);
  EXPECT_DOUBLE_EQ(xml.getValue("r:b", 1.0), 0.0);
  EXPECT_DOUBLE_EQ(xml.getValue("r:c", 1.0), -150.0);
  EXPECT_DOUBLE_EQ(xml.getValue("r:d", 1.0), 1.0);
  EXPECT_DOUBLE_EQ(xml.getValue("r:e", 1.0), 1.0);
}

TEST_F(XmlSettingsTest, FilesThatCannotBeReadLoadNothing) {
  EXPECT_FALSE(xml.loadFile("serversettings.xml")) << "missing";
  write("empty.xml", "");
  EXPECT_FALSE(xml.loadFile("empty.xml"));
  write("blank.xml", " \n\t\n");
  EXPECT_FALSE(xml.loadFile("blank.xml"));
  write("text.xml", "port = 9100\n");
  EXPECT_FALSE(xml.loadFile("text.xml"));
  // A folder whose name looks like a file must still fail to load.
  fs::create_directory(dir / "folder.xml");
  EXPECT_FALSE(xml.loadFile("folder.xml"));
  // A FIFO without a writer would block a plain open() for good.
  ASSERT_EQ(mkfifo((dir / "fifo.xml").c_str(), 0600), 0);
  EXPECT_FALSE(xml.loadFile("fifo.xml"));
  // An endless character device must also fail to load.
  EXPECT_FALSE(xml.loadFile("/dev/zero"));
  // None of the failed loads above leaves a document behind.
  EXPECT_EQ(xml.getNumTags("Tamberlin"), 0);

  if (geteuid() != 0) {  // root reads files whatever their mode
    write("locked.xml", "<Tamberlin><port>9100</port></Tamberlin>");
    // With no permissions the open fails, and the value falls back to its default.
    fs::permissions(dir / "locked.xml", fs::perms::none);
    EXPECT_FALSE(xml.loadFile("locked.xml"));
    EXPECT_EQ(xml.getValue("Tamberlin:port", 9000), 9000);
  }
}

// Both cases break after <cursor>, so port and fps, which come before the fault, are kept, while
// numoflayers, which comes after it, keeps its default 10.
TEST_F(XmlSettingsTest, BrokenDocumentsKeepWhatWasReadBeforeTheFault) {
  struct Case {
    const char* what;
    const char* document;
  };
  const Case cases[] = {
      {"mismatched end tag", "<Tamberlin><port>9100</port><fps>30</fps><cursor>1</curs><numoflayers>4</numoflayers>"},
      {"file breaks off", "<Tamberlin>\n<port>9100</port>\n<fps>30</fps>\n<cursor>1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(load(c.document));
    EXPECT_EQ(xml.getValue("Tamberlin:port", 9000), 9100);
    EXPECT_EQ(xml.getValue("Tamberlin:fps", 24), 30);
    EXPECT_EQ(xml.getValue("Tamberlin:numoflayers", 10), 10);
  }

  // A fault in a later top-level element keeps the earlier ones.
  EXPECT_FALSE(load("<media_load>1</media_load><video><numID>2</numID><file>a.mov</fil></video><image/>"));
  EXPECT_EQ(xml.getValue("media_load", 0), 1);
  EXPECT_EQ(xml.getValue("video:numID", 0), 2);
  // The image element after the fault is not kept.
  EXPECT_EQ(xml.getNumTags("image"), 0);
}

TEST_F(XmlSettingsTest, ParserQuirks) {
  // An unknown entity keeps the text after its '&'.
  ASSERT_TRUE(load("<Tamberlin><title>Rock &roll; night</title></Tamberlin>"));
  EXPECT_EQ(xml.getValue("Tamberlin:title", ""), "Rock roll; night");

  // A comment left open at the very end does not count as a fault.
  EXPECT_TRUE(load("<Tamberlin><port>9100</port></Tamberlin>\n<!-- never closed"));
  EXPECT_EQ(xml.getValue("Tamberlin:port", 9000), 9100);
}

// Each level's attribute holds a quoted '>', so one element must be counted per tag even when a
// '>' appears inside quotes. When closed is false, neither the a elements nor the root are closed.
std::string nested(int depth, bool closed) {
  std::string text = "<Tamberlin><port>9100</port>";
  for (int i = 0; i < depth; ++i) text += "<a x=\"1>2\">";
  if (closed)
    for (int i = 0; i < depth; ++i) text += "</a>";
  return text + (closed ? "</Tamberlin>" : "");
}

TEST_F(XmlSettingsTest, DocumentsNestedTooDeepAreRefusedBeforeParsing) {
  struct Case {
    const char* what;
    std::string document;
    bool loads;
  };
  const Case cases[] = {
      // The root counts as one level.
      {"999 levels below the root", nested(999, true), true},
      {"1000 levels below the root", nested(1000, true), false},
      {"40000 levels, well-formed", nested(40000, true), false},
      {"200000 levels, never closed", nested(200000, false), false},
      {"many siblings, self-closing and empty",
       "<Tamberlin><port>9100</port>" +
           [] {
             std::string s;
             // Self-closing and empty elements, a comment, CDATA and a processing instruction,
             // each holding '<', repeated 5000 times, must not add nesting depth.
             for (int i = 0; i < 5000; ++i) s += "<b/><c></c><!-- <d> --><![CDATA[<e>]]><?pi <f>?>";
             return s;
           }() +
           "</Tamberlin>",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(c.document), c.loads);
    std::string err = testing::internal::GetCapturedStderr();
    // A refused document keeps nothing, not even the port that comes before the deep part, unlike
    // the broken documents above.
    EXPECT_EQ(xml.getValue("Tamberlin:port", 9000), c.loads ? 9100 : 9000);
    // The depth message must appear exactly when the load is refused.
    EXPECT_EQ(err.find("nested deeper than 1000 levels") != std::string::npos, !c.loads) << err;
  }
  // A media list is guarded the same way.
  write("media_load.xml", "<media_load>1</media_load>" + nested(40000, true));
  EXPECT_FALSE(xml.loadFile("media_load.xml"));
  // The media_load element before the deep part is dropped as well.
  EXPECT_EQ(xml.getNumTags("media_load"), 0);
}

// The internal subset is skipped with a warning, and its entity never applies, so port reads 9100;
// an external DTD alone gives no warning.
TEST_F(XmlSettingsTest, ADoctypeWithAnInternalSubsetIsPassedOverWithAWarning) {
  struct Case {
    const char* what;
    const char* document;
    bool warns;
  };
  const Case cases[] = {
      {"entity declaration", "<!DOCTYPE Tamberlin [ <!ENTITY p \"9200\"> ]>\n<Tamberlin><port>9100</port></Tamberlin>",
       true},
      {"'>' and ']' in a comment and a quoted value",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE Tamberlin [\n <!-- ]> -->\n <!ENTITY q \"]>\">\n]>\n"
       "<Tamberlin><port>9100</port></Tamberlin>",
       true},
      {"external DTD only", "<!DOCTYPE Tamberlin SYSTEM \"t.dtd\"><Tamberlin><port>9100</port></Tamberlin>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(load(c.document));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(xml.getValue("Tamberlin:port", 9000), 9100);
    EXPECT_EQ(err.find("internal subset of its DOCTYPE is not read") != std::string::npos, c.warns) << err;
  }
  // Line numbers of a later fault still count the lines of the blanked declaration.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(load("<!DOCTYPE T [\n<!ENTITY a \"b\">\n]>\n<Tamberlin><port>9100</port>\n<fps>30</fp>"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("line 5"), std::string::npos) << err;
  EXPECT_EQ(xml.getValue("Tamberlin:port", 9000), 9100);
}

// A media list: entries side by side at the top level, no common root.
const char* const kMediaList =
    "<?xml version=\"1.0\"?>\n"
    "<!-- shown at start -->\n"
    "<media_load>1</media_load>\n"
    "<image><numID>1</numID><file>logo.png</file><alpha>1</alpha></image>\n"
    "<video><numID>0</numID><numID>7</numID><file>first.mov</file>"
    "<extra><loop>0</loop></extra></video>\n"
    "<video><numID>3</numID><file>second.mov</file><video><numID>9</numID></video></video>\n"
    "<grabber><numID>2</numID></grabber>\n";

TEST_F(XmlSettingsTest, MediaListEntriesAreTopLevelElementsSelectedByWhich) {
  ASSERT_TRUE(load(kMediaList));
  EXPECT_EQ(xml.getValue("media_load", 0), 1);
  // Counting covers top-level elements only, and names are case-sensitive.
  EXPECT_EQ(xml.getNumTags("video"), 2);  // the video nested in the second does not count
  EXPECT_EQ(xml.getNumTags("image"), 1);
  EXPECT_EQ(xml.getNumTags("grabber"), 1);
  EXPECT_EQ(xml.getNumTags("Video"), 0);

  // The index selects among top-level elements only; inside an entry the first child counts.
  EXPECT_EQ(xml.getValue("video:numID", -1, 0), 0);
  EXPECT_EQ(xml.getValue("video:numID", -1, 1), 3);
  EXPECT_EQ(xml.getValue("video:file", "none", 1), "second.mov");
  // Index 2 is past the two videos and -1 is below zero, so both give the default.
  EXPECT_EQ(xml.getValue("video:numID", -1, 2), -1);
  EXPECT_EQ(xml.getValue("video:numID", -1, -1), -1);
  EXPECT_EQ(xml.getValue("image:file", "none", 0), "logo.png");
  EXPECT_EQ(xml.getValue("image:width", 100, 0), 100);

  // A child inside a second-level element is not the entry's own.
  EXPECT_EQ(xml.getValue("video:loop", 1, 0), 1);
  // Spelling out the full path through extra reaches the nested loop value.
  EXPECT_EQ(xml.getValue("video:extra:loop", 1, 0), 0);

  // Counting below the first element of a path.
  EXPECT_EQ(xml.getNumTags("video:numID"), 2);
  EXPECT_EQ(xml.getNumTags("video:video"), 0);
  EXPECT_EQ(xml.getNumTags("audio:numID"), 0);
}

TEST_F(XmlSettingsTest, MediaLoadSwitchReadsAsAnInteger) {
  const IntCase cases[] = {
      {"hexadecimal", "<media_load>0x1</media_load>", "media_load", 1},
      {"octal", "<media_load>01</media_load>", "media_load", 1},
      {"word", "<media_load>yes</media_load>", "media_load", 0},
      {"absent", "<video><numID>1</numID></video>", "media_load", -5},
      {"wrapped in one root", "<list><media_load>1</media_load><video/></list>", "media_load", -5},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(load(c.document));
    // media_load is read only at the top level, so wrapping it in a root gives the default -5.
    EXPECT_EQ(xml.getValue(c.tag, -5), c.expected);
  }
  EXPECT_EQ(xml.getNumTags("video"), 0) << "entries under a common root are not entries";
}

TEST_F(XmlSettingsTest, OneObjectReadsTwoFilesInTurn) {
  write("serversettings.xml", "<Tamberlin><port>9100</port><title>Show</title></Tamberlin>");
  write("media_load.xml", kMediaList);

  ASSERT_TRUE(xml.loadFile("serversettings.xml"));
  EXPECT_EQ(xml.getValue("Tamberlin:port", 9000), 9100);
  // clear empties the document, so later reads fall back to their defaults.
  xml.clear();
  EXPECT_EQ(xml.getValue("Tamberlin:port", 9000), 9000);
  EXPECT_EQ(xml.getNumTags("Tamberlin"), 0);

  ASSERT_TRUE(xml.loadFile("media_load.xml"));
  EXPECT_EQ(xml.getNumTags("video"), 2);
  // Nothing from the earlier file survives into the media list.
  EXPECT_EQ(xml.getValue("Tamberlin:title", "none"), "none");

  // Loading replaces the document even without a clear in between, and a failed load empties it.
  ASSERT_TRUE(xml.loadFile("serversettings.xml"));
  EXPECT_EQ(xml.getNumTags("video"), 0);
  // A failed load leaves the object empty rather than keeping the last good document.
  EXPECT_FALSE(xml.loadFile("gone.xml"));
  EXPECT_EQ(xml.getNumTags("Tamberlin"), 0);

  // A buffer is read by the same rules.
  EXPECT_TRUE(xml.loadFromBuffer("<media_load>1</media_load><video><numID>4</numID></video>"));
  EXPECT_EQ(xml.getValue("video:numID", 0), 4);
}

}  // namespace
