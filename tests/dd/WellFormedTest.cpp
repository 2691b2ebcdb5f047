// Files that cannot be a device description fail every lookup with a message naming the file and,
// for XML that is not well-formed, the line and column: whatever a conforming XML parser refuses,
// also where the tree builder on its own would accept it, and document types that would change
// the values behind the reader's back.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "dd/XMLReadDD.h"
#include "tests/dd/DDTestSupport.h"

using namespace XMLReadDD;

namespace {

const std::string kOpen = "<DDEngine><DDEngineParameter Name=\"p\" Type=\"float\">";
const std::string kClose =
    "<ModbusOptions Address=\"300\" ZandelName=\"P\"/></DDEngineParameter></DDEngine>";

// A description whose one parameter has the name `name` (written as it stands in the file).
std::string named(const std::string& name) {
  return "<DDEngine><DDEngineParameter Name=\"" + name + "\" Type=\"float\">" + kClose;
}

// The message of the DDError that parsing `content` throws; empty when it is accepted.
std::optional<std::string> refusal(const std::string& content) {
  try {
    Description::parse("case.xml", content);
    return std::nullopt;
  } catch (const DDError& error) {
    return std::string(error.what());
  }
}

// `content` is refused as not well-formed (or, where `reason` says so, as a well-formed file
// that declares what a description may not), with `problem` in the message.
void expectRefused(const char* what, const std::string& content, const char* problem,
                   const char* reason = "is not well-formed XML: ") {
  SCOPED_TRACE(what);
  const std::optional<std::string> message = refusal(content);
  ASSERT_TRUE(message) << "accepted";
  EXPECT_NE(message->find(std::string("'case.xml' ") + reason), std::string::npos) << *message;
  EXPECT_NE(message->find(problem), std::string::npos) << *message;
}

TEST(WellFormedness, RefusesWhatAConformingParserRefuses) {
  const struct {
    const char* what;
    std::string content;
    const char* problem;
  } cases[] = {
      {"empty file", "", "line 1, column 1: no element found"},
      {"cut off", "<DDEngine><DDEngineParameter", "line 1, column 11: unclosed token"},
      {"end tag of another element", "<DDEngine></DDEngineParameter>",
       "line 1, column 13: mismatched tag"},
      {"bare ampersand in a value", named("a & b"), "line 1, column 39: not well-formed"},
      {"bare less-than in a value", named("a < b"), "line 1, column 38: not well-formed"},
      {"undefined entity", named("a&nbsp;b"), "line 1, column 11: undefined entity '&nbsp;'"},
      {"entity without semicolon", named("a&amp b"), "line 1, column 41: not well-formed"},
      {"text after the root", named("p") + "trailing text",
       "line 1, column 128: junk after document element"},
      {"second root element", named("p") + "\n<DDEngine/>",
       "line 2, column 1: junk after document element"},
      {"attribute given twice",
       kOpen + "<ModbusOptions Address=\"1\"\n  ZandelName=\"P\" Address=\"2\"/>" +
           "</DDEngineParameter></DDEngine>",
       "line 2, column 18: duplicate attribute 'Address'"},
      {"control character in a value", named("a\x01"), "line 1, column 37: not well-formed"},
      {"escape character written as a reference", named("a&#x1b;[31m"),
       "line 1, column 37: reference to invalid character number"},
      {"null character written as a reference", named("&#0;"),
       "line 1, column 36: reference to invalid character number"},
      {"byte that is not UTF-8",
       named("Temp \xB0"
             "C"),
       "line 1, column 41: not well-formed"},
      {"overlong UTF-8 form", named("\xC0\xAF"), "not well-formed"},
      {"UTF-16 surrogate in UTF-8", named("\xED\xA0\x80"), "not well-formed"},
      {"encoding the checking parser does not know",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + named("p"),
       "line 1, column 31: unknown encoding (save the file as UTF-8)"},
      {"element name starting with a digit", "<DDEngine><1a/></DDEngine>",
       "line 1, column 12: not well-formed"},
      {"unquoted attribute value", "<DDEngine Device=x/>", "line 1, column 18: not well-formed"},
      {"comment with a double hyphen inside", "<DDEngine><!-- a -- b --></DDEngine>",
       "line 1, column 20: not well-formed"},
      {"XML declaration not at the start", "\n<?xml version=\"1.0\"?><DDEngine/>",
       "line 2, column 1: XML or text declaration not at start of entity"},
  };
  for (const auto& c : cases) expectRefused(c.what, c.content, c.problem);
}

// The reader does not apply entity or attribute declarations, so a file that has them would mean
// something other than what the lookups answer. None of them is ever expanded or fetched.
TEST(WellFormedness, RefusesDocumentTypesThatWouldChangeTheValues) {
  const std::string laughs =
      "<!DOCTYPE DDEngine [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
      "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">"
      "]>" +
      named("&i;");
  const struct {
    const char* what;
    std::string content;
    const char* problem;
    bool wellFormed;  // refused for what it declares, not as broken XML
  } cases[] = {
      {"entity expanding to a billion characters", laughs,
       "line 1, column 32: the document type declares the entity '&a;'; entity declarations are "
       "not accepted",
       true},
      {"external entity", "<!DOCTYPE DDEngine [<!ENTITY x SYSTEM \"/etc/passwd\">]>" + named("&x;"),
       "declares the entity '&x;'; entity declarations are not accepted", true},
      {"parameter entity", "<!DOCTYPE DDEngine [<!ENTITY % p \"\">]>" + named("p"),
       "declares the entity '%p;'; entity declarations are not accepted", true},
      {"undefined entity where an external document type is named",
       "<!DOCTYPE DDEngine SYSTEM \"engine.dtd\">" + named("a&nbsp;b"),
       "undefined entity '&nbsp;'", false},
      {"the same in a file declared ISO-8859-1",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
       "<!DOCTYPE DDEngine SYSTEM \"engine.dtd\">" +
           named("a&nbsp;b"),
       "undefined entity '&nbsp;'", false},
      {"attribute default",
       "<!DOCTYPE DDEngine [<!ATTLIST DDEngineParameter Type CDATA \"choose\">]>" + named("p"),
       "gives attribute 'Type' of 'DDEngineParameter' a default value", true},
      {"attribute type that changes blanks in values",
       "<!DOCTYPE DDEngine [<!ATTLIST ModbusOptions Address NMTOKEN #IMPLIED>]>" + named("p"),
       "gives attribute 'Address' of 'ModbusOptions' the type NMTOKEN", true},
  };
  for (const auto& c : cases) {
    expectRefused(c.what, c.content, c.problem,
                  c.wellFormed ? "is not accepted: " : "is not well-formed XML: ");
  }
}

// What a conforming parser accepts is read as it means: references and line breaks resolved,
// other encodings turned into UTF-8.
TEST(WellFormedness, AcceptsWellFormedFilesInTheirEncoding) {
  const struct {
    const char* what;
    std::string content;
    std::string name;  // the parameter's Name as the lookups give it
  } cases[] = {
      {"comments, processing instructions and a plain document type around the root",
       "<?xml version=\"1.0\"?><!DOCTYPE DDEngine [<!ELEMENT DDEngine ANY>"
       "<!ATTLIST DDEngineParameter Name CDATA #IMPLIED>]><!-- a -->" +
           named("p") + "<!-- b --><?pi x?>\n",
       "p"},
      {"predefined entities and character references",
       named("&lt;&amp;&gt;&quot;&apos;&#x41;&#66;"), "<&>\"'AB"},
      {"line break and C1 control written as references", named("a&#10;b&#x9b;c"),
       "a\nb\xC2\x9B"
       "c"},
      {"raw line break in a value becomes a blank", named("a\r\nb"), "a b"},
      {"byte order mark", "\xEF\xBB\xBF" + named("\xC3\xA4"), "\xC3\xA4"},
      {"ISO-8859-1 declared",
       "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>" + named("\xB0"
                                                                 "C"),
       "\xC2\xB0"
       "C"},
      {"UTF-8 byte order mark before an ISO-8859-1 declaration",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + named("\xB0"
                                                                             "C"),
       "\xC2\xB0"
       "C"},
      {"US-ASCII declared", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>" + named("ascii"),
       "ascii"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Description description = Description::parse("case.xml", c.content);
    EXPECT_EQ(description.getParameterAttributeZandel("P", nullptr, "Name"), c.name);
    EXPECT_EQ(description.getParameterAttribute(c.name, "ModbusOptions", "Address"), "300");
  }
}

// `text` in UTF-16 with a byte order mark.
std::string utf16(std::u16string_view text, bool littleEndian) {
  std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
  for (const char16_t unit : text) {
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8);
    bytes += littleEndian ? low : high;
    bytes += littleEndian ? high : low;
  }
  return bytes;
}

TEST(WellFormedness, ReadsUtf16WithByteOrderMark) {
  const std::u16string text =
      u"<DDEngine><DDEngineParameter Name=\"\u00e4p\" Type=\"float\"><ModbusOptions "
      u"Address=\"300\" ZandelName=\"P\"/></DDEngineParameter></DDEngine>";
  for (const bool littleEndian : {true, false}) {
    const Description description = Description::parse("utf16.xml", utf16(text, littleEndian));
    EXPECT_EQ(description.getAllTypes(), (TextColumn{"float"}));
    EXPECT_EQ(description.getParameterAttributeZandel("P", nullptr, "Name"), "\xC3\xA4p");
  }
  EXPECT_TRUE(refusal(utf16(u"<DDEngine Device=\"\xD800\"/>", true)))
      << "an unpaired surrogate was accepted";
}

// A file on disk goes through the same check; every lookup fails on it, naming the file.
TEST(WellFormedness, IsRequiredOfEveryFileOnDisk) {
  const ddtest::TempDir dir("wellformed");
  const std::string file = dir.write("ampersand.xml", named("a & b"));
  setDDlocation(file);
  try {
    getParameterAttributeZandel("P", "ModbusOptions", "Address");
    ADD_FAILURE() << "a lookup went ahead";
  } catch (const DDError& error) {
    EXPECT_NE(std::string(error.what()).find("'" + file + "' is not well-formed XML: line 1"),
              std::string::npos)
        << error.what();
  }
  EXPECT_THROW(getParameterAttribute("a & b", nullptr, "Type"), DDError);
  EXPECT_THROW(getAllMBaddresses(), DDError);
  EXPECT_THROW(Description::open(file), DDError);
}

// The checks are linear in the size of the file: an element with a huge number of attributes
// is read at once, and an attribute repeated at its end is found.
TEST(WellFormedness, ChecksElementsWithManyAttributes) {
  std::string attributes;
  for (int i = 0; i < 200000; ++i) attributes += " A" + std::to_string(i) + "=\"v\"";
  const std::string head = "<DDEngine><DDEngineParameter Name=\"p\" Type=\"float\"" + attributes;
  const Description description = Description::parse("many.xml", head + ">" + kClose);
  EXPECT_EQ(description.getParameterAttribute("p", nullptr, "A199999"), "v");
  EXPECT_EQ(description.getAllTypes(), (TextColumn{"float"}));

  const std::optional<std::string> repeated = refusal(head + " A0=\"w\">" + kClose);
  ASSERT_TRUE(repeated);
  EXPECT_NE(repeated->find("duplicate attribute 'A0'"), std::string::npos) << *repeated;
}

}  // namespace
