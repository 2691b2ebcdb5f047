/*
 * Filters standard output and standard error one byte at a time. overflow and xsputn both feed
 * put, which passes plain bytes on, escapes others and keeps an unfinished UTF-8 sequence or a
 * carriage return in pending_ until the next byte or a flush settles it. escapeStandardStreams
 * saves the original buffers before it installs the filters, and rawOut and rawErr write to those
 * saved buffers.
 */
#include "cli/TerminalOutput.h"

#include <iostream>

#include "common/Text.h"

namespace Cli {
namespace {

// Length of the UTF-8 sequence a byte leads, 0 when it leads none.
std::size_t sequenceLength(unsigned char lead) {
  // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 would exceed U+10FFFF, so
  // they lead nothing.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

struct RawStreams {
  std::streambuf* out = std::cout.rdbuf();
  std::streambuf* err = std::cerr.rdbuf();
};

RawStreams& rawStreams() {
  static RawStreams streams;
  return streams;
}

}  // namespace

EscapingBuffer::~EscapingBuffer() {
  emitPending();
  target_.pubsync();
}

bool EscapingBuffer::emit(const std::string& text) {
  return target_.sputn(text.data(), std::streamsize(text.size())) == std::streamsize(text.size());
}

bool EscapingBuffer::emitPending() {
  if (pending_.empty()) return true;
  const std::string text = Text::escapeControl(pending_);
  // Cleared before writing, so a failing target does not get the same bytes again on the next
  // call.
  pending_.clear();
  needed_ = 0;
  return emit(text);
}

// Example: 0xC3 waits with needed_ 2, and 0xA9 completes it, so both go out together. If 'A'
// follows 0xC3 instead, 0xC3 is emitted alone and 'A' is then handled as a fresh byte.
bool EscapingBuffer::put(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (pending_ == "\r") {
    pending_.clear();
    if (c == '\n') return emit("\r\n");
    // A lone carriage return becomes a visible backslash and r; the current byte still goes
    // through the checks below.
    if (!emit("\\r")) return false;
  } else if (!pending_.empty()) {
    if ((byte & 0xC0) == 0x80) {
      pending_ += c;
      return pending_.size() < needed_ || emitPending();
    }
    if (!emitPending()) return false;
  }
  if (c == '\n') return target_.sputc(c) != traits_type::eof();
  if (c == '\r') {
    pending_ = "\r";
    return true;
  }
  if (const std::size_t length = sequenceLength(byte)) {
    pending_ = std::string(1, c);
    needed_ = length;
    return true;
  }
  if (byte >= 0x20 && byte < 0x7F) return target_.sputc(c) != traits_type::eof();
  return emit(Text::escapeControl(std::string(1, c)));
}

EscapingBuffer::int_type EscapingBuffer::overflow(int_type c) {
  // An eof argument carries no character, so it must report success without writing.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  return put(traits_type::to_char_type(c)) ? c : traits_type::eof();
}

std::streamsize EscapingBuffer::xsputn(const char* data, std::streamsize size) {
  for (std::streamsize i = 0; i < size; ++i)
    if (!put(data[i])) return i;
  return size;
}

// A flush ends what waits for its next byte: it is shown escaped, never held back or lost.
int EscapingBuffer::sync() {
  // A character split by a flush is escaped in two parts: the lead byte here, the rest as stray
  // bytes later.
  if (!emitPending()) return -1;
  return target_.pubsync();
}

// Only the first call has an effect; a later one with another buffer changes nothing.
void escapeStandardStreams(std::streambuf& out) {
  // Never destroyed: output written while the process ends still goes through them.
  static const bool installed = [&out] {
    RawStreams& raw = rawStreams();
    raw.out = &out;
    raw.err = std::cerr.rdbuf();
    std::cout.rdbuf(new EscapingBuffer(out));
    std::cerr.rdbuf(new EscapingBuffer(*raw.err));
    return true;
  }();
  (void)installed;
}

std::ostream& rawOut() {
  static std::ostream stream(rawStreams().out);
  // Set on each call, because the saved buffer may have changed since the stream was first built;
  // this also clears the stream's error state.
  stream.rdbuf(rawStreams().out);
  return stream;
}

std::ostream& rawErr() {
  static std::ostream stream(rawStreams().err);
  stream.rdbuf(rawStreams().err);
  // Flushes after each output, as std::cerr does; rawOut leaves flushing to its caller.
  stream.setf(std::ios::unitbuf);
  return stream;
}

}  // namespace Cli
