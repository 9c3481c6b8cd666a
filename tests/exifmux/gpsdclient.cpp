/* exifmux tests: the gpsd client, its reading of reports on their own and
 * its shared connections against a gpsd of our own on loopback
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gpsdclient.h"
#include "gpsdreport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gst/check/gstcheck.h>

namespace {

/* How long a wait for something the client must do may take before the
 * test gives up: far more than any of it takes. */
constexpr auto PATIENCE = std::chrono::seconds (20);

/* ---- one line read as a report ----------------------------------------- */

#define TPV3 "{\"class\":\"TPV\",\"mode\":3,\"lat\":48.5,\"lon\":11.25"
// Like TPV3, left without its closing brace: a row adds more members and the "}" through the
// joining of adjacent literals.
#define TPV2 "{\"class\":\"TPV\",\"mode\":2,\"lat\":48.5,\"lon\":11.25"

// The bit that stands for @value in ReportCase::problems, the same layout that GpsdReport::checked
// uses.
constexpr unsigned
bad (GpsdValue value)
{
  return 1u << value;
}

// One line as gpsd may send it and all that must be read from it. The members from pdop on have
// defaults, so the many TPV rows can end after the problems.
struct ReportCase
{
  const char *name;
  const char *line;
  GpsdReport::Class report_class;
  /* The fix: mode 0, or 2 or 3 at 48.5, 11.25. */
  int mode;
  // Empty means that the value must be absent from the report, not that it is left unchecked. The
  // same goes for the other optional members.
  std::optional<gdouble> altitude;
  std::optional<gint64> time_ms;
  std::optional<gdouble> speed;
  std::optional<gdouble> track;
  std::optional<gdouble> eph;
  bool differential;
  /* The values told as sent wrong. */
  unsigned problems;
  /* SKY, DEVICE. */
  std::optional<gdouble> pdop = std::nullopt;
  std::optional<gdouble> hdop = std::nullopt;
  bool closed = false;
  // NULL when the line names no device, or names one with the wrong type.
  const char *device = NULL;
};

const gint64 CHRISTMAS_EVE = G_GINT64_CONSTANT (1798145463123); /* 2026-12-24T20:51:03.123Z */

// The altitude rows fix the choice between two keys: "altMSL" wins, 512.5 over 999; "alt" is used
// when "altMSL" is missing or null; but a bad "altMSL" leaves no altitude at all, even with a good
// "alt" beside it. A bad position turns the whole report into mode 0 and is told, whereas in mode
// 1 not even a speed of -1 is told, as nothing but the mode counts there.
const ReportCase report_cases[] = {
  { "3D, every value",
      TPV3
      ",\"device\":\"/dev/"
      "gps0\",\"altMSL\":512.5,\"alt\":999,\"time\":\"2026-12-24T20:51:03.123Z\",\"speed\":12.5,"
      "\"track\":270.25,\"eph\":4.5,\"status\":2}",
      GpsdReport::TPV, 3, 512.5, CHRISTMAS_EVE, 12.5, 270.25, 4.5, true, 0, {}, {}, false,
      "/dev/gps0" },
  { "3D from an older gpsd: alt", TPV3 ",\"alt\":-30}", GpsdReport::TPV, 3, -30.0, {}, {}, {}, {},
      false, 0 },
  { "2D has no altitude", TPV2 ",\"altMSL\":512.5,\"speed\":0}", GpsdReport::TPV, 2, {}, {}, 0.0,
      {}, {}, false, 0 },
  { "RTK float is differential", TPV3 ",\"status\":4}", GpsdReport::TPV, 3, {}, {}, {}, {}, {},
      true, 0 },
  { "a plain fix is not", TPV3 ",\"status\":1}", GpsdReport::TPV, 3, {}, {}, {}, {}, {}, false, 0 },
  { "null is not sent", TPV3 ",\"speed\":null,\"altMSL\":null,\"alt\":20}", GpsdReport::TPV, 3,
      20.0, {}, {}, {}, {}, false, 0 },
  { "bounds are in range", TPV3 ",\"track\":360,\"eph\":0,\"altMSL\":-12000}", GpsdReport::TPV, 3,
      -12000.0, {}, {}, 360.0, 0.0, false, 0 },
  /* One value wrong leaves the others, and never takes "alt" for a bad
   * "altMSL". */
  { "altitude out of range", TPV3 ",\"altMSL\":1e6,\"alt\":20,\"speed\":3}", GpsdReport::TPV, 3, {},
      {}, 3.0, {}, {}, false, bad (GPSD_VALUE_ALTITUDE) },
  { "altitude of the wrong type", TPV3 ",\"altMSL\":\"20\"}", GpsdReport::TPV, 3, {}, {}, {}, {},
      {}, false, bad (GPSD_VALUE_ALTITUDE) },
  { "speed below zero", TPV3 ",\"speed\":-0.5,\"track\":10}", GpsdReport::TPV, 3, {}, {}, {}, 10.0,
      {}, false, bad (GPSD_VALUE_SPEED) },
  { "speed infinite", TPV3 ",\"speed\":1e999}", GpsdReport::TPV, 3, {}, {}, {}, {}, {}, false,
      bad (GPSD_VALUE_SPEED) },
  { "speed of the wrong type", TPV3 ",\"speed\":true}", GpsdReport::TPV, 3, {}, {}, {}, {}, {},
      false, bad (GPSD_VALUE_SPEED) },
  { "course above 360", TPV3 ",\"track\":360.5}", GpsdReport::TPV, 3, {}, {}, {}, {}, {}, false,
      bad (GPSD_VALUE_TRACK) },
  { "course of the wrong type", TPV3 ",\"track\":[1]}", GpsdReport::TPV, 3, {}, {}, {}, {}, {},
      false, bad (GPSD_VALUE_TRACK) },
  { "horizontal error below zero", TPV3 ",\"eph\":-1}", GpsdReport::TPV, 3, {}, {}, {}, {}, {},
      false, bad (GPSD_VALUE_EPH) },
  { "horizontal error infinite", TPV3 ",\"eph\":-1e999}", GpsdReport::TPV, 3, {}, {}, {}, {}, {},
      false, bad (GPSD_VALUE_EPH) },
  { "horizontal error of the wrong type", TPV3 ",\"eph\":{}}", GpsdReport::TPV, 3, {}, {}, {}, {},
      {}, false, bad (GPSD_VALUE_EPH) },
  { "time that does not parse", TPV3 ",\"time\":\"2026-02-29T00:00:00Z\"}", GpsdReport::TPV, 3, {},
      {}, {}, {}, {}, false, bad (GPSD_VALUE_TIME) },
  { "time of the wrong type", TPV3 ",\"time\":1798145463}", GpsdReport::TPV, 3, {}, {}, {}, {}, {},
      false, bad (GPSD_VALUE_TIME) },
  /* No fix: nothing of the report is taken. */
  { "latitude out of range", "{\"class\":\"TPV\",\"mode\":3,\"lat\":90.5,\"lon\":1,\"speed\":3}",
      GpsdReport::TPV, 0, {}, {}, {}, {}, {}, false, bad (GPSD_VALUE_POSITION) },
  { "longitude infinite", "{\"class\":\"TPV\",\"mode\":2,\"lat\":1,\"lon\":1e999}", GpsdReport::TPV,
      0, {}, {}, {}, {}, {}, false, bad (GPSD_VALUE_POSITION) },
  { "latitude of the wrong type", "{\"class\":\"TPV\",\"mode\":3,\"lat\":\"48.5\",\"lon\":1}",
      GpsdReport::TPV, 0, {}, {}, {}, {}, {}, false, bad (GPSD_VALUE_POSITION) },
  { "no longitude", "{\"class\":\"TPV\",\"mode\":3,\"lat\":48.5}", GpsdReport::TPV, 0, {}, {}, {},
      {}, {}, false, bad (GPSD_VALUE_POSITION) },
  { "mode 1", "{\"class\":\"TPV\",\"mode\":1,\"lat\":48.5,\"lon\":11.25,\"speed\":-1}",
      GpsdReport::TPV, 0, {}, {}, {}, {}, {}, false, 0 },
  { "mode of the wrong type", "{\"class\":\"TPV\",\"mode\":\"3\",\"lat\":48.5,\"lon\":11.25}",
      GpsdReport::TPV, 0, {}, {}, {}, {}, {}, false, 0 },
  { "SKY", "{\"class\":\"SKY\",\"hdop\":0.8,\"pdop\":1.5,\"satellites\":[{\"PRN\":1}]}",
      GpsdReport::SKY, 0, {}, {}, {}, {}, {}, false, 0, 1.5, 0.8 },
  { "SKY, PDOP below zero", "{\"class\":\"SKY\",\"hdop\":0.8,\"pdop\":-1}", GpsdReport::SKY, 0, {},
      {}, {}, {}, {}, false, bad (GPSD_VALUE_PDOP), {}, 0.8 },
  { "SKY, HDOP infinite, PDOP of the wrong type",
      "{\"class\":\"SKY\",\"hdop\":1e999,\"pdop\":\"1\"}", GpsdReport::SKY, 0, {}, {}, {}, {}, {},
      false, bad (GPSD_VALUE_PDOP) | bad (GPSD_VALUE_HDOP) },
  { "DEVICE closed", "{\"class\":\"DEVICE\",\"path\":\"/dev/gps0\",\"activated\":0}",
      GpsdReport::DEVICE, 0, {}, {}, {}, {}, {}, false, 0, {}, {}, true, "/dev/gps0" },
  { "DEVICE open", "{\"class\":\"DEVICE\",\"path\":\"/dev/gps0\",\"activated\":\"2026-12-24\"}",
      GpsdReport::DEVICE, 0, {}, {}, {}, {}, {}, false, 0, {}, {}, false, "/dev/gps0" },
  { "DEVICE closed, path of the wrong type", "{\"class\":\"DEVICE\",\"path\":5,\"activated\":0}",
      GpsdReport::DEVICE, 0, {}, {}, {}, {}, {}, false, 0, {}, {}, true },
  { "another class", "{\"class\":\"VERSION\",\"release\":\"3.25\"}", GpsdReport::OTHER, 0, {}, {},
      {}, {}, {}, false, 0 },
  { "no JSON", "{\"class\":\"TPV\",\"mode\":3,\"lat\":NaN,\"lon\":1}", GpsdReport::NONE, 0, {}, {},
      {}, {}, {}, false, 0 },
  { "class of the wrong type", "{\"class\":[\"TPV\"],\"mode\":3,\"lat\":1,\"lon\":1}",
      GpsdReport::NONE, 0, {}, {}, {}, {}, {}, false, 0 },
  { "no object", "[\"TPV\"]", GpsdReport::NONE, 0, {}, {}, {}, {}, {}, false, 0 },
};

// Compares two optional values exactly. Both sides come from the same decimal text, one through
// the parser and one through the compiler, so no tolerance is needed. The casts let one format
// serve both times and measures.
template <typename T>
void
check_optional (const char *what, const std::optional<T> &got, const std::optional<T> &want)
{
  // Must come before the comparison of the values: past this point an empty @want means that @got
  // is empty too, and neither is dereferenced.
  fail_unless (
      got.has_value () == want.has_value (), "%s: %s", what, want ? "missing" : "unexpected");
  if (want)
    fail_unless (*got == *want, "%s: %g, want %g", what, double (*got), double (*want));
}

GST_START_TEST (test_report_lines)
{
  const ReportCase &c = report_cases[__i__];
  JsonParser *parser = json_parser_new ();
  GpsdReport report;
  // The length is given, as the client's lines come from a buffer; the parser is the caller's and
  // can be used for further lines.
  gpsd_read_report (parser, c.line, strlen (c.line), report);
  g_object_unref (parser);

  // Most checks below do not print the row's name, so the log is where to find which one failed.
  GST_INFO ("%s", c.name);
  fail_unless_equals_int (report.report_class, c.report_class);
  fail_unless_equals_int (report.fix.mode, c.mode);
  // Without a fix the position has no meaning and is not compared.
  if (c.mode != 0) {
    fail_unless_equals_float (report.fix.latitude, 48.5);
    fail_unless_equals_float (report.fix.longitude, 11.25);
  }
  check_optional ("altitude", report.fix.altitude, c.altitude);
  check_optional ("time", report.fix.time_ms, c.time_ms);
  check_optional ("speed", report.fix.speed, c.speed);
  check_optional ("track", report.fix.track, c.track);
  check_optional ("eph", report.fix.eph, c.eph);
  // The DOP comes in SKY reports and is joined to a fix by the client, so a single TPV line must
  // never fill it.
  fail_unless (!report.fix.dop, "a DOP from a TPV");
  fail_unless_equals_int (report.fix.differential, c.differential);
  check_optional ("pdop", report.pdop, c.pdop);
  check_optional ("hdop", report.hdop, c.hdop);
  fail_unless_equals_int (report.closed, c.closed);
  fail_unless_equals_int (report.device.has_value (), c.device != NULL);
  if (c.device != NULL)
    fail_unless_equals_string (report.device->c_str (), c.device);

  // Each value has a text in report.problem that is empty when nothing is wrong. They are folded
  // into bits so one comparison covers both the problems that must be told and those that must
  // not.
  unsigned problems = 0;
  for (int value = 0; value < GPSD_VALUE_COUNT; value++)
    if (!report.problem[value].empty ()) {
      problems |= bad (GpsdValue (value));
      // A rule between two members of the report: a value can only have a problem if it is also
      // marked as checked.
      fail_unless (report.checked & bad (GpsdValue (value)), "a problem with a value not checked");
    }
  fail_unless_equals_int (problems, c.problems);
}
GST_END_TEST;

/* A line nested far deeper than any report is refused without a parse;
 * a long one that is not is read. */
GST_START_TEST (test_report_long_lines)
{
  // 20000 arrays, one inside the other, closed properly, so the depth alone is the reason to
  // refuse the line.
  std::string line = "{\"class\":\"TPV\",\"x\":";
  line += std::string (20000, '[') + std::string (20000, ']') + "}";
  // The same parser and report serve all three lines, so each call must also replace what the one
  // before it left: NONE, then OTHER, then SKY.
  JsonParser *parser = json_parser_new ();
  GpsdReport report;
  gpsd_read_report (parser, line.data (), line.size (), report);
  fail_unless_equals_int (report.report_class, GpsdReport::NONE);
  /* Brackets in a string are no nesting. */
  const std::string quoted = "{\"class\":\"OTHER\",\"x\":\"" + std::string (100, '[') + "\"}";
  gpsd_read_report (parser, quoted.data (), quoted.size (), report);
  fail_unless_equals_int (report.report_class, GpsdReport::OTHER);
  /* A SKY report with as many satellites as a line holds. */
  std::string sky = "{\"class\":\"SKY\",\"pdop\":1.5,\"satellites\":[";
  // An entry is 53 characters, so the loop ends at most 48 short of the limit, and the 11
  // characters of the closing part still fit. The line is thus nearly as long as one can be
  // without being skipped.
  while (sky.size () < GPSD_LINE_LIMIT - 100)
    sky += "{\"PRN\":12,\"el\":45.5,\"az\":120.25,\"ss\":38,\"used\":true},";
  // The last entry has no comma after it, which keeps the array valid JSON.
  sky += "{\"PRN\":1}]}";
  gpsd_read_report (parser, sky.data (), sky.size (), report);
  fail_unless_equals_int (report.report_class, GpsdReport::SKY);
  fail_unless_equals_float (report.pdop.value_or (-1.0), 1.5);
  g_object_unref (parser);
}
GST_END_TEST;

// A time as text and its milliseconds since 1970, or empty when the text must be refused.
struct TimeCase
{
  const char *text;
  std::optional<gint64> ms;
};

// Digits past the milliseconds are cut off, not rounded: .1239 gives 123. A short fraction is
// scaled, so .5 is 500 ms. Year 0, a second of 60, an offset in place of the "Z", anything after
// the "Z" and a fraction of ten digits are refused. The "+026" row rules out a number reader that
// accepts a sign.
const TimeCase time_cases[] = {
  { "2026-12-24T20:51:03.123Z", CHRISTMAS_EVE },
  { "2026-12-24T20:51:03.1239Z", CHRISTMAS_EVE },
  { "2026-12-24T20:51:03Z", CHRISTMAS_EVE - 123 },
  { "2024-02-29T00:00:00.5Z", G_GINT64_CONSTANT (1709164800500) },
  { "0001-01-01T00:00:00Z", G_GINT64_CONSTANT (-62135596800000) },
  { "9999-12-31T23:59:59.999Z", G_GINT64_CONSTANT (253402300799999) },
  { "0000-12-31T23:59:59Z", {} },
  { "2026-02-29T00:00:00Z", {} },
  { "2026-13-01T00:00:00Z", {} },
  { "2026-12-32T00:00:00Z", {} },
  { "2026-12-24T24:00:00Z", {} },
  { "2026-12-24T20:60:00Z", {} },
  { "2026-12-24T20:51:60Z", {} },
  { "2026-12-24 20:51:03Z", {} },
  { "2026-12-24T20:51:03", {} },
  { "2026-12-24T20:51:03.Z", {} },
  { "2026-12-24T20:51:03+01:00", {} },
  { "2026-12-24T20:51:03Zjunk", {} },
  { "+026-12-24T20:51:03Z", {} },
  { "2026-12-24T20:51:03.1234567890Z", {} },
  { "", {} },
};

GST_START_TEST (test_report_times)
{
  const TimeCase &c = time_cases[__i__];
  GST_INFO ("%s", c.text);
  // The text doubles as the label of the failure message; for the last row that label is empty.
  check_optional (c.text, gpsd_parse_time (c.text), c.ms);
}
GST_END_TEST;

/* Lines cut anywhere by the reads; one longer than the limit is skipped to
 * its end and the next is read. */
GST_START_TEST (test_report_lines_split)
{
  // Four lines: a short one ending in CR and LF, one a single character over the limit, a short
  // one ending in LF alone, and one exactly at the limit, which must still be passed on.
  const std::string stream = "{\"a\":1}\r\n" + std::string (GPSD_LINE_LIMIT + 1, 'x') +
                             "\n{\"b\":2}\n" + std::string (GPSD_LINE_LIMIT, 'y') + "\n";
  // With chunks of 1 the CR and the LF arrive in different calls; with the whole stream in one
  // chunk all four lines arrive in a single call.
  for (size_t chunk : { size_t (1), size_t (7), size_t (4096), stream.size () }) {
    // A new splitter for each chunk size, since it keeps an unfinished line between calls.
    GpsdLineSplitter splitter;
    std::vector<std::string> lines;
    unsigned overlong = 0;
    // The last piece is shorter when the stream is no multiple of the chunk, so its size is capped
    // at what is left.
    for (size_t at = 0; at < stream.size (); at += chunk)
      splitter.feed (stream.data () + at, std::min (chunk, stream.size () - at), lines, overlong);
    // Three of the four: the overlong line is counted in overlong and is not passed on, not even
    // its tail.
    fail_unless_equals_int (lines.size (), 3);
    fail_unless_equals_string (lines[0].c_str (), "{\"a\":1}");
    fail_unless_equals_string (lines[1].c_str (), "{\"b\":2}");
    fail_unless_equals_int (lines[2].size (), GPSD_LINE_LIMIT);
    fail_unless_equals_int (overlong, 1);
  }
}
GST_END_TEST;

/* ---- a gpsd of our own --------------------------------------------------- */

/* Waits on @cv for @ready, for PATIENCE at most. */
template <typename Ready>
bool
wait_until (std::unique_lock<std::mutex> &lock, std::condition_variable &cv, Ready ready)
{
  // @lock must hold the mutex that guards whatever @ready reads. The predicate is tested again
  // after each wakeup, so an early or spurious one does no harm, and the result tells whether it
  // held in the end.
  return cv.wait_for (lock, PATIENCE, ready);
}

/* Listens on 127.0.0.1, on a port of its own; greets each client with a
 * VERSION report, sends lines to all of them, and counts the connections
 * accepted and the ones the client closed. */
class FakeGpsd
{
public:
  // Sets up the socket and the pipe, then starts the thread as the last step, because run uses
  // both from its first round.
  FakeGpsd ()
  {
    listen_ = socket (AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The address was zeroed, so the port is 0 and the system picks a free one. Tests running side
    // by side do not collide.
    fail_unless (bind (listen_, reinterpret_cast<sockaddr *> (&address), size) == 0, "cannot bind");
    // From here on the system queues connections, so a client may connect before the thread
    // reaches its first accept.
    fail_unless (listen (listen_, 8) == 0, "cannot listen");
    // Asks for the port that was picked, for the tests to pass on to the client.
    getsockname (listen_, reinterpret_cast<sockaddr *> (&address), &size);
    port = std::to_string (ntohs (address.sin_port));
    // poll in run has no timeout; a byte in this pipe is what gets it to return when the server
    // must end.
    fail_unless (pipe (wake_) == 0, "no pipe");
    thread_ = std::thread ([this] { run (); });
  }

  ~FakeGpsd ()
  {
    // Sends one byte, the terminator of the empty literal; its value does not matter.
    fail_unless (write (wake_[1], "", 1) == 1, "cannot wake the server");
    // The thread must be gone before the descriptors are closed, since it polls them. After the
    // join clients_ can also be read without the lock.
    thread_.join ();
    for (const Client &client : clients_)
      close (client.fd);
    close (listen_);
    close (wake_[0]);
    close (wake_[1]);
  }

  /* Sends @line and a line end to every client. */
  void send (const std::string &line)
  {
    const std::string data = line + "\r\n";
    // Held over the sending, so that run cannot close a descriptor in the middle of it.
    std::lock_guard<std::mutex> guard (mutex_);
    // Clients cut off by drop stay in the list until run has seen their end, and a send to them
    // would fail. MSG_NOSIGNAL makes a closed peer an error instead of a signal that ends the
    // test.
    for (const Client &client : clients_)
      if (!client.dropped)
        fail_unless (
            ::send (client.fd, data.data (), data.size (), MSG_NOSIGNAL) == ssize_t (data.size ()),
            "cannot send");
  }

  /* Sends @data to every client as far as its socket takes it now. */
  void offer (const std::string &data)
  {
    // The result is ignored on purpose: a full socket takes part of the data or none. The next
    // call starts from the beginning of @data, so the client can get a line cut in the middle.
    std::lock_guard<std::mutex> guard (mutex_);
    for (const Client &client : clients_)
      if (!client.dropped)
        ::send (client.fd, data.data (), data.size (), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  /* Ends every connection from this side. */
  void drop ()
  {
    // Only shuts the connections down. That wakes the poll in run, which reads the end of the
    // stream, closes the descriptor and takes it off the list, so one place alone does the
    // closing.
    std::lock_guard<std::mutex> guard (mutex_);
    for (Client &client : clients_) {
      shutdown (client.fd, SHUT_RDWR);
      // Keeps this end out of closes_, which counts the ones the client made.
      client.dropped = true;
    }
  }

  bool wait_accepts (int count)
  {
    // Counts from the start of the server, not from the call: after one reconnection the number to
    // wait for is 2.
    std::unique_lock<std::mutex> lock (mutex_);
    return wait_until (lock, cv_, [&] { return accepts_ >= count; });
  }

  bool wait_closes (int count)
  {
    // A total as well, without the connections ended by drop.
    std::unique_lock<std::mutex> lock (mutex_);
    return wait_until (lock, cv_, [&] { return closes_ >= count; });
  }

  int accepts ()
  {
    std::lock_guard<std::mutex> guard (mutex_);
    return accepts_;
  }

  int closes ()
  {
    std::lock_guard<std::mutex> guard (mutex_);
    return closes_;
  }

  std::string received ()
  {
    // Returns a copy made under the lock, as the thread may append to the text at the same time.
    std::lock_guard<std::mutex> guard (mutex_);
    return received_;
  }

  // Written before the thread starts and not changed after, so it is read without the lock.
  std::string port;

private:
  struct Client
  {
    int fd;
    bool dropped;
  };

  // The server's thread: waits for the wake pipe, a new connection or something from a client,
  // deals with it under the lock and tells the waiting tests. It ends when the destructor writes
  // to the pipe.
  void run ()
  {
    for (;;) {
      // Built anew each round, as the clients change. Position 0 is the pipe, 1 the listening
      // socket, and the clients follow from 2.
      std::vector<pollfd> fds = { { wake_[0], POLLIN, 0 }, { listen_, POLLIN, 0 } };
      {
        // Released again before poll, which may wait without end; send and drop need the lock
        // meanwhile.
        std::lock_guard<std::mutex> guard (mutex_);
        for (const Client &client : clients_)
          fds.push_back ({ client.fd, POLLIN, 0 });
      }
      // An interrupted wait is simply begun again.
      if (::poll (fds.data (), fds.size (), -1) < 0)
        continue;
      if (fds[0].revents != 0)
        return;
      std::lock_guard<std::mutex> guard (mutex_);
      // Accepting comes before the loop that closes, so a descriptor closed in this round cannot
      // be handed out again as a new client's and be mistaken for one of those polled.
      if (fds[1].revents != 0) {
        const int fd = accept (listen_, NULL, NULL);
        if (fd >= 0) {
          // Sent without the terminator. The lock is held until accepts_ is raised, so a test
          // whose client has read this greeting finds its connection counted.
          const char version[] = "{\"class\":\"VERSION\",\"release\":\"3.25\"}\r\n";
          ::send (fd, version, sizeof version - 1, MSG_NOSIGNAL);
          clients_.push_back ({ fd, false });
          accepts_++;
        }
      }
      // Goes by the list that was polled, so a client accepted just now waits for the next round.
      // The polled descriptors are still open, since this thread alone closes them while it runs.
      for (size_t i = 2; i < fds.size (); i++) {
        if (fds[i].revents == 0)
          continue;
        char data[4096];
        // Does not block, as poll has reported something for this descriptor: data, an end or an
        // error.
        const ssize_t size = recv (fds[i].fd, data, sizeof data, 0);
        if (size > 0) {
          received_.append (data, size_t (size));
          continue;
        }
        // No data means that the connection has ended, by either side or by an error.
        for (auto it = clients_.begin (); it != clients_.end (); ++it)
          if (it->fd == fds[i].fd) {
            // An end that drop caused is not counted as the client's.
            closes_ += it->dropped ? 0 : 1;
            close (it->fd);
            clients_.erase (it);
            // The erase has made the iterator invalid, so the search has to stop here.
            break;
          }
      }
      // Once per round, whatever changed; the waiting tests look at their own condition again.
      cv_.notify_all ();
    }
  }

  int listen_ = -1;
  int wake_[2] = { -1, -1 };
  std::thread thread_;
  // Guards clients_, accepts_, closes_ and received_, which the thread and the tests share.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Client> clients_;
  int accepts_ = 0;
  int closes_ = 0; /* by the client */
  std::string received_;
};

/* What a subscription was told. */
class Recorder
{
public:
  // The function returned points to this object, so a recorder must outlive the subscription it is
  // given to. The tests declare the recorders first, which destroys them last.
  GpsdSubscription::Listener listener ()
  {
    return [this] (const GpsdEvent &event) {
      std::lock_guard<std::mutex> guard (mutex_);
      events_.push_back (event);
      cv_.notify_all ();
    };
  }

  /* The events of @kind whose text holds @text. */
  int count (GpsdEvent::Kind kind, const std::string &text = "")
  {
    // Events are added from another thread while the test counts, so each look at them takes the
    // lock.
    std::lock_guard<std::mutex> guard (mutex_);
    return count_locked (kind, text);
  }

  // @times is the total since the recorder was made, so an event that came before the call counts
  // too and cannot be missed.
  bool wait (GpsdEvent::Kind kind, const std::string &text = "", int times = 1)
  {
    std::unique_lock<std::mutex> lock (mutex_);
    return wait_until (lock, cv_, [&] { return count_locked (kind, text) >= times; });
  }

  GpsdEvent last (GpsdEvent::Kind kind)
  {
    std::lock_guard<std::mutex> guard (mutex_);
    // Goes backwards to find the newest event of the kind. If there is none, the result has mode 0
    // and an empty text, and the test's comparison fails on that instead of on a bad access.
    for (auto it = events_.rbegin (); it != events_.rend (); ++it)
      if (it->kind == kind)
        return *it;
    return GpsdEvent{ kind, 0, 0.0, 0.0, "" };
  }

  size_t size ()
  {
    std::lock_guard<std::mutex> guard (mutex_);
    return events_.size ();
  }

private:
  // The caller must hold mutex_: it cannot be locked twice by one thread, so wait could not use
  // count for its condition. An empty @text is found in any event and so matches on the kind
  // alone.
  int count_locked (GpsdEvent::Kind kind, const std::string &text)
  {
    int n = 0;
    for (const GpsdEvent &event : events_)
      n += event.kind == kind && event.text.find (text) != std::string::npos;
    return n;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<GpsdEvent> events_;
};

/* A subscription that has been told that gpsd answered. */
std::unique_ptr<GpsdSubscription>
subscribe (FakeGpsd &gpsd, gdouble timeout, Recorder &recorder)
{
  // Counted beforehand so that a recorder with earlier events works too: the wait is for one more
  // than there were.
  const int connected = recorder.count (GpsdEvent::CONNECTED);
  auto subscription =
      GpsdSubscription::create ("127.0.0.1", gpsd.port, timeout, recorder.listener ());
  fail_unless (subscription != nullptr, "no subscription");
  // A subscription that joins an open connection is told this as well, so the wait ends for the
  // second and later ones without a new connection.
  fail_unless (recorder.wait (GpsdEvent::CONNECTED, "127.0.0.1:" + gpsd.port, connected + 1),
      "not connected");
  return subscription;
}

/* The fix @subscription holds now; it must have changed. */
GpsdFix
fix_of (GpsdSubscription &subscription)
{
  // poll reports a change since this subscription's last poll and takes it, so a second call
  // without news in between fails the test.
  GpsdFix fix;
  fail_unless (subscription.poll (fix), "the fix did not change");
  return fix;
}

// The two values differ to show which one a fix took: 1.5 with a 3D fix, 0.8 with a 2D one.
const char SKY[] = "{\"class\":\"SKY\",\"hdop\":0.8,\"pdop\":1.5}";
// Names its device, which test_client_troubles needs to tell its receiver from another one.
const char FIX3[] = TPV3 ",\"device\":\"/dev/gps0\",\"altMSL\":100,\"track\":45}";
const char FIX2[] = TPV2 "}";
const char GARBAGE[] = "no report";

/* Elements on one address share one connection, each with the whole fix;
 * one that comes later is told what the others know; the last one's going
 * closes the connection, and the next one makes a new one. */
GST_START_TEST (test_client_shares_connection)
{
  // The server is declared first and so destroyed last, after the subscriptions have gone.
  FakeGpsd gpsd;
  Recorder one, two, later, next;
  auto a = subscribe (gpsd, 60, one);
  auto b = subscribe (gpsd, 60, two);
  const std::string where = "127.0.0.1:" + gpsd.port;
  fail_unless_equals_string (a->address ().c_str (), where.c_str ());
  // Two subscriptions, one connection: this is the sharing itself.
  fail_unless_equals_int (gpsd.accepts (), 1);
  // A position of 0 means that the command was the first thing the client sent.
  fail_unless (
      gpsd.received ().find ("?WATCH={\"enable\":true,\"json\":true}") == 0, "no WATCH command");

  // A new subscription's first poll counts as a change, with mode 0 for no fix. The poll after it
  // must report none.
  GpsdFix fix = fix_of (*a);
  fail_unless_equals_int (fix.mode, 0);
  fail_unless (!a->poll (fix), "nothing changed");

  // Sent ahead of the fix, so the DOP has to be kept until a fix comes and then be joined to it.
  gpsd.send (SKY);
  gpsd.send (FIX3);
  fail_unless (one.wait (GpsdEvent::FIX) && two.wait (GpsdEvent::FIX), "no fix told");
  // Each subscription has its own record of what was polled: the first one's poll must not use up
  // the change for the second.
  for (GpsdSubscription *subscription : { a.get (), b.get () }) {
    fix = fix_of (*subscription);
    fail_unless_equals_int (fix.mode, 3);
    fail_unless_equals_float (fix.latitude, 48.5);
    fail_unless_equals_float (fix.altitude.value_or (-1.0), 100.0);
    fail_unless_equals_float (fix.track.value_or (-1.0), 45.0);
    fail_unless_equals_float (fix.dop.value_or (-1.0), 1.5);
  }
  const GpsdEvent gained = one.last (GpsdEvent::FIX);
  fail_unless_equals_int (gained.mode, 3);
  fail_unless_equals_float (gained.longitude, 11.25);

  /* A 2D fix: a new mode is told, with the HDOP. */
  gpsd.send (FIX2);
  // A second FIX event comes although a fix was held already, because the mode went from 3 to 2.
  fail_unless (one.wait (GpsdEvent::FIX, "", 2), "the 2D fix not told");
  fix = fix_of (*a);
  fail_unless_equals_int (fix.mode, 2);
  fail_unless (!fix.altitude, "an altitude for a 2D fix");
  fail_unless_equals_float (fix.dop.value_or (-1.0), 0.8);

  /* A SKY report after it gives the fix held its DOP. */
  gpsd.send ("{\"class\":\"SKY\",\"hdop\":0.6,\"pdop\":-1}");
  // A SKY report gives no FIX event, so the test waits for the trouble with its PDOP. The new HDOP
  // must be in the held fix by then, or fix_of would find no change.
  fail_unless (one.wait (GpsdEvent::TROUBLE, "reports a PDOP out of range (-1); taken as no DOP"),
      "the PDOP out of range not told");
  fix = fix_of (*a);
  fail_unless_equals_int (fix.mode, 2);
  fail_unless_equals_float (fix.latitude, 48.5);
  fail_unless_equals_float (fix.dop.value_or (-1.0), 0.6);

  auto c = subscribe (gpsd, 60, later);
  // No report is sent between subscribing and this wait, so the event can only come from what the
  // client already holds.
  fail_unless (later.wait (GpsdEvent::FIX), "the later one not told what the others know");
  fail_unless_equals_int (fix_of (*c).mode, 2);
  fail_unless_equals_int (gpsd.accepts (), 1);

  /* A listener is not called once its subscription is gone. */
  const size_t told = one.size ();
  a.reset ();
  c.reset ();
  gpsd.send (GARBAGE);
  // The second recorder works as the clock here: once it has the garbage line, that line has been
  // through the client, and the first one's count must not have moved.
  fail_unless (two.wait (GpsdEvent::TROUBLE, "no JSON report"), "the garbage line not told");
  fail_unless_equals_int (one.size (), told);
  // Two of three subscriptions are gone, and the remaining one must keep the connection open.
  fail_unless_equals_int (gpsd.closes (), 0);
  fail_unless_equals_int (gpsd.accepts (), 1);

  b.reset ();
  fail_unless (gpsd.wait_closes (1), "the last one left the connection open");
  auto d = subscribe (gpsd, 60, next);
  // The server's total: the new subscription did not find the closed connection again but made its
  // own.
  fail_unless_equals_int (gpsd.accepts (), 2);
}
GST_END_TEST;

/* Each subscription's fix lapses after its own timeout. */
GST_START_TEST (test_client_own_timeouts)
{
  FakeGpsd gpsd;
  Recorder brief, patient;
  // Both share a connection and get the same report, so only the timeouts of 0.2 s and 60 s can
  // make them differ.
  auto short_lived = subscribe (gpsd, 0.2, brief);
  auto long_lived = subscribe (gpsd, 60, patient);
  gpsd.send (FIX3);
  fail_unless (brief.wait (GpsdEvent::FIX) && patient.wait (GpsdEvent::FIX), "no fix told");
  fail_unless (brief.wait (GpsdEvent::NO_FIX, "gpsd at 127.0.0.1:" + gpsd.port +
                                                  " sent no fix for 0.2 s; frames carry no GPS "
                                                  "until it sends one"),
      "the short timeout did not lapse");
  // The lapse counts as a change and gives mode 0, while the other subscription still holds the
  // fix from the same report.
  fail_unless_equals_int (fix_of (*short_lived).mode, 0);
  fail_unless_equals_int (fix_of (*long_lived).mode, 3);
  fail_unless_equals_int (patient.count (GpsdEvent::NO_FIX), 0);

  /* The next fix is gained again; the one held is not told again. */
  gpsd.send (FIX3);
  fail_unless (brief.wait (GpsdEvent::FIX, "", 2), "the fix not gained again");
  fail_unless_equals_int (fix_of (*short_lived).mode, 3);
  // The second report has the same mode and the patient one never lost its fix, so nothing new is
  // told to it.
  fail_unless_equals_int (patient.count (GpsdEvent::FIX), 1);
}
GST_END_TEST;

/* A lost connection ends the fix and its DOP; the client connects again. */
GST_START_TEST (test_client_reconnects)
{
  FakeGpsd gpsd;
  Recorder recorder;
  auto subscription = subscribe (gpsd, 60, recorder);
  gpsd.send (SKY);
  gpsd.send (FIX3);
  fail_unless (recorder.wait (GpsdEvent::FIX), "no fix told");
  // Shows that a DOP was there before the loss, without which the last check of this test would
  // prove nothing.
  fail_unless_equals_float (fix_of (*subscription).dop.value_or (-1.0), 1.5);

  gpsd.drop ();
  fail_unless (
      recorder.wait (GpsdEvent::NO_FIX,
          "gpsd at 127.0.0.1:" + gpsd.port + " went away; frames carry no GPS until it is back"),
      "the loss not told");
  fail_unless_equals_int (fix_of (*subscription).mode, 0);
  // Both totals include the first connection. The server must have accepted again and the
  // subscription must have been told so.
  fail_unless (
      gpsd.wait_accepts (2) && recorder.wait (GpsdEvent::CONNECTED, "", 2), "no new connection");

  // No SKY report is sent this time, so a DOP in the new fix could only be a leftover 1.5.
  gpsd.send (FIX3);
  fail_unless (recorder.wait (GpsdEvent::FIX, "", 2), "no fix after the new connection");
  const GpsdFix fix = fix_of (*subscription);
  fail_unless_equals_int (fix.mode, 3);
  fail_unless (!fix.dop, "a DOP from before the loss");
}
GST_END_TEST;

/* A value sent wrong is told once per run of reports that send it so; a
 * device without a fix, or closed, ends the fix only when it is the fix's. */
GST_START_TEST (test_client_troubles)
{
  FakeGpsd gpsd;
  Recorder recorder;
  auto subscription = subscribe (gpsd, 60, recorder);
  const std::string bad_course = TPV3 ",\"device\":\"/dev/gps0\",\"track\":400}";
  // Two bad courses in a row are one run. The good course of 45 in FIX3 ends it, and the last line
  // starts a second run, hence the count of 2 below.
  for (const std::string &line : { bad_course, bad_course, std::string (FIX3), bad_course })
    gpsd.send (line);
  gpsd.send (GARBAGE);
  gpsd.send (GARBAGE);
  /* Another receiver of the same gpsd without a fix, then closed. */
  gpsd.send ("{\"class\":\"TPV\",\"device\":\"/dev/gps1\",\"mode\":1}");
  // Neither this nor the line before may end the fix, which came from /dev/gps0.
  gpsd.send ("{\"class\":\"DEVICE\",\"path\":\"/dev/gps1\",\"activated\":0}");
  gpsd.send ("{\"class\":\"DEVICE\",\"path\":\"/dev/gps0\",\"activated\":0}");
  // The reports are read in order and the closing of /dev/gps0 was sent last, so once it is told
  // the counts below are final.
  fail_unless (recorder.wait (GpsdEvent::NO_FIX), "the closed device not told");
  fail_unless_equals_int (recorder.count (GpsdEvent::TROUBLE, "course out of range (400)"), 2);
  fail_unless_equals_int (recorder.count (GpsdEvent::TROUBLE, "no JSON report"), 1);
  // One, for /dev/gps0: had the other receiver ended the fix, its text would have come first and
  // the count or the text below would differ.
  fail_unless_equals_int (recorder.count (GpsdEvent::NO_FIX), 1);
  const std::string told = recorder.last (GpsdEvent::NO_FIX).text;
  const std::string closed = "gpsd at 127.0.0.1:" + gpsd.port +
                             " reports the receiver /dev/gps0 closed; frames carry no GPS until "
                             "it sends a fix";
  fail_unless_equals_string (told.c_str (), closed.c_str ());
  fail_unless_equals_int (fix_of (*subscription).mode, 0);
}
GST_END_TEST;

/* A gpsd that sends as fast as the client reads holds up neither a
 * subscription that comes nor the last one's going. */
GST_START_TEST (test_client_flood)
{
  FakeGpsd gpsd;
  Recorder flooded, later;
  auto first = subscribe (gpsd, 60, flooded);
  std::string burst;
  // The HDOP runs from 1 to 7 and a 2D fix follows each one, so the fix held keeps changing and
  // the client has work with each pair of lines.
  for (int n = 0; n < 100; n++)
    burst += "{\"class\":\"SKY\",\"hdop\":" + std::to_string (1 + n % 7) + "}\r\n" + FIX2 + "\r\n";
  // Atomic, as the test clears it while the other thread reads it in its loop.
  std::atomic<bool> flooding (true);
  std::thread flood ([&] {
    while (flooding)
      gpsd.offer (burst);
  });
  fail_unless (flooded.wait (GpsdEvent::FIX), "no fix told");
  // Must be told of the connection while the flood goes on; a client that first drained its socket
  // would never get to it.
  auto second = subscribe (gpsd, 60, later);
  second.reset ();
  first.reset ();
  // Kept in a variable so that the flood is stopped and its thread joined before the test can fail
  // on it.
  const bool closed = gpsd.wait_closes (1);
  flooding = false;
  flood.join ();
  fail_unless (closed, "the connection stays open");
}
GST_END_TEST;

/* The destructor waits for a call of the listener in progress, and may be
 * called from the listener itself: that last one ends the connection's
 * thread, which closes the socket. */
GST_START_TEST (test_client_destroyed_while_told)
{
  FakeGpsd gpsd;
  Recorder other;
  std::mutex mutex;
  std::condition_variable cv;
  // The flags trace the order of events between the listener and the destroying thread. All are
  // read and written under mutex, apart from the atomic counter below.
  bool calling = false, destroying = false, destroyed = false, finished = false;
  bool finished_when_destroyed = false;
  std::atomic<int> calls_after (0);

  std::unique_ptr<GpsdSubscription> blocked;
  // Made without subscribe, since this listener has to block and is not a recorder's.
  blocked = GpsdSubscription::create ("127.0.0.1", gpsd.port, 60, [&] (const GpsdEvent &event) {
    std::unique_lock<std::mutex> lock (mutex);
    // A call after the destructor has returned is what must not happen; it is counted here and
    // checked at the end.
    if (destroyed)
      calls_after++;
    // The events on connecting return at once, so that the call which blocks is the one the test
    // causes with a garbage line.
    if (event.kind != GpsdEvent::TROUBLE)
      return;
    /* Called while another thread destroys the subscription: it must
     * still be waiting when this call ends. */
    calling = true;
    cv.notify_all ();
    // The wait gives the mutex up, which lets the other thread set destroying.
    wait_until (lock, cv, [&] { return destroying; });
    finished = true;
  });
  // A second subscription keeps the connection going after the first is gone, so that a wrong late
  // call would have something to be called for.
  auto kept = subscribe (gpsd, 60, other);
  gpsd.send (GARBAGE);
  {
    std::unique_lock<std::mutex> lock (mutex);
    fail_unless (wait_until (lock, cv, [&] { return calling; }), "the listener was not called");
  }
  std::thread destroyer ([&] {
    {
      // Held for the flag alone and released before the reset. The listener needs this mutex to
      // come out of its wait, and the destructor waits for the listener, so holding it across the
      // reset would block both.
      std::lock_guard<std::mutex> guard (mutex);
      destroying = true;
      cv.notify_all ();
    }
    blocked.reset ();
    std::lock_guard<std::mutex> guard (mutex);
    // Read only after the destructor has returned: false would mean that it did not wait for the
    // call.
    finished_when_destroyed = finished;
    destroyed = true;
    cv.notify_all ();
  });
  destroyer.join ();
  fail_unless (finished_when_destroyed, "the destructor returned during a call");
  // A further event with the first subscription gone; once the other one has it, a late call to
  // the first would have shown in the counter.
  gpsd.send (FIX3);
  fail_unless (other.wait (GpsdEvent::FIX), "no fix told");
  fail_unless_equals_int (calls_after.load (), 0);

  /* The last subscription, destroyed from its own listener. */
  kept.reset ();
  fail_unless (gpsd.wait_closes (1), "the connection stays open");
  std::unique_ptr<GpsdSubscription> self_ending;
  std::atomic<bool> ended (false);
  std::mutex start_mutex;
  {
    // Held until the new subscription is stored in self_ending. The listener runs on another
    // thread and takes the same mutex first, so it cannot look at the pointer while it is being
    // assigned.
    std::lock_guard<std::mutex> guard (start_mutex);
    self_ending = GpsdSubscription::create ("127.0.0.1", gpsd.port, 60, [&] (const GpsdEvent &) {
      std::lock_guard<std::mutex> wait_for_create (start_mutex);
      // Whichever event comes first destroys the subscription; the pointer is empty from then on.
      if (self_ending) {
        self_ending.reset ();
        ended = true;
      }
    });
  }
  // The second connection in this server's life, after the one that kept closed.
  fail_unless (gpsd.wait_accepts (2), "no new connection");
  gpsd.send (FIX3);
  // Nothing on the test's thread destroys this subscription, so a second close shows that the
  // client's own thread ended and closed the socket.
  fail_unless (gpsd.wait_closes (2), "the thread did not end by itself");
  fail_unless (ended, "the listener did not destroy its subscription");
}
GST_END_TEST;

} // namespace

static Suite *
gpsd_suite (void)
{
  Suite *s = suite_create ("exifmux-gpsd");

  // These tests call the reading functions directly and need no server; those of the client case
  // each start their own.
  TCase *report = tcase_create ("report");
  tcase_add_loop_test (report, test_report_lines, 0, G_N_ELEMENTS (report_cases));
  tcase_add_test (report, test_report_long_lines);
  tcase_add_loop_test (report, test_report_times, 0, G_N_ELEMENTS (time_cases));
  tcase_add_test (report, test_report_lines_split);
  suite_add_tcase (s, report);

  TCase *client = tcase_create ("client");
  tcase_add_test (client, test_client_shares_connection);
  tcase_add_test (client, test_client_own_timeouts);
  tcase_add_test (client, test_client_reconnects);
  tcase_add_test (client, test_client_troubles);
  tcase_add_test (client, test_client_flood);
  tcase_add_test (client, test_client_destroyed_while_told);
  suite_add_tcase (s, client);

  return s;
}

// Expands to a main that calls gpsd_suite, so the two names belong together.
GST_CHECK_MAIN (gpsd);
