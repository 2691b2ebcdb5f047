#pragma once
// Small descriptions that the lookup, column-list and dump tests all read. Each one shows one
// way a file departs from the usual layout; the documents only one test file reads stand in
// that file, beside its tables.

#include "tests/dd/DDTestSupport.h"
#include "tests/support/SmallDocuments.h"

namespace ddtest {

// Attributes present but empty ("EmptyValues"), a parameter "bare" without any attributes, and a
// value with quotes and a line break ("Quoted").
inline constexpr Document kEmptyAttributes{
    "empty-attributes.xml",
    R"xml(<?xml version="1.0" encoding="utf-8"?>
<DDEngine>
  <DDEngineParameter Name="" Type="">
    <Properties Length="" Size="" Min="" Max="" WriteLevel=""/>
    <ModbusOptions Address="" ZandelName="EmptyValues"/>
  </DDEngineParameter>
  <DDEngineParameter Name="bare">
    <Properties/>
    <ModbusOptions/>
  </DDEngineParameter>
  <DDEngineParameter Name="quoted" Type="string">
    <Properties Length="8" WriteLevel="it's &quot;on&quot;&#10;twice"/>
    <ModbusOptions Address="320" ZandelName="Quoted"/>
  </DDEngineParameter>
</DDEngine>
)xml",
};

// "Nested" inside a Group element, "Inside" inside parameter "Outer"; "Top" and "Outer" at the
// root.
inline constexpr Document kNested{
    "nested.xml",
    R"xml(<?xml version="1.0" encoding="utf-8"?>
<DDEngine>
  <DDEngineParameter Name="top" Type="uint16">
    <Properties WriteLevel="true"/>
    <ModbusOptions Address="300" ZandelName="Top"/>
  </DDEngineParameter>
  <Group Name="inner">
    <DDEngineParameter Name="nested" Type="float">
      <Properties Min="-1" Max="1" WriteLevel="false"/>
      <ModbusOptions Address="310" ZandelName="Nested"/>
    </DDEngineParameter>
  </Group>
  <DDEngineParameter Name="outer" Type="int32">
    <Properties WriteLevel="true"/>
    <ModbusOptions Address="320" ZandelName="Outer"/>
    <DDEngineParameter Name="inside" Type="uint32">
      <Properties WriteLevel="true"/>
      <ModbusOptions Address="330" ZandelName="Inside"/>
    </DDEngineParameter>
  </DDEngineParameter>
</DDEngine>
)xml",
};

// Parameter "two" (choose) with two ModbusOptions ("First" at 300, then "Second" at 310);
// "wrapped" (choose) whose ModbusOptions ("Wrapped") sits inside a Wrapper, not directly below
// it; "plain" (uint16) without ModbusOptions last.
inline constexpr Document kChildRules{
    "child-rules.xml",
    R"xml(<?xml version="1.0" encoding="utf-8"?>
<DDEngine>
  <DDEngineParameter Name="two" Type="choose">
    <Properties WriteLevel="true"/>
    <ModbusOptions Address="300" ZandelName="First"/>
    <ModbusOptions Address="310" ZandelName="Second"/>
    <ChooseOptions>
      <ChooseOption Name="a" Value="0"/>
    </ChooseOptions>
  </DDEngineParameter>
  <DDEngineParameter Name="wrapped" Type="choose">
    <Properties WriteLevel="true"/>
    <Wrapper>
      <ModbusOptions Address="320" ZandelName="Wrapped"/>
    </Wrapper>
  </DDEngineParameter>
  <DDEngineParameter Name="plain" Type="uint16">
    <Properties WriteLevel="true"/>
  </DDEngineParameter>
</DDEngine>
)xml",
};

// Parameter "Two" has two Properties (WriteLevel true, then false) between "One" and "Three".
inline constexpr Document kTwoProperties{
    "two-properties.xml",
    R"xml(<?xml version="1.0" encoding="utf-8"?>
<DDEngine>
  <DDEngineParameter Name="one" Type="string">
    <Properties Length="16" WriteLevel="false"/>
    <ModbusOptions Address="300" ZandelName="One"/>
  </DDEngineParameter>
  <DDEngineParameter Name="two" Type="float">
    <Properties Min="1" Max="2" WriteLevel="true"/>
    <Properties Min="10" Max="20" WriteLevel="false"/>
    <ModbusOptions Address="310" ZandelName="Two"/>
  </DDEngineParameter>
  <DDEngineParameter Name="three" Type="uint16">
    <Properties Min="0" Max="9" WriteLevel="service"/>
    <ModbusOptions Address="320" ZandelName="Three"/>
  </DDEngineParameter>
</DDEngine>
)xml",
};

// A root element without children.
inline constexpr Document kEmptyRoot{
    "empty-root.xml",
    R"xml(<?xml version="1.0" encoding="utf-8"?>
<DDEngine Device="RTA05" Firmware="V0.00.00"/>
)xml",
};

// Well-formed XML that is no device description.
inline constexpr Document kNotes{"notes.xml", testsupport::kNotesXml};

// Cut off before the root's end tag: the parser stops at line 7, column 1.
inline constexpr Document kNotWellFormed{"not-well-formed.xml", testsupport::kNotWellFormedXml};

}  // namespace ddtest
