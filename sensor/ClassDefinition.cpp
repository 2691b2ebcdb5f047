/*
 * Guards the backup list with its own lock and gives a sensor record its way to the bus. The
 * constructor used decides the LinkSeam, and fetching the link, applying settings, choosing the
 * description and releasing the port then go through it. Settings pass from the record's fields
 * through linkSettings to the seam; on the process-wide seam they must be applied before link() is
 * used, because it configures the shared link from the current settings, not from the record.
 */
#include "sensor/ClassDefinition.h"

#include <utility>

#include "common/DiagnosticOutput.h"
#include "link/Modbus.h"
#include "dd/XMLReadDD.h"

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

// Check and copy happen under one lock, and the entry is returned by value because a later append
// may move the vector's storage. As the list only grows, an index below an earlier size() stays
// valid.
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

namespace {

// The module-level settings and the current description file, set before every use.
class ProcessWideLink : public LinkSeam {
 public:
  Modbus::Link& link() override {
    // The default link takes the process-wide settings at each of its transactions.
    Modbus::Link& shared = Modbus::defaultLink();
    shared.configure(Modbus::currentSettings());
    return shared;
  }
  void apply(const Modbus::LinkSettings& s) override {
    Modbus::Config(s.comport, s.MBadress, s.baudrate, s.parity, s.stopbits, s.byteorder,
                   s.MBTimeout);
  }
  void selectDescription(const std::string& path) override { XMLReadDD::setDDlocation(path); }
  void release() override { Modbus::disconnectInstrument(); }
};

// A link object of the record's own; the description is opened by path at each use.
class OwnLink : public LinkSeam {
 public:
  explicit OwnLink(Modbus::Link& link) : link_(link) {}
  Modbus::Link& link() override { return link_; }
  void apply(const Modbus::LinkSettings& settings) override { link_.configure(settings); }
  void selectDescription(const std::string&) override {}
  void release() override { link_.disconnect(); }

 private:
  Modbus::Link& link_;
};

}  // namespace

// Inside the braces the names mean the parameters, which hide the fields. fieldLock_ must stay
// declared before the fields that refer to it. No settings are applied to the link here.
Sensor::Sensor(const std::string& DDLocation, const std::string& Comport, int Address)
    : DDLocation{fieldLock_, DDLocation},
      Comport{fieldLock_, Comport},
      Address{Address},
      seam_{std::make_unique<ProcessWideLink>()} {}

Sensor::Sensor(const std::string& DDLocation, const std::string& Comport, int Address,
               Modbus::Link& own)
    : DDLocation{fieldLock_, DDLocation},
      Comport{fieldLock_, Comport},
      Address{Address},
      seam_{std::make_unique<OwnLink>(own)} {}

Sensor::~Sensor() = default;

void Sensor::ConfigMB(int Address, int Baudrate, const std::string& Parity,
                      const StopBitsValue& StopBits, const ByteOrderValue& ByteOrder,
                      double MBTimeout) {
  // The parameters hide the fields, hence this->. Applying comes last because linkSettings reads
  // the values back from the fields.
  this->Address = Address;
  this->Baudrate = Baudrate;
  this->Parity = Parity;
  this->StopBits = StopBits;
  this->ByteOrder = ByteOrder;
  this->MBTimeout = MBTimeout;
  applyLinkSettings();
}

// Acts on the link settings as they stand: after any parameter access they are this record's.
void Sensor::Disconnect() {
  seam_->release();
  writeLine("Sensor disconnected");
}

Modbus::Link& Sensor::link() const {
  return seam_->link();
}

void Sensor::applyLinkSettings() const {
  seam_->apply(linkSettings());
}

// The seam goes first, so the field keeps its old path if that call throws.
void Sensor::useDescription(const std::string& path) {
  seam_->selectDescription(path);
  DDLocation = path;
}

void Sensor::selectDescription() const {
  seam_->selectDescription(DDLocation.get());
}

// Each get() takes fieldLock_ for itself, so it must not be held here: one thread cannot lock a
// std::mutex twice. The values are positional, and swapping the ints Address and Baudrate would
// still compile.
Modbus::LinkSettings Sensor::linkSettings() const {
  return Modbus::LinkSettings{Address,         Parity.get(),  Baudrate, StopBits.get(),
                              ByteOrder.get(), Comport.get(), MBTimeout};
}

// Giving setOutput an empty sink brings the process-wide output back.
void Sensor::writeLine(std::string_view line) const {
  if (output_) {
    output_(line);
  } else {
    Diagnostics::writeLine(line);
  }
}

}  // namespace ClassDefinition
