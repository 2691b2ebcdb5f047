"""Identifier lists of the two sensor families, in declaration order.

Single source for dd/generate_zandelnames.py (the C++ catalogues) and
tests/fixtures/generate_fixtures.py (the device description fixtures).
"""

RTA_GROUPS = [
    ("INFO", [
        "MEMORYVERSION", "SERIALNUMBER", "SOFTWAREVERSION", "SOFTWAREBUILD", "PIN",
        "DEVICEIDENTITY", "DEVICENAME", "FWVERSION", "SOFTWAREVERSIONSTR", "ACCESSLEVEL",
        "ACCESSSTATUSTOOLING", "ACTUALDIAGNOSTICS"]),
    ("CFG", [
        "MODBUSADDRESS", "BAUDRATE", "PARITY", "BYTEORDER", "SW_OPTION", "ORDER_CODE_LIQ",
        "ORDER_CODE_GAS", "RESTARTDEVICE", "RESETDEVICE", "DEVICETAG", "TRANSFER_MODE",
        "PRESSURE_MODE", "FIXED_PRESSURE", "EXTERNAL_PRESSURE", "PRESSUREUNIT", "DENSITIYUNIT",
        "TEMPERATUREUNIT", "REFERENCEDENCITYUNIT", "DYNVISCOSITYUINT", "KINVISCOSITYUINT",
        "DENSITYSINGLEPOINT", "DENSITYOFFSET", "RESETDENSITYOFFSET", "VISCOSITYSINGLEPOINT",
        "VISCOSITYOFFSET", "RESETVISCOSITYOFFSET", "SINGLEPOINTADJUST", "ENTERACCESSCODE",
        "FBUSUSERLEVEL", "AMPLITUDESETPOINT", "Kp", "Ki", "AMPLITUDE_CHECK_VALUE",
        "LOWERBOUND_DENSITYRANGE", "UPPERBOUND_DENSITYRANGE", "LOWERBOUND_TEMPERATURERANGE",
        "UPPERBOUND_TEMPERATURERANGE", "LOWERBOUND_PRESSURERANGE", "UPPERBOUND_PRESSURERANGE",
        "LOWERBOUND_CONCENTRATIONRANGE", "UPPERBOUND_CONCENTRATIONRERANGE",
        "LOWERBOUND_VISCORANGE", "UPPERBOUND_VISCORANGE"]),
    ("CONC", [
        "LIQUIDTYPE", "GASTYPE", "SELECTED_CARRIER_GAS", "CONCENTRATIONUNIT", "USERCONCTEXT",
        "REFERENCETEMPERATURE", "WATERMINERALCONTENT", "USER_A0", "USER_A1", "USER_A2",
        "USER_A3", "USER_A4", "USER_A5", "USER_B1", "USER_B2", "USER_B3", "USER_D1", "USER_D2",
        "USER_D3", "USER_D4"]),
    ("PROC", [
        "DENSITY", "DENSITY_COMP", "TEMPERATURE", "PRESSURE", "DYNVISCOSITY", "KINVISCOSITY",
        "CONCENTRATION", "FREQUENCY", "DAMPING", "DAMPING_COMP", "OSC_AMPLITUDE",
        "T_MEMS_RESISTANCE", "T_ADC_VALUE", "AMPLITUDE_ERROR"]),
    ("CAL", [
        "TMEMSA", "TMEMSB", "TMEMSC", "TMEMSD", "DAMPINGA", "DAMPINGB", "DAMPINGC", "C0", "C1",
        "C2", "C22", "C5", "C7", "C8", "A0", "A1", "A2", "A3", "A4", "K_FAC_Q"]),
    ("STAT", [
        "DENSITY_OK", "TEMPERATURE_OK", "PRESSURE_OK", "CONCENTRATION_OK", "DEVICE_OK",
        "VISCO_OK", "CONTROLSTATE", "CONTROLSTATE_NR"]),
    ("NATT", [
        "INT0", "FLOAT0", "FLOAT1", "FLOAT2", "ModuleHardwareID", "ModuleHardwareRevision",
        "AssemblyInfo1", "AssemblyInfo2", "AssemblyInfo3", "ModulePotting",
        "ModuleSerialNumber"]),
]

RTA = [f"MB_{group}_{name}" for group, names in RTA_GROUPS for name in names]

# Catalogue members that join three name pieces instead of two.
RTA_MEMBER_EXCEPTIONS = {
    "MB_CFG_ORDER_CODE_LIQ": "ORDERCODELIQ",
    "MB_CFG_ORDER_CODE_GAS": "ORDERCODEGAS",
}


def rta_member(identifier):
    pieces = identifier.split("_")
    if identifier in RTA_MEMBER_EXCEPTIONS:
        return RTA_MEMBER_EXCEPTIONS[identifier]
    return pieces[2] + pieces[3] if len(pieces) >= 4 else pieces[2]


def npx_member(identifier):
    return identifier.replace(" ", "")


NPX_HEAD = [
    "Memory Version", "Serial Number", "Software Version", "Software Build", "Startup Counter",
    "Access Level", "Device Tag", "Device Identity", "Free Heap Memory", "Free EEPROM Memory",
    "UID", "Device Name", "Firmware Version", "Access Code", "Enable Modbus Termination",
    "Set Factory Default", "Restart Device", "Modbus Address", "Selected Oscillator",
    "Density Unit", "Temperature Unit", "Pressure Unit", "User Density Offset",
    "Density Damping", "Temperature Damping", "Pressure Damping", "Selected Mixture",
    "Selected Carrier Gas", "Set Factory Gas Types", "Set Factory Gas Mixtures",
    "Start Bootloader", "Clean Gas Adjustment", "Reset Adjustment", "Baudrate", "Parity",
    "Stop Bits", "MB ByteOrder", "Reference Temperature Unit", "Reference Temperature",
    "Reference Pressure Unit", "Reference Pressure", "Concentration Adjustment",
    "Adjustment Time", "Density Offset", "Vacuum Frequency", "Ref Temperature", "Cali Const A",
    "Cali Const B", "Cali Const C1", "Cali Const C2", "Cali Const D", "Concentration Min",
    "Concentration Max"]

MIX_ITEMS = ["Gas1", "Gas2", "A0", "A1", "A2", "A3", "A4", "A5",
             "V0", "V1", "V2", "V3", "V4", "V5", "V6"]
GAS_ITEMS = ["Name", "Molar Mass", "S", "Z0", "Z1", "Z2", "Z3", "Z4", "Z5", "Z6"]

# The last mixture has no V6 and the last gas no Z6.
NPX_MIX = [f"Mix{n} {item}" for n in range(20) for item in MIX_ITEMS][:-1]
NPX_GAS = [f"Gas{g} {item}" for g in range(12) for item in GAS_ITEMS][:-1]

NPX_TAIL = [
    "Raw Frequency", "Raw Density", "Raw Temperature", "Raw Pressure", "Temperature",
    "Pressure", "Density", "Concentration", "Reference Density", "Density SI",
    "Temperature SI", "Pressure SI", "Sensor Failure", "Memory Error", "Density out of Range",
    "Adjustment Failure", "Adjustment Error", "Temperature out of Range",
    "Pressure out of Range", "Oscillator Failure", "Pressure Sensor Failure",
    "Concentration out of Range", "Reserved1", "Access status tooling", "Float0", "Float1",
    "Float2", "Integer0", "ModbusConnect"]

NPX = NPX_HEAD + NPX_MIX + NPX_GAS + NPX_TAIL

assert len(RTA_GROUPS[0][1]) == 12 and len(RTA_GROUPS[1][1]) == 43
assert len(RTA) == 128 and len(set(RTA)) == 128
assert len(NPX_HEAD) == 53 and len(NPX_MIX) == 299 and len(NPX_GAS) == 119
assert len(NPX_TAIL) == 29 and len(NPX) == 500 and len(set(NPX)) == 500
assert len({rta_member(i) for i in RTA}) == 128
assert len({npx_member(i) for i in NPX}) == 500
