#pragma once
// Small documents that tests of several areas read, each showing one way a file departs from a
// usable device description.

namespace testsupport {

// Well-formed XML that is no device description.
inline constexpr const char* kNotesXml = R"xml(<?xml version="1.0" encoding="utf-8"?>
<notes>
  <note date="2026-11-02">Sensor in line 3 answers at 19200 baud.</note>
  <note date="2026-11-05">Replace converter cable.</note>
</notes>
)xml";

// A description cut off before the root's end tag: the parser stops at line 7, column 1.
inline constexpr const char* kNotWellFormedXml = R"xml(<?xml version="1.0" encoding="utf-8"?>
<DDEngine>
  <DDEngineParameter Name="broken" Type="float">
    <Properties Min="1" Max="2"/>
    <ModbusOptions Address="300" ZandelName="Broken"/>
  </DDEngineParameter>
)xml";

// "MB_CFG_Kp", then a ModbusOptions without ZandelName, then "MB_CFG_LATER".
inline constexpr const char* kMissingZandelNameXml = R"xml(<?xml version="1.0" encoding="utf-8"?>
<DDEngine>
  <DDEngineParameter Name="kp" Type="float">
    <Properties WriteLevel="true"/>
    <ModbusOptions Address="300" ZandelName="MB_CFG_Kp"/>
  </DDEngineParameter>
  <DDEngineParameter Name="nameless" Type="uint16">
    <Properties WriteLevel="true"/>
    <ModbusOptions Address="310"/>
  </DDEngineParameter>
  <DDEngineParameter Name="later" Type="uint16">
    <Properties WriteLevel="true"/>
    <ModbusOptions Address="320" ZandelName="MB_CFG_LATER"/>
  </DDEngineParameter>
</DDEngine>
)xml";

// "before" has a misspelt ModbusOption child and stands before "Searched" (name "searched",
// address 310); "after" has no ModbusOptions at all.
inline constexpr const char* kMissingModbusOptionsXml = R"xml(<?xml version="1.0" encoding="utf-8"?>
<DDEngine>
  <DDEngineParameter Name="before" Type="uint16">
    <Properties WriteLevel="true"/>
    <ModbusOption Address="300" ZandelName="Misspelt"/>
  </DDEngineParameter>
  <DDEngineParameter Name="searched" Type="float">
    <Properties Min="0.5" Max="1.5" WriteLevel="true"/>
    <ModbusOptions Address="310" ZandelName="Searched"/>
  </DDEngineParameter>
  <DDEngineParameter Name="after" Type="uint16">
    <Properties WriteLevel="true"/>
  </DDEngineParameter>
</DDEngine>
)xml";

}  // namespace testsupport
