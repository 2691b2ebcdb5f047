// Parsed documents are reused only while the file's bytes are unchanged.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dd/DDDocument.h"
#include "dd/XMLReadDD.h"
#include "tests/dd/DDTestSupport.h"

using namespace XMLReadDD;

namespace {

// Tells versions and files apart by the one address each description holds. The first three tests
// go through setDDlocation and the free lookup; the other three load from a DocumentCache of their
// own and look at the returned document and its bytes. Addresses with equally many digits give
// files of equal size, so a change from "301" to "302" cannot be noticed by size. The threaded
// tests collect mismatches in counters and check them after all threads are joined.
std::string description(const std::string& address, const std::string& id = "Float0") {
  return "<DDEngine><DDEngineParameter Name=\"p\" Type=\"float\"><Properties/>"
         "<ModbusOptions Address=\"" +
         address + "\" ZandelName=\"" + id + "\"/></DDEngineParameter></DDEngine>";
}

// Reads whichever file setDDlocation named last, so a test must set that first. It looks for
// "Float0", the identifier description() writes by default, and passes on the DDError of an
// unreadable file.
OptionalText address() {
  return getParameterAttributeZandel("Float0", "ModbusOptions", "Address");
}

TEST(DocumentReuse, SeesAChangedFileAtTheNextLookup) {
  const ddtest::TempDir dir("changed");
  const std::string file = dir.write("Engine.NPX-K4_V1.00.00.xml", description("301"));
  setDDlocation(file);
  EXPECT_EQ(address(), "301");
  EXPECT_EQ(address(), "301");

  dir.write("Engine.NPX-K4_V1.00.00.xml", description("302"));  // same size, other bytes
  EXPECT_EQ(address(), "302");

  dir.write("Engine.NPX-K4_V1.00.00.xml", description("40000"));
  EXPECT_EQ(address(), "40000");
  EXPECT_EQ(getAllMBaddresses(), (TextColumn{"40000"}));

  // Cut off inside a tag: the lookup must throw instead of falling back on the "40000" read
  // before, and the failure must not stick once the file is whole again.
  dir.write("Engine.NPX-K4_V1.00.00.xml", "<DDEngine><DDEngineParameter");
  EXPECT_THROW(address(), DDError);
  dir.write("Engine.NPX-K4_V1.00.00.xml", description("303"));
  EXPECT_EQ(address(), "303");

  std::filesystem::remove(file);
  try {
    address();
    ADD_FAILURE() << "a removed file was still read";
  } catch (const DDError& error) {
    EXPECT_NE(std::string(error.what()).find(file), std::string::npos) << error.what();
  }
}

TEST(DocumentReuse, SeesAChangeThroughEveryPathToTheFile) {
  const ddtest::TempDir dir("paths");
  const std::string file = dir.write("a.xml", description("301"));
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  // Joining paths with "/" does not normalize them, so this spelling keeps its "." and differs
  // from `file` as a string while naming the same file.
  const std::string dotted = (folder / "." / "a.xml").string();
  const std::string linked = (folder / "link.xml").string();
  std::vector<std::string> paths{file, dotted};
  std::error_code noLink;
  std::filesystem::create_symlink(file, linked, noLink);
#ifdef _WIN32
  // Windows lets only privileged users make symbolic links (and wine none).
  if (!noLink) paths.push_back(linked);
#else
  ASSERT_FALSE(noLink) << noLink.message();
  paths.push_back(linked);
#endif

  // All paths are read once before the change, so a result remembered under any one spelling would
  // be caught in the next round.
  for (const std::string& path : paths) {
    setDDlocation(path);
    EXPECT_EQ(address(), "301") << path;
  }
  dir.write("a.xml", description("302"));  // same size, other bytes
  for (const std::string& path : paths) {
    setDDlocation(path);
    EXPECT_EQ(address(), "302") << path;
  }
  // The link itself stays behind and now leads nowhere, so it must fail like the direct paths.
  std::filesystem::remove(file);
  for (const std::string& path : paths) {
    setDDlocation(path);
    EXPECT_THROW(address(), DDError) << path;
  }
}

TEST(DocumentReuse, KeepsFilesApartWhenSwitchingBetweenMany) {
  const ddtest::TempDir dir("many");
  std::vector<std::string> files;
  for (int i = 0; i < 7; ++i) {
    files.push_back(dir.write("dd" + std::to_string(i) + ".xml", description(std::to_string(i))));
  }
  // From the second round on, each file is asked for again after six others have been read;
  // files[3] must still answer "3".
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 7; ++i) {
      setDDlocation(files[i]);
      EXPECT_EQ(address(), std::to_string(i)) << files[i];
    }
  }
}

TEST(DocumentReuse, ReturnsTheSameDocumentForUnchangedBytesOnly) {
  const ddtest::TempDir dir("cache");
  const std::string file = dir.write("a.xml", description("1"));
  detail::DocumentCache cache(2);
  const detail::Document first = cache.load(file);
  // Compares the handles, not the contents: an unchanged file must give the very same document.
  EXPECT_EQ(cache.load(file), first);
  dir.write("a.xml", description("2"));
  const detail::Document second = cache.load(file);
  EXPECT_NE(second, first);
  EXPECT_STREQ(first->document.child("DDEngine")
                   .child("DDEngineParameter")
                   .child("ModbusOptions")
                   .attribute("Address")
                   .value(),
               "1");  // an earlier document stays usable while held

  detail::DocumentCache noReuse(0);
  // Both results are alive during the comparison, so the second cannot turn up at the address of a
  // freed first one.
  EXPECT_NE(noReuse.load(file), noReuse.load(file));
}

TEST(DocumentReuse, ServesSeveralThreadsAtOnce) {
  const ddtest::TempDir dir("threads");
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(dir.write("t" + std::to_string(i) + ".xml", description(std::to_string(i))));
  }
  detail::DocumentCache cache(2);
  std::vector<std::thread> threads;
  // One counter per thread: each writes its own element and the vector is never resized meanwhile,
  // so plain ints do without atomics.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while the threads run; what is captured
    // by reference outlives them through the join below.
    threads.emplace_back([&, t] {
      for (int n = 0; n < 200; ++n) {
        // Staggers the threads over the three files: thread 0 starts 0, 1, 2 and thread 1 starts
        // 1, 2, 0, while threads 0 and 3 follow the same order and can ask for one file together.
        const int i = (n + t) % 3;
        const detail::Document doc = cache.load(files[i]);
        const std::string value = doc->document.child("DDEngine")
                                      .child("DDEngineParameter")
                                      .child("ModbusOptions")
                                      .attribute("Address")
                                      .value();
        if (value != std::to_string(i)) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// Readers never see a document of bytes other than the ones they read, while the file is
// replaced under them (by rename, as an editor saves, so that every read sees a whole file).
TEST(DocumentReuse, StaysConsistentWhileTheFileIsReplaced) {
  const ddtest::TempDir dir("replaced");
  const std::string file = dir.write("r.xml", description("100"));
  detail::DocumentCache cache(2);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done) {
        const detail::Document doc = cache.load(file);
        const std::string value = doc->document.child("DDEngine")
                                      .child("DDEngineParameter")
                                      .child("ModbusOptions")
                                      .attribute("Address")
                                      .value();
        // The reader rebuilds the text from the address it parsed and compares it with the stored
        // bytes. A tree parsed from version 150 but kept with the bytes of 151 would count as
        // wrong, with no need to know which version was current.
        if (doc->bytes != description(value)) ++wrong;
        ddtest::pauseBetweenReads();
      }
    });
  }
  // Versions 101 to 299 all have three digits, so file size never changes between them.
  for (int n = 101; n < 300; ++n) {
    const std::string next = dir.write("next.xml", description(std::to_string(n)));
    if (!ddtest::replaceFile(next, file)) break;
  }
  // Set also when the loop stopped early; without it the readers would run on and the joins would
  // never return.
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(cache.load(file)->bytes, description("299"));
}

}  // namespace
