// The eight column lists: document order, no-value entries, and what breaks their alignment.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dd/XMLReadDD.h"
#include "tests/dd/DDTestSupport.h"

using namespace XMLReadDD;
using ddtest::fixture;

namespace {

struct Column {
  const char* name;
  TextColumn (*list)();
};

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
  setDDlocation(fixture("dd-empty-attributes.xml"));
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
  for (const char* file : {"dd-empty-root.xml", "notes.xml"}) {
    setDDlocation(fixture(file));
    for (const Column& column : allColumns) {
      EXPECT_TRUE(column.list().empty()) << file << " " << column.name;
    }
  }
}

TEST(ColumnLists, WalkNestedParametersParentFirst) {
  setDDlocation(fixture("dd-nested.xml"));
  EXPECT_EQ(getAllZandelname(), (TextColumn{"Top", "Nested", "Outer", "Inside"}));
  EXPECT_EQ(getAllTypes(), (TextColumn{"uint16", "float", "int32", "uint32"}));
  EXPECT_EQ(getAllMBaddresses(), (TextColumn{"300", "310", "320", "330"}));
}

TEST(ColumnLists, TakeEveryElementWhereLookupsTakeOnlyTheFirstDirectChild) {
  setDDlocation(fixture("dd-child-rules.xml"));
  EXPECT_EQ(getAllZandelname(), (TextColumn{"First", "Second", "Wrapped"}));
  EXPECT_EQ(getAllMBaddresses(), (TextColumn{"300", "310", "320"}));
  EXPECT_EQ(getAllTypes(), (TextColumn{"choose", "choose", "uint16"}));
}

TEST(ColumnLists, ASecondPropertiesShiftsThePropertiesColumns) {
  setDDlocation(fixture("dd-two-properties.xml"));
  EXPECT_EQ(getAllZandelname(), (TextColumn{"One", "Two", "Three"}));
  EXPECT_EQ(getAllWriteLevel(), (TextColumn{"false", "true", "false", "service"}));
  EXPECT_EQ(getAllMin(), (TextColumn{std::nullopt, "1", "10", "0"}));
  // Paired by position, "Three" now meets the write level of the second Properties of "Two".
  EXPECT_EQ(getAllWriteLevel()[2], "false");
}

TEST(ColumnLists, FailOnAFileThatCannotBeUsed) {
  for (const char* file : {"dd-not-well-formed.xml", "no-such-file.xml"}) {
    setDDlocation(fixture(file));
    for (const Column& column : allColumns) {
      EXPECT_THROW(column.list(), DDError) << file << " " << column.name;
    }
  }
}

}  // namespace
