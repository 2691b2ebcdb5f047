// The eight column lists: document order, no-value entries, and what breaks their alignment.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dd/XMLReadDD.h"
#include "tests/dd/DDTestSupport.h"
#include "tests/dd/SmallDescriptions.h"

using namespace XMLReadDD;
using namespace ddtest;

namespace {

// Pairs a list function with its name, because a function pointer in a failure message would not
// tell which column was wrong.
struct Column {
  const char* name;
  TextColumn (*list)();
};

// The order matters: the first test below matches its expected columns to these entries by index.
const std::vector<Column> allColumns = {
    {"getAllMBaddresses", getAllMBaddresses},
    {"getAllZandelname", getAllZandelname},
    {"getAllTypes", getAllTypes},
    {"getAllLenghts", getAllLenghts},
    {"getAllSizes", getAllSizes},
    {"getAllMax", getAllMax},
    {"getAllMin", getAllMin},
    {"getAllWriteLevel", getAllWriteLevel},
};

TEST(ColumnLists, CollectEachAttributeWithNoValueForAbsentOnes) {
  const auto file = writtenOut(kEmptyAttributes);
  setDDlocation(file.path());
  // One row per column and one entry per parameter. An attribute that is present but empty gives
  // an empty string, while an absent one gives no value, and the two must stay distinct.
  const std::vector<TextColumn> expected = {
      {"", std::nullopt, "320"},        {"EmptyValues", std::nullopt, "Quoted"},
      {"", std::nullopt, "string"},     {"", std::nullopt, "8"},
      {"", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt}, {"", std::nullopt, "it's \"on\"\ntwice"},
  };
  for (std::size_t i = 0; i < allColumns.size(); ++i) {
    EXPECT_EQ(allColumns[i].list(), expected[i]) << allColumns[i].name;
  }
}

TEST(ColumnLists, AreEmptyForAFileWithoutParameters) {
  for (const Document& document : {kEmptyRoot, kNotes}) {
    const auto file = writtenOut(document);
    setDDlocation(file.path());
    for (const Column& column : allColumns) {
      EXPECT_TRUE(column.list().empty()) << document.name << " " << column.name;
    }
  }
}

TEST(ColumnLists, WalkNestedParametersParentFirst) {
  const auto file = writtenOut(kNested);
  setDDlocation(file.path());
  // "Nested" follows its parent "Top" and comes before "Outer", so the walk finishes one parameter
  // with everything inside it before it goes on to the next.
  EXPECT_EQ(getAllZandelname(), (TextColumn{"Top", "Nested", "Outer", "Inside"}));
  EXPECT_EQ(getAllTypes(), (TextColumn{"uint16", "float", "int32", "uint32"}));
  EXPECT_EQ(getAllMBaddresses(), (TextColumn{"300", "310", "320", "330"}));
}

TEST(ColumnLists, TakeEveryElementWhereLookupsTakeOnlyTheFirstDirectChild) {
  const auto file = writtenOut(kChildRules);
  setDDlocation(file.path());
  EXPECT_EQ(getAllZandelname(), (TextColumn{"First", "Second", "Wrapped"}));
  EXPECT_EQ(getAllMBaddresses(), (TextColumn{"300", "310", "320"}));
  EXPECT_EQ(getAllTypes(), (TextColumn{"choose", "choose", "uint16"}));
}

TEST(ColumnLists, ASecondPropertiesShiftsThePropertiesColumns) {
  const auto file = writtenOut(kTwoProperties);
  setDDlocation(file.path());
  EXPECT_EQ(getAllZandelname(), (TextColumn{"One", "Two", "Three"}));
  // Three identifiers face four write levels, because each Properties element adds an entry of its
  // own. From the second Properties of "Two" onwards, everything moves one place: the level of
  // "Three" is at index 3, not 2.
  EXPECT_EQ(getAllWriteLevel(), (TextColumn{"false", "true", "false", "service"}));
  EXPECT_EQ(getAllMin(), (TextColumn{std::nullopt, "1", "10", "0"}));
  // Paired by position, "Three" now meets the write level of the second Properties of "Two".
  EXPECT_EQ(getAllWriteLevel()[2], "false");
}

TEST(ColumnLists, FailOnAFileThatCannotBeUsed) {
  const auto notWellFormed = writtenOut(kNotWellFormed);
  for (const std::string& path : {notWellFormed.path(), fixture("no-such-file.xml")}) {
    // Setting an unusable path does not fail in itself; the error comes when a list is read.
    setDDlocation(path);
    for (const Column& column : allColumns) {
      // Each list must throw, also after an earlier one has failed on the same path, so a failed
      // read is not taken for an empty file later.
      EXPECT_THROW(column.list(), DDError) << path << " " << column.name;
    }
  }
}

}  // namespace
