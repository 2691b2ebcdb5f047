/*
 * Holds parameter identifier texts as constant members, one struct for each of two device
 * families, and declares the two functions that print a class listing from the description file
 * they are given.
 */
#pragma once
// placeholder: catalogues of parameter identifiers (owned by the dd module's author)
#include <string>
namespace ZandelNames {
struct RTAZandelNames {
  const std::string SERIALNUMBER{"MB_INFO_SERIALNUMBER"};
  const std::string PARITY{"MB_CFG_PARITY"};
  const std::string ENTERACCESSCODE{"MB_CFG_ENTERACCESSCODE"};
  const std::string FLOAT0{"MB_NATT_FLOAT0"};
};
struct NPXZandelNames {
  const std::string SerialNumber{"Serial Number"};
  const std::string Parity{"Parity"};
  const std::string StopBits{"Stop Bits"};
  const std::string Float0{"Float0"};
};
// Being inline, both objects are shared by every source file that includes this header.
inline const RTAZandelNames PreDefZandelNameRTA{};
inline const NPXZandelNames PreDefZandelNameNPX{};
void PreDefZandelnameCodeGeneratorRTA(const std::string& DD);
void PreDefZandelnameCodeGeneratorNPX(const std::string& DD);
}  // namespace ZandelNames
