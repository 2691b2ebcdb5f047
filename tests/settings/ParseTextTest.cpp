// The settings text itself: what is read, what is ignored, and what is refused with its line.
// No files and no environment here; those are in SettingsTest.cpp.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "settings/Settings.h"

namespace {

using Codes = std::map<std::string, long>;

const std::string kDriverDefault = Settings::AppSettings{}.DriverDownloadPage;
const std::string kDdDefault = Settings::AppSettings{}.DDDownloadPage;
const std::string kName = "settings file /srv/kvs.ini";

std::string repeated(std::size_t count, char c) {
  return std::string(count, c);
}

// A literal that holds NUL bytes, whole.
template <std::size_t N>
std::string bytes(const char (&text)[N]) {
  // N also counts the NUL that closes the literal, so N - 1 keeps the whole text and drops just
  // that one. Building the string from the pointer alone would stop at the first NUL inside, and
  // the rows about NUL bytes would lose the very byte they test.
  return std::string(text, N - 1);
}

// Each row states the whole result, so a text that sets one page also shows that the other page
// and the codes stay untouched.
struct Accepted {
  const char* what;
  std::string text;
  std::string driverPage;
  std::string ddPage;
  // Codes are filed under Service and Maintenace whatever letter case the text used; a key left
  // blank is absent from the map rather than 0.
  Codes codes;
};

// An indented line replaces the value of the key above it and is not appended: 815 followed by an
// indented 4711 gives 4711. This goes even for a section line, so an indented [access] after a
// page becomes the page's address, the section stays [links], and the Service line below is an
// unknown key there. A ';' needs a blank before it to start a comment, so "p;q=1 ; the driver
// page" keeps "p;q=1". Values of unknown keys are not checked, which is why "Supervisor = 12x"
// passes.
std::vector<Accepted> acceptedCases() {
  // The closing &end=1 shows whether the tail of the long value survives. The long rows put
  // setting text at various depths of a line, which would be misread if the parser worked through
  // a line in pieces and took the rest of a comment for a line of its own.
  const std::string longQuery = "https://www.korvane.com/dd/?q=" + repeated(4000, 'a') + "&end=1";
  return {
      {"empty text gives the defaults", "", kDriverDefault, kDdDefault, {}},
      {"sections and keys match in any letter case",
       "[LINKS]\ndriverdownloadpage = https://a.example/\nDDDOWNLOADPAGE = https://b.example/\n"
       "[Access]\nSERVICE = 4711\nmaintenace = -12\n",
       "https://a.example/",
       "https://b.example/",
       {{"Service", 4711}, {"Maintenace", -12}}},
      {"a colon separates like an equals sign",
       "[access]\nService: 4711\nMaintenace:+5\n",
       kDriverDefault,
       kDdDefault,
       {{"Service", 4711}, {"Maintenace", 5}}},
      {"the first separator splits; the value keeps later ones",
       "[links]\nDriverDownloadPage = https://a.example/?x=1&y=a:b\n",
       "https://a.example/?x=1&y=a:b",
       kDdDefault,
       {}},
      {"';' after a blank starts a comment, ';' and '#' inside a value stay",
       "[links]\nDriverDownloadPage = https://a.example/p;q=1 ; the driver page\n"
       "DDDownloadPage = https://b.example/#top\n[access]\nService = 4711 ;was 1234\n",
       "https://a.example/p;q=1",
       "https://b.example/#top",
       {{"Service", 4711}}},
      {"comment lines start with ';' or '#', indented or not",
       "; Service = 1\n# Service = 2\n[access]\n  ; Service = 3\n\t# Maintenace = 4\nService = 5\n"
       "   # Maintenace = 6\n",
       kDriverDefault,
       kDdDefault,
       {{"Service", 5}}},
      {"a UTF-8 byte order mark and CR LF line ends",
       "\xEF\xBB\xBF[access]\r\nService = 4711\r\n[links]\r\nDDDownloadPage = "
       "https://b.example/\r\n",
       kDriverDefault,
       "https://b.example/",
       {{"Service", 4711}}},
      {"the last line needs no line end",
       "[access]\nService = 4711",
       kDriverDefault,
       kDdDefault,
       {{"Service", 4711}}},
      {"the last line for a key wins; a blank code removes the code",
       "[access]\nService = 1\nService =\nMaintenace = 2\nMaintenace = 3\n",
       kDriverDefault,
       kDdDefault,
       {{"Maintenace", 3}}},
      {"a code left blank before a comment is no code", "[access]\nService = ; fill in\n",
       kDriverDefault, kDdDefault, Codes{}},
      {"a blank page means the default page",
       "[links]\nDriverDownloadPage = https://a.example/\nDriverDownloadPage =\n", kDriverDefault,
       kDdDefault, Codes{}},
      {"keys outside the two sections, unknown keys and sections are ignored",
       "Service = 1\n[other]\nService = 2\nDriverDownloadPage = https://x.example/\n[links]\n"
       "Service = 3\nHomepage = x\n[access]\nDriverDownloadPage = https://y.example/\n"
       "Supervisor = 12x\n= 5\n[]\nService = 6\n",
       kDriverDefault,
       kDdDefault,
       {}},
      {"blanks around a section name do not count, text after ']' is ignored",
       "[ access ]\nService = 1\n[links] the pages\nDDDownloadPage = https://b.example/\n",
       kDriverDefault,
       "https://b.example/",
       {{"Service", 1}}},
      {"an indented key right after a section line is a key",
       "[links]\nDriverDownloadPage = https://a.example/\n[access]\n  Service = 4711\n",
       "https://a.example/", kDdDefault, Codes{{"Service", 4711}}},
      {"an indented line after a key that is not read is ignored",
       "[other]\nNote = first part\n   second part\n[links]\nHomepage = x\n\ty\n"
       "[access]\nService = 4711\n",
       kDriverDefault,
       kDdDefault,
       {{"Service", 4711}}},
      // An indented line after a key line gives that key a new value, as long as no section
      // line comes between; blank and comment lines do not end the key.
      {"a code continued on the next line", "[access]\nService =\n    4711\n", kDriverDefault,
       kDdDefault, Codes{{"Service", 4711}}},
      {"blank and comment lines do not end a key",
       "[access]\nMaintenace = 815\n\n; note\n   4711 ; the new code\n", kDriverDefault,
       kDdDefault, Codes{{"Maintenace", 4711}}},
      {"an indented section line after a page is the page's value",
       "[links]\nDriverDownloadPage = https://a.example/\n  [access]\nService = 4711\n",
       "[access]", kDdDefault, Codes{}},
      {"a page continued on the next line",
       "[links]\nDDDownloadPage =\n\thttps://b.example/dd\n", kDriverDefault,
       "https://b.example/dd", Codes{}},
      {"a section line ends the key: an indented line after it is a key",
       "[access]\nService = 1\n[access]\n  Maintenace = 2\n", kDriverDefault, kDdDefault,
       Codes{{"Service", 1}, {"Maintenace", 2}}},
      {"a page with letters beyond ASCII", "[links]\nDDDownloadPage = https://b.example/Geräte\n",
       kDriverDefault, "https://b.example/Geräte", Codes{}},
      // Long lines: nothing of a comment is ever read as a setting, however long it is.
      {"a long comment holding a setting stays a comment",
       "; " + repeated(5000, '-') + " Service = 1234\n[access]\n# " + repeated(300, 'x') +
           "[links] DriverDownloadPage = https://evil.example/\n; " + repeated(199, 'y') +
           "\nService = 1234\n; " + repeated(10000, 'z') + " Maintenace = 99\nMaintenace = 7\n",
       kDriverDefault,
       kDdDefault,
       {{"Service", 1234}, {"Maintenace", 7}}},
      {"a long download address is read whole", "[links]\nDDDownloadPage = " + longQuery + "\n",
       kDriverDefault, longQuery, Codes{}},
      {"long values of keys that are not read",
       "[other]\nBlob = " + repeated(20000, 'b') + "\n[access]\nService = 4711\n", kDriverDefault,
       kDdDefault, Codes{{"Service", 4711}}},
  };
}

TEST(ParseText, ReadsWhatTheFormatAllows) {
  for (const Accepted& c : acceptedCases()) {
    SCOPED_TRACE(c.what);
    try {
      const Settings::AppSettings settings = Settings::parseText(c.text, kName);
      EXPECT_EQ(settings.DriverDownloadPage, c.driverPage);
      EXPECT_EQ(settings.DDDownloadPage, c.ddPage);
      EXPECT_EQ(settings.AccessCodes, c.codes);
      EXPECT_TRUE(settings.ExposedAccessCodes.empty());
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  }
}

struct Refused {
  std::string what;
  std::string text;
  // Counted from 1, with CR LF as one line end. For a continued value it is the line of the
  // offending text, not the key's.
  int line;                          // 0: the message names no line
  std::string because;               // part of the message
  std::vector<std::string> secrets;  // never in the message
};

std::vector<Refused> refusedCases() {
  std::vector<Refused> cases = {
      {"a line that is no section, key or comment",
       "[links]\nDDDownloadPage = https://x.example/\n[access]\nService 4711\n",
       4,
       "not a section, a key = value line or a comment",
       {"4711"}},
      {"a section line without ']'", "[access\nService = 1\n", 1, "closing ']'", {}},
      {"an inline comment before ']'", "[acc ;ess]\n", 1, "closing ']'", {}},
      {"an inline comment before the separator",
       "[access]\nService ;= 4711\n",
       2,
       "not a section, a key = value line or a comment",
       {"4711"}},
      {"indented keys after a key: the second line is a value of the first key",
       "[access]\n  Service = 4711\n  Maintenace = 815\n",
       3,
       "[access] Service is not a whole number",
       {"4711", "815"}},
      {"a continuation line that is no code",
       "[access]\nService = 4711\n   12 ; old code 815\n\tnew\n",
       4,
       "[access] Service is not a whole number",
       {"4711", "815"}},
      {"a continuation line with an escape sequence",
       "[links]\nDDDownloadPage = https://b.example/\n  https://c.example/\x1b[2J\n",
       3,
       "[links] DDDownloadPage holds control characters or bytes that are not UTF-8 text",
       {}},
      {"a NUL byte", bytes("[access]\nService = 4711\n; a\0b\n"), 3, "NUL byte", {"4711"}},
      {"a NUL byte in a value",
       bytes("[access]\nService = 47\0"
             "11\n"),
       2,
       "NUL byte",
       {"47", "11"}},
      {"UTF-16 text", bytes("\xFF\xFE[\0a\0"), 0, "UTF-16 text; save the file as UTF-8", {}},
      {"an escape sequence in a page",
       "[links]\nDriverDownloadPage = https://a.example/\x1b[31mred\n",
       2,
       "[links] DriverDownloadPage holds control characters or bytes that are not UTF-8 text",
       {}},
      {"a carriage return inside a page",
       "[links]\nDDDownloadPage = https://a.example/\rhttps://b.example/\n",
       2,
       "[links] DDDownloadPage holds control characters",
       {}},
      {"a byte that is not UTF-8 in a page",
       "[links]\nDDDownloadPage = https://a.example/Ger\xE4te\n",
       2,
       "[links] DDDownloadPage holds control characters or bytes that are not UTF-8 text",
       {}},
      {"an error after long lines names its true line",
       "; " + repeated(10000, 'x') + "\n[links]\nDDDownloadPage = https://b.example/?q=" +
           repeated(3000, 'a') + "\n[access]\nService = 4711x\n",
       5,
       "[access] Service is not a whole number",
       {"4711"}},
      {"a long line without a separator",
       "[access]\n\n" + repeated(5000, 'x') + "\n",
       3,
       "not a section, a key = value line or a comment",
       {}},
      {"CR LF lines are counted once",
       "[access]\r\n\r\nService = 4711x\r\n",
       3,
       "[access] Service is not a whole number",
       {"4711"}},
  };
  // Only decimal digits with at most one sign are a code; the text is never repeated.
  for (const std::string code :
       {"98x76", "12.5", "+-5", "1e3", "0x10", "- 5", "99999999999999999999", "\"4711\"",
        "4711 # old", "4711;x", "١٢٣"}) {
    cases.push_back({"the code " + code,
                     "[access]\nService = 1\nMaintenace = " + code + "\n",
                     3,
                     "[access] Maintenace is not a whole number",
                     {code}});
  }
  return cases;
}

TEST(ParseText, RefusesWithTheNameAndTheLineButNeverTheCode) {
  for (const Refused& c : refusedCases()) {
    SCOPED_TRACE(c.what);
    try {
      Settings::parseText(c.text, kName);
      ADD_FAILURE() << "accepted";
    } catch (const Settings::SettingsError& error) {
      const std::string message = error.what();
      const std::string where =
          c.line == 0 ? kName + ": " : kName + ", line " + std::to_string(c.line) + ": ";
      // Searching backwards from position 0 can only match at the very start, so this tests for a
      // prefix.
      EXPECT_EQ(message.rfind(where, 0), 0u) << message;
      EXPECT_NE(message.find(c.because), std::string::npos) << message;
      // The secrets are searched for behind the prefix, since a file name or line number may hold
      // the same digits by chance.
      const std::string rest = message.substr(where.size());
      // Where a NUL cuts a code in two, both halves are listed, so a message showing just one of
      // them fails too.
      for (const std::string& secret : c.secrets) {
        EXPECT_EQ(rest.find(secret), std::string::npos) << message;
      }
    }
  }
}

TEST(ParseText, TheNameIsShownWithItsControlCharactersEscaped) {
  try {
    Settings::parseText("[access\n", "settings file /tmp/a\x1b[2Jb\nc.ini");
    ADD_FAILURE() << "accepted";
  } catch (const Settings::SettingsError& error) {
    // The doubled backslashes stand for one visible backslash each: the message holds the four
    // characters \x1b and the two characters \n in place of the raw bytes.
    EXPECT_EQ(std::string(error.what()),
              "settings file /tmp/a\\x1b[2Jb\\nc.ini, line 1: a section line needs its closing "
              "']'");
  }
}

// Texts made of the characters that matter to the format, in any order: each gives settings or
// a SettingsError, never another failure.
TEST(ParseText, AnyTextGivesSettingsOrASettingsError) {
  // The literal is split after \x1b because the letter a is a hex digit and would become part of
  // the escape. It goes through bytes() to keep the NUL in its middle. The section and key names
  // add their letters, so that parts of real words can arise.
  const std::string alphabet = bytes(
                                   "[]=:;# \t\r\n\0\xEF\xBB\xBF\xFF\x1b"
                                   "aS1-+") +
                               "accesslinksServiceMaintenaceDDDownloadPage";
  // The fixed seed gives the same texts on each run with the same standard library, so a failure
  // can be repeated.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 400);
  int accepted = 0;
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += alphabet[pick(random)];
    // Random characters hardly ever spell a complete section line, so every third text is given
    // one; otherwise the handling of codes would hardly be reached.
    if (round % 3 == 0) text = "[access]\n" + text;
    try {
      Settings::parseText(text, kName);
      ++accepted;
    } catch (const Settings::SettingsError&) {
      // Handlers are tried in order, so this one has to stand before the general one, or a proper
      // refusal could be reported as an unexpected failure.
      ++refused;
    } catch (const std::exception& error) {
      ADD_FAILURE() << "unexpected " << error.what();
    }
  }
  // Both outcomes occur, or the texts did not reach the parser's branches.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
