/*
 * Serves git's filter requests one file at a time over a pair of packet streams. The session first
 * agrees on version and capabilities, then loops: it reads a file's keys, takes the whole content
 * into a spill buffer, and only then refuses it, passes it through or converts it. The steps
 * return false once the session is over, and the first fault is remembered so that the exit status
 * can be worked out at the end. A file that cannot be served leaves the session running.
 */
#include "filter/git_filter_process.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "filter/pkt_line.h"
#include "platform/interrupt.h"
#include "platform/standard_streams.h"
#include "check/filter_conversion.h"
#include "run/exit_status.h"
#include "run/file_settings.h"
#include "run/messages.h"
#include "run/standard_names.h"

namespace kelvor {

namespace {

// Why a session ends before the end of its input.
enum class broken { none, protocol, reading, writing };

// Good for a single run(): neither the capability flags nor the recorded fault is ever reset.
class filter_session {
 public:
  filter_session(const run_settings& parsed, char_stream& in, char_stream& out, text_sink& err,
                 file_system& fs, const content_holding& holding)
      : parsed_(parsed), out_(out), reader_(in), err_(err), fs_(fs), holding_(holding) {}

  // An interrupt is noticed only between files here; a file already being served runs to the end
  // of its answer or to a fault.
  int run() {
    if (handshake()) {
      while (!interrupt_pending() && serve_next_file()) {
      }
    }
    return status();
  }

 private:
  int status() {
    // Tested before the recorded fault, so an interrupted session prints no stream error.
    if (interrupt_pending()) return run_exit_status(1);
    switch (broken_) {
      case broken::none: return 0;
      case broken::protocol: say(err_, {"Error in the git filter protocol: ", why_, "\n"}); break;
      case broken::reading: say_cannot_read(err_, standard_input_shown); break;
      case broken::writing: say_cannot_write(err_, standard_output_shown); break;
    }
    return 1;
  }

  // Keeps the first cause only, since later failures tend to follow from it. The constant false
  // lets callers end with `return fail(...)`.
  bool fail(broken how, std::string_view why = {}) {
    if (broken_ == broken::none) {
      broken_ = how;
      why_ = why;
    }
    return false;
  }

  // The next packet; false (the session broken) on a fault, or when the
  // input ends and `end_allowed` is off.
  bool next(packet_kind& kind, bool end_allowed = false) {
    kind = reader_.next();
    switch (kind) {
      case packet_kind::data:
      case packet_kind::flush: return true;
      case packet_kind::end:
        return end_allowed || fail(broken::protocol, "the input ends inside a request");
      case packet_kind::fault: break;
    }
    switch (reader_.fault()) {
      case packet_fault::bad_length:
        return fail(broken::protocol, "a packet length is not four hexadecimal digits");
      case packet_fault::too_long:
        // 65520 is the largest payload, 65516, plus the four digits of the length.
        return fail(broken::protocol, "a packet is longer than 65520 bytes");
      case packet_fault::truncated: return fail(broken::protocol, "the input ends inside a packet");
      case packet_fault::read_failed:
      case packet_fault::none: break;
    }
    return fail(broken::reading);
  }

  bool sent(int error) { return error == 0 || fail(broken::writing); }
  bool said(std::string_view line) { return sent(write_text_packet(out_, line)); }
  bool flushed() { return sent(write_flush_packet(out_)); }
  // What has been answered goes to git now: it waits for it.
  bool delivered() { return sent(out_.flush()); }

  bool handshake() {
    packet_kind kind{};
    if (!next(kind)) return false;
    if (kind != packet_kind::data || reader_.text() != "git-filter-client") {
      return fail(broken::protocol, "no git-filter-client greeting");
    }
    // The list is read up to its flush even after a match, so that the next read starts at the
    // capabilities.
    bool version_2 = false;
    while (next(kind) && kind == packet_kind::data) version_2 |= reader_.text() == "version=2";
    // The loop stops alike on a flush and on a fault; only the recorded fault tells them apart.
    if (broken_ != broken::none) return false;
    if (!version_2) return fail(broken::protocol, "git offers no version=2");
    if (!said("git-filter-server") || !said("version=2") || !flushed() || !delivered()) {
      return false;
    }

    while (next(kind) && kind == packet_kind::data) {
      const std::string_view line = reader_.text();
      clean_ |= line == "capability=clean";
      smudge_ |= line == "capability=smudge";
    }
    if (broken_ != broken::none) return false;
    // With neither capability offered the answer is a bare flush, and every later file is refused.
    if (clean_ && !said("capability=clean")) return false;
    if (smudge_ && !said("capability=smudge")) return false;
    return flushed() && delivered();
  }

  // One file, from its first key to the end of its answer; false when the
  // session ends (the input ended cleanly, or it broke).
  bool serve_next_file() {
    packet_kind kind{};
    // The only read where the end of input is allowed: it returns false with no fault recorded,
    // which gives status 0.
    if (!next(kind, true) || kind == packet_kind::end) return false;
    std::string command;
    std::string pathname;
    // The result of next() can be ignored here because a failure also leaves `kind` at something
    // other than data. The check after the loop catches it.
    for (; kind == packet_kind::data; next(kind)) {
      const std::string_view line = reader_.text();
      // The values are copied because the reader's text lasts only until the next packet. A
      // repeated key overwrites the earlier one, and other keys are skipped.
      if (line.starts_with("command=")) command = line.substr(8);
      if (line.starts_with("pathname=")) pathname = line.substr(9);
    }
    if (broken_ != broken::none) return false;

    spill_buffer held(holding_.memory, holding_.make_file);
    int hold_error = 0;
    // Reading goes on after a failed append, or the rest of this content would be taken for the
    // next file's keys. The first error is the one reported.
    while (next(kind) && kind == packet_kind::data) {
      if (const int err = held.append(reader_.payload()); err != 0 && hold_error == 0) {
        hold_error = err;
      }
    }
    if (broken_ != broken::none) return false;

    // Decided only after the content has been read, so a refusal leaves the input at the start of
    // the next request. A known command still has to have been agreed in the handshake.
    const bool offered = (command == "clean" && clean_) || (command == "smudge" && smudge_);
    if (!offered) {
      say(err_, {"Unknown git filter command ", command, " for ", pathname, "\n"});
      return refused();
    }
    if (hold_error != 0) {
      say(err_,
          {"Error writing temporary file for ", pathname, ": ", error_text(fs_, hold_error), "\n"});
      return refused();
    }
    if (command == "smudge") return passed_through(held, pathname);
    spilled_source source(held);
    filter_input input = open_filter_input(source, parsed_);
    // These failures come before any status is sent, so a plain refusal is still possible.
    switch (input.failed) {
      case filter_step::none: break;
      case filter_step::open_input:
        say_cannot_open(err_, fs_, pathname, input.error);
        return refused();
      case filter_step::read_input:
        say_cannot_read(err_, pathname);
        return refused();
    }
    return converted(input, pathname);
  }

  // Returns true once the answer is out: a refused file does not end the session.
  bool refused() { return said("status=error") && flushed() && delivered(); }

  bool converted(filter_input& input, std::string_view pathname) {
    if (!said("status=success") || !flushed()) return false;
    char_stream content(std::make_unique<packet_channel>(out_), output_mode(input.working),
                        max_packet_payload);
    const filter_faults faults = convert_filter_input(input, content);
    // A write failure is looked at first, because reporting a read failure needs the same output
    // stream.
    if (faults.write_failed || out_.error()) return fail(broken::writing);
    return content_ended(faults.read_failed, pathname);
  }

  // A smudge: what clean stored is the form to work on, so the checkout
  // gets the stored bytes, whatever the settings.
  bool passed_through(const spill_buffer& held, std::string_view pathname) {
    if (!said("status=success") || !flushed()) return false;
    std::vector<unsigned char> chunk(max_packet_payload);
    bool read_failed = false;
    // 100000 held bytes, read in full chunks, go out as 65516 and then 34484, and a read of 0 ends
    // the loop. Empty content sends no data packet at all.
    for (std::uint64_t at = 0;;) {
      const byte_channel::transfer got = held.read_at(at, chunk);
      if (got.error != 0) {
        read_failed = true;
        break;
      }
      if (got.count == 0) break;
      if (!sent(write_packets(out_, std::span(chunk).first(got.count)))) return false;
      at += got.count;
    }
    return content_ended(read_failed, pathname);
  }

  // After the content's last packet: the list that lets the success
  // stand, or, when the content could not be read to its end, the error
  // that makes git drop the part it got.
  bool content_ended(bool read_failed, std::string_view pathname) {
    // This flush closes the content in both cases, so that what follows is read as a status list
    // and not as more content.
    if (!flushed()) return false;
    if (read_failed) {
      say_cannot_read(err_, pathname);
      return said("status=error") && flushed() && delivered();
    }
    return flushed() && delivered();
  }

  // The references are borrowed and must outlive the session.
  const run_settings& parsed_;
  char_stream& out_;
  packet_reader reader_;
  text_sink& err_;
  file_system& fs_;
  const content_holding& holding_;
  bool clean_ = false;
  bool smudge_ = false;
  broken broken_ = broken::none;
  // A view, not a copy: the text given to fail() must last until status() prints it, as the string
  // literals used here do.
  std::string_view why_;
};

}  // namespace

int serve_git_filter(const run_settings& parsed, char_stream& in, char_stream& out, text_sink& err,
                     file_system& fs, const content_holding& holding) {
  return filter_session(parsed, in, out, err, fs, holding).run();
}

int run_git_filter_process(const run_settings& parsed, console& con, file_system& fs) {
  // Binary on both sides, since packet lengths count exact bytes and newline translation would
  // upset them.
  open_result in = open_standard_input(stream_mode::read_binary);
  if (!in.stream) {
    say_cannot_open(con.err, fs, standard_input_shown, in.error);
    // The exit status is the open's own error number, or 1 when it gave none.
    return in.error != 0 ? in.error : 1;
  }
  open_result out = open_standard_output(stream_mode::write_binary);
  if (!out.stream) {
    say_cannot_open(con.err, fs, standard_output_shown, out.error);
    return out.error != 0 ? out.error : 1;
  }
  return serve_git_filter(parsed, *in.stream, *out.stream, con.err, fs);
}

}  // namespace kelvor
