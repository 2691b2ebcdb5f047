#include "sensor/ClassDefinition.h"

#include <utility>

#include "common/DiagnosticOutput.h"
#include "link/Modbus.h"
#include "sensor/ParameterAccess.h"

namespace ClassDefinition {

// ---- backup list -------------------------------------------------------------------------

void BackupList::append(RegisterValue value) {
  std::lock_guard guard(lock_);
  values_.push_back(std::move(value));
}

std::size_t BackupList::size() const {
  std::lock_guard guard(lock_);
  return values_.size();
}

RegisterValue BackupList::at(std::size_t index) const {
  std::lock_guard guard(lock_);
  if (index >= values_.size()) {
    throw std::out_of_range("no backed-up value at position " + std::to_string(index) +
                            " (the backup holds " + std::to_string(values_.size()) + ")");
  }
  return values_[index];
}

std::vector<RegisterValue> BackupList::snapshot() const {
  std::lock_guard guard(lock_);
  return values_;
}

BackupList Sensor::StartingValue;

// ---- record ------------------------------------------------------------------------------

Sensor::Sensor(const std::string& DDLocation, const std::string& Comport, int Address)
    : DDLocation{fieldLock_, DDLocation}, Comport{fieldLock_, Comport}, Address{Address} {}

void Sensor::ConfigMB(int Address, int Baudrate, const std::string& Parity,
                      const StopBitsValue& StopBits, const ByteOrderValue& ByteOrder,
                      double MBTimeout) {
  this->Address = Address;
  this->Baudrate = Baudrate;
  this->Parity = Parity;
  this->StopBits = StopBits;
  this->ByteOrder = ByteOrder;
  this->MBTimeout = MBTimeout;
  detail::applyLinkSettings(*this);
}

// Acts on the link settings as they stand: after any parameter access they are this record's.
void Sensor::Disconnect() {
  if (ownLink_ != nullptr) {
    ownLink_->disconnect();
  } else {
    Modbus::disconnectInstrument();
  }
  writeLine("Sensor disconnected");
}

void Sensor::useLink(Modbus::Link& link) {
  ownLink_ = &link;
}

Modbus::Link& Sensor::link() const {
  if (ownLink_ != nullptr) return *ownLink_;
  // The default link takes the process-wide settings at each of its transactions.
  Modbus::Link& shared = Modbus::defaultLink();
  shared.configure(Modbus::currentSettings());
  return shared;
}

Modbus::LinkSettings Sensor::linkSettings() const {
  return Modbus::LinkSettings{Address,         Parity.get(),  Baudrate, StopBits.get(),
                              ByteOrder.get(), Comport.get(), MBTimeout};
}

void Sensor::writeLine(std::string_view line) const {
  if (output_) {
    output_(line);
  } else {
    Diagnostics::writeLine(line);
  }
}

}  // namespace ClassDefinition
