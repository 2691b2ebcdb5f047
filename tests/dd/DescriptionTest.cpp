// A Description is the file as it was read: it keeps answering from those bytes while the file
// changes or goes, while the current-file functions follow the file on disk. One description
// serves several threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dd/XMLReadDD.h"
#include "tests/dd/DDTestSupport.h"

using namespace XMLReadDD;

namespace {

// Checks what Description objects and the free lookup functions answer while the file behind them
// is rewritten, replaced or removed. Most tests use the text built here: the first parameter
// carries the caller's address and write level, the second keeps address 400 and has an empty
// Properties, so an expected address column is always the given address followed by "400". Free
// functions answer for the path last given to setDDlocation, so that call comes before them. The
// threaded test cannot know which version a reader meets, and so compares answers with each other.
std::string description(const std::string& address, const std::string& writeLevel = "true") {
  return "<DDEngine><DDEngineParameter Name=\"float0\" Type=\"float\"><Properties Min=\"1\" "
         "Max=\"2\" WriteLevel=\"" +
         writeLevel + "\"/><ModbusOptions Address=\"" + address +
         "\" ZandelName=\"Float0\"/></DDEngineParameter>"
         "<DDEngineParameter Name=\"unit\" Type=\"choose\"><Properties/>"
         "<ModbusOptions Address=\"400\" ZandelName=\"Unit\"/><ChooseOptions>"
         "<ChooseOption Name=\"kg/m3\" Value=\"0\"/><ChooseOption Name=\"g/cm3\" Value=\"1\"/>"
         "</ChooseOptions></DDEngineParameter></DDEngine>";
}

TEST(Description, KeepsAnsweringFromWhatWasRead) {
  const ddtest::TempDir dir("snapshot");
  const std::string file = dir.write("a.xml", description("301"));
  const Description snapshot = Description::open(file);
  const Description copy = snapshot;  // copies share the same reading
  setDDlocation(file);
  EXPECT_EQ(getParameterAttributeZandel("Float0", "ModbusOptions", "Address"), "301");

  // Address and write level both change under the same file name, so an answer mixing the two
  // versions would show up in the checks below.
  dir.write("a.xml", description("302", "false"));
  EXPECT_EQ(getParameterAttributeZandel("Float0", "ModbusOptions", "Address"), "302");
  // The second parameter has no WriteLevel, yet it keeps its row as nullopt: columns stay aligned
  // with the parameters.
  EXPECT_EQ(getAllWriteLevel(), (TextColumn{"false", std::nullopt}));
  for (const Description& d : {snapshot, copy}) {
    EXPECT_EQ(d.getParameterAttributeZandel("Float0", "ModbusOptions", "Address"), "301");
    EXPECT_EQ(d.getParameterAttribute("float0", "Properties", "WriteLevel"), "true");
    EXPECT_EQ(d.getAllWriteLevel(), (TextColumn{"true", std::nullopt}));
    EXPECT_EQ(d.path(), file);
  }
  EXPECT_EQ(Description::open(file).getAllMBaddresses(), (TextColumn{"302", "400"}));

  std::filesystem::remove(file);
  EXPECT_THROW(getAllMBaddresses(), DDError);
  EXPECT_THROW(Description::open(file), DDError);
  EXPECT_EQ(snapshot.getAllMBaddresses(), (TextColumn{"301", "400"}));
  EXPECT_EQ(snapshot.getChooseOptionsZandel("Unit", "ChooseOptions", "Name"),
            (TextColumn{"kg/m3", "g/cm3"}));
  // The root has two children and the dump's last section asks for a third, so getData throws.
  // Catching inside the action matters: capturedLines rethrows what escapes when it is given no
  // place to store it, and the lines would be lost.
  const std::vector<std::string> dump = ddtest::capturedLines([&] {
    try {
      snapshot.getData();
    } catch (const DDError&) {  // the short file lacks what the dump's last steps address
    }
  });
  ASSERT_GE(dump.size(), 2u);
  EXPECT_EQ(dump[0], "float0");
  EXPECT_EQ(dump[1], "unit");
}

TEST(Description, ParsesBytesInMemoryLikeAFile) {
  const ddtest::TempDir dir("memory");
  const std::string file = dir.write("a.xml", description("301"));
  const Description fromFile = Description::open(file);
  // The first argument is a label: it comes back from path() and stands in error messages where a
  // file name would.
  const Description fromBytes = Description::parse("in memory", description("301"));
  EXPECT_EQ(fromBytes.path(), "in memory");
  EXPECT_EQ(fromBytes.getAllZandelname(), fromFile.getAllZandelname());
  EXPECT_EQ(fromBytes.getAllMin(), fromFile.getAllMin());
  EXPECT_EQ(fromBytes.getChooseOptions("unit", "ChooseOptions", "Value"), (TextColumn{"0", "1"}));
  try {
    Description::parse("in memory", "<DDEngine>");
    ADD_FAILURE() << "accepted";
  } catch (const DDError& error) {
    EXPECT_NE(std::string(error.what()).find("'in memory' is not well-formed XML: line 1"),
              std::string::npos)
        << error.what();
  }
}

// One description read from two threads, while others open the same file anew and a writer
// replaces it: every answer belongs to one whole version of the file.
TEST(Description, ServesSeveralThreadsAtOnce) {
  const ddtest::TempDir dir("threads");
  const std::string file = dir.write("t.xml", description("100"));
  // Opened before the writer starts, so the threads using it can expect "100" throughout.
  const Description shared = Description::open(file);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      while (!done) {
        if (shared.getParameterAttributeZandel("Float0", "ModbusOptions", "Address") != "100" ||
            shared.getAllMBaddresses() != TextColumn{"100", "400"} ||
            shared.getChooseOptions("unit", "ChooseOptions", "Name")->size() != 2) {
          ++wrong;
        }
      }
    });
    threads.emplace_back([&] {
      while (!done) {
        // Both lookups go to one description, so they must agree whichever version was opened. The
        // size is tested first because the index after it needs an element.
        const Description fresh = Description::open(file);
        const TextColumn addresses = fresh.getAllMBaddresses();
        const auto address = fresh.getParameterAttribute("float0", "ModbusOptions", "Address");
        if (addresses.size() != 2 || addresses[0] != address) ++wrong;
        ddtest::pauseBetweenReads();
      }
    });
  }
  // Each version is written beside the target and then renamed over it; writing to the target
  // directly would truncate it and let a reader open half a file. A failed replacement leaves the
  // loop with break, not return, since the threads must still be stopped and joined: destroying a
  // joinable std::thread ends the program.
  for (int n = 101; n < 300; ++n) {
    const std::string next = dir.write("next.xml", description(std::to_string(n)));
    if (!ddtest::replaceFile(next, file)) break;
  }
  done = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(Description::open(file).getAllMBaddresses(), (TextColumn{"299", "400"}));
}

// A command with many lookups reads the file once: a description with 20,000 parameters answers
// a lookup for each of them.
TEST(Description, AnswersEveryParameterOfALargeFile) {
  // Addresses follow from the index, so the check can recompute them: parameter 3 is "p3" with
  // identifier "ID_3" and address 1000 + 2 * 3 = 1006. The whole text stays below 3 MB, well under
  // the 16 MiB at which files are refused.
  std::string content = "<DDEngine>\n";
  for (int i = 0; i < 20000; ++i) {
    content += "<DDEngineParameter Name=\"p" + std::to_string(i) +
               "\" Type=\"float\"><Properties/><ModbusOptions Address=\"" +
               std::to_string(1000 + 2 * i) + "\" ZandelName=\"ID_" + std::to_string(i) +
               "\"/></DDEngineParameter>\n";
  }
  content += "</DDEngine>\n";
  const ddtest::TempDir dir("large");
  const Description large = Description::open(dir.write("large.xml", content));
  const TextColumn ids = large.getAllZandelname();
  // Fatal on purpose: the loop below indexes and dereferences 20,000 entries.
  ASSERT_EQ(ids.size(), 20000u);
  // Mismatches are counted and checked once, so a general failure gives one message instead of
  // thousands.
  int wrong = 0;
  for (int i = 0; i < 20000; ++i) {
    if (large.getParameterAttributeZandel(*ids[i], "ModbusOptions", "Address") !=
        std::to_string(1000 + 2 * i)) {
      ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
