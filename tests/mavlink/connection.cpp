/* exifmux tests: MAVLink connections shared per address, against the test
 * sender on loopback
 * Copyright (C) 2027 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/* The C++ headers come first: check's fail() macro would break them. */
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mavlinkclient.h"
#include "mavlinkconnection.h"

#include "senderprocess.h"

#include <gio/gio.h>
#include <gst/check/gstcheck.h>

namespace {

/* The sender's circle (sender.py). */
constexpr gdouble RADIUS = 50.0, SPEED = 15.0, OMEGA = SPEED / RADIUS;
constexpr gdouble CENTRE_LAT = 48.137, CENTRE_LON = 11.575, EARTH = 6371008.8;
// In radians, like the rest of the truth; the histories hold degrees, so poll_all converts before
// it compares.
constexpr gdouble PITCH = 0.05;
// Half of them subscribe with system 0 and half with system 1, so both kinds share one connection
// in a single run.
constexpr int SUBSCRIBERS = 8;

// What one subscription has reported. The callback appends while the test thread searches, hence
// the lock around both.
struct Listened
{
  std::mutex mutex;
  std::vector<std::string> events;

  // Events are never removed, so once this is true for a prefix it stays true, and a test can wait
  // for an event by calling it in a loop.
  bool has (const char *prefix)
  {
    std::lock_guard<std::mutex> guard (mutex);
    for (const std::string &e : events)
      if (g_str_has_prefix (e.c_str (), prefix))
        return true;
    return false;
  }
};

// One subscriber with all it received. The callback keeps a reference to listened, so listened is
// declared before subscription: members are destroyed in reverse order, and the subscription goes
// first. For the same reason a vector of followers gets its full size up front and does not grow.
struct Follower
{
  Listened listened;
  std::unique_ptr<MavlinkSubscription> subscription;
  FixHistory history;
  AttitudeHistory attitudes;
  size_t samples_seen = 0;
  size_t attitudes_seen = 0;
  size_t off_truth = 0;
  size_t with_accuracy = 0;
  gdouble worst_m = 0.0, worst_yaw = 0.0;
};

// Fails the test on an address that does not parse. The caller's listened must outlive the
// returned subscription, which writes to it through the callback.
std::unique_ptr<MavlinkSubscription>
subscribe (const char *where, guint8 system, Listened &listened, gdouble timeout = 2.0)
{
  MavlinkAddress address;
  std::string error;
  fail_unless (mavlink_parse_address (where, address, error), "%s: %s", where, error.c_str ());
  return MavlinkSubscription::create (address, system, timeout, [&listened] (const GpsdEvent &e) {
    std::lock_guard<std::mutex> guard (listened.mutex);
    // Indexed by e.kind, so the order here must follow the values of that enum. An entry then
    // reads like "NO_FIX:" plus the text, which is what the prefixes given to has() look for.
    const char *kinds[] = { "CONNECTED", "FIX", "NO_FIX", "TROUBLE" };
    listened.events.push_back (std::string (kinds[e.kind]) + ":" + e.text);
  });
}

/* Metres between the sample and the truth at its time. */
gdouble
off_circle (const PositionSample &s, gint64 epoch_us)
{
  // OMEGA is 15 / 50 = 0.3 rad/s, so a sample 10 s after the epoch belongs at 3 rad. Angle 0 is
  // due north of the centre, and the angle grows towards the east.
  const gdouble angle = OMEGA * (s.gps_time_us - epoch_us) / 1e6;
  const gdouble lat = CENTRE_LAT + RADIUS * std::cos (angle) / EARTH * 180.0 / G_PI;
  const gdouble lon = CENTRE_LON +
      RADIUS * std::sin (angle) / (EARTH * std::cos (CENTRE_LAT * G_PI / 180.0)) * 180.0 / G_PI;
  // Degrees back to metres on the same sphere. A degree of longitude shrinks with the cosine of
  // the latitude, so the east part needs that factor and the north part does not.
  const gdouble north = (s.latitude - lat) * G_PI / 180.0 * EARTH;
  const gdouble east = (s.longitude - lon) * G_PI / 180.0 * EARTH * std::cos (CENTRE_LAT * G_PI / 180.0);
  return std::hypot (north, east);
}

/* Reads what each follower was given, checking it against the truth. */
void
poll_all (std::vector<Follower> &followers, gint64 epoch_us)
{
  for (Follower &f : followers) {
    if (f.subscription->poll (f.history) && !f.history.empty ()) {
      const PositionSample &s = f.history.newest ();
      // Counts polls that brought something, not samples: only the newest entry of the history is
      // checked each time.
      f.samples_seen++;
      const gdouble off = off_circle (s, epoch_us);
      f.worst_m = std::max (f.worst_m, off);
      // A missing altitude counts as off the truth, and the test for it comes before the
      // dereference. A missing horizontal accuracy is accepted here and only counted below.
      if (off > 0.05 || !s.altitude || std::fabs (*s.altitude - 520.0) > 0.001 ||
          std::fabs (*s.speed - SPEED) > 0.02 || s.mode != 3 ||
          (s.sigma_horizontal && std::fabs (*s.sigma_horizontal - 0.8) > 1e-9))
        f.off_truth++;
      /* A MAVLink 1 GPS_RAW_INT has no accuracies. */
      f.with_accuracy += s.sigma_horizontal.has_value ();
    }
    if (f.subscription->poll (f.attitudes) && !f.attitudes.empty ()) {
      const AttitudeSample &a = f.attitudes.newest ();
      f.attitudes_seen++;
      /* Synchronised clocks: the instant is the controller's time. */
      const gdouble angle = OMEGA * (a.instant_us - epoch_us) / 1e6;
      // The heading is the direction of travel: the position is (cos, sin) in north and east, so
      // the velocity is (-sin, cos). At angle 0 this gives atan2 (1, 0), a yaw of 90 degrees,
      // which is due east.
      const gdouble yaw = std::atan2 (std::cos (angle), -std::sin (angle));
      /* The history holds degrees, yaw in [0, 360). */
      const gdouble radian = G_PI / 180.0;
      // atan2 gives -pi to pi while the history holds 0 to 360 degrees, so a plain difference
      // could be a full turn out. The remainder folds it: 359 against -1 degrees comes to 0.
      gdouble dyaw = std::fabs (std::remainder (a.yaw * radian - yaw, 2 * G_PI));
      f.worst_yaw = std::max (f.worst_yaw, dyaw);
      // The bank of a level, coordinated turn: 225 / (50 * 9.80665) is about 0.459, a roll of
      // about 0.43 rad.
      const gdouble roll = std::atan (SPEED * SPEED / (RADIUS * 9.80665));
      // The range of the yaw is checked by itself, because the folded difference would also accept
      // 450 degrees for 90.
      if (dyaw > 1e-4 || a.yaw < 0.0 || a.yaw >= 360.0 ||
          std::fabs (a.roll * radian - roll) > 1e-6 || std::fabs (a.pitch * radian - PITCH) > 1e-6)
        f.off_truth++;
    }
  }
}



/* Polls until the sender ends; then every follower has followed system 1
 * on the one socket, and nothing it was given is off the circle. */
void
follow_sender (std::vector<Follower> &followers, GSubprocess *sender, gint64 epoch_us,
    size_t least_samples)
{
  const gint64 deadline = g_get_monotonic_time () + 60 * G_USEC_PER_SEC;
  /* GLib reaps the sender, and forgets its identifier then. */
  while (g_subprocess_get_identifier (sender) != nullptr && g_get_monotonic_time () < deadline) {
    poll_all (followers, epoch_us);
    // Checked on every pass, so a second socket opened for a while in mid-run is caught too.
    fail_unless (MavlinkConnection::open_sockets () <= 1);
    g_usleep (20000);
  }
  fail_unless (g_subprocess_wait_check (sender, nullptr, nullptr), "the sender failed");
  // Picks up what arrived between the last pass of the loop and the sender's exit.
  poll_all (followers, epoch_us);
  for (Follower &f : followers) {
    fail_unless (f.listened.has ("CONNECTED:"), "a subscriber was not told CONNECTED");
    fail_unless (f.samples_seen >= least_samples, "%zu samples polled", f.samples_seen);
    fail_unless (f.attitudes_seen >= least_samples, "%zu attitudes polled", f.attitudes_seen);
    // More than half must carry accuracies: with 21 samples seen, 21 / 2 is 10, so at least 11.
    fail_unless (f.with_accuracy > f.samples_seen / 2, "%zu with accuracies", f.with_accuracy);
    fail_unless (f.off_truth == 0, "%zu off the truth; worst %.3f m, yaw %.6f rad", f.off_truth,
        f.worst_m, f.worst_yaw);
  }
}

// Wall-clock microseconds, because the sender gets this value as its epoch and the samples' GPS
// times are measured from it.
gint64
sender_epoch ()
{
  /* The controller booted 100 s ago. */
  return g_get_real_time () - 100 * G_USEC_PER_SEC;
}

void
run_udp (bool hostile)
{
  // The subscribers come first and the sender last: datagrams sent before the socket is bound
  // would be lost.
  const guint16 port = free_udp_port ();
  g_autofree gchar *where = g_strdup_printf ("udp://127.0.0.1:%u", port);
  std::vector<Follower> followers (SUBSCRIBERS);
  for (int i = 0; i < SUBSCRIBERS; i++)
    followers[i].subscription = subscribe (where, i % 2 == 0 ? 0 : 1, followers[i].listened);
  /* Bound on the connection's thread. */
  for (int i = 0; i < 250 && MavlinkConnection::open_sockets () == 0; i++)
    g_usleep (20000);
  // The wait above lasts at most 250 * 20 ms = 5 s. Eight subscriptions to one address must have
  // opened a single socket.
  fail_unless_equals_int (MavlinkConnection::open_sockets (), 1);
  const gint64 epoch = sender_epoch ();
  g_autofree gchar *to = g_strdup_printf ("127.0.0.1:%u", port);
  std::vector<std::string> arguments = { "--udp", to, "--duration", "4", "--epoch",
    std::to_string (epoch) };
  if (hostile)
    arguments.push_back ("--hostile");
  g_autoptr (GSubprocess) sender = start_sender (arguments, G_SUBPROCESS_FLAGS_NONE);
  // Half as many samples are asked for in the hostile run, but none of them may be off the truth
  // there either.
  follow_sender (followers, sender, epoch, hostile ? 10 : 20);
  // Dropping the last subscription must close the shared socket; that may take a moment, so the
  // count is polled again for up to 5 s.
  followers.clear ();
  for (int i = 0; i < 250 && MavlinkConnection::open_sockets () > 0; i++)
    g_usleep (20000);
  fail_unless_equals_int (MavlinkConnection::open_sockets (), 0);
}

GST_START_TEST (test_udp_shared)
{
  run_udp (false);
}
GST_END_TEST;

/* Random bytes, a flood of another system and lying lengths: the frames of
 * the drone keep being read, nothing of the rest comes out. */
GST_START_TEST (test_udp_hostile)
{
  run_udp (true);
}
GST_END_TEST;

GST_START_TEST (test_tcp_shared)
{
  const gint64 epoch = sender_epoch ();
  // Unlike over UDP, the sender starts first: it is the server, and the address is known only once
  // it has printed its port.
  g_autoptr (GSubprocess) sender = start_sender (
      { "--tcp-server", "0", "--duration", "4", "--epoch", std::to_string (epoch) },
      G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  g_autoptr (GDataInputStream) out = g_data_input_stream_new (g_subprocess_get_stdout_pipe (sender));
  g_autofree gchar *port = g_data_input_stream_read_line (out, nullptr, nullptr, nullptr);
  // The read blocks until a line arrives and gives nullptr if the sender ends without printing
  // one.
  fail_unless (port != nullptr);
  g_autofree gchar *where = g_strdup_printf ("tcp://127.0.0.1:%s", port);
  std::vector<Follower> followers (SUBSCRIBERS);
  for (int i = 0; i < SUBSCRIBERS; i++)
    followers[i].subscription = subscribe (where, i % 2 == 0 ? 0 : 1, followers[i].listened);
  follow_sender (followers, sender, epoch, 20);
  /* The sender's end: the fix ends with the connection. */
  for (int i = 0; i < 250 && !followers[0].listened.has ("NO_FIX:"); i++)
    g_usleep (20000);
  fail_unless (followers[0].listened.has ("NO_FIX:MAVLink at tcp://127.0.0.1"));
}
GST_END_TEST;

/* Nothing listens: told once, retried; the subscription goes at once. */
GST_START_TEST (test_tcp_unreachable)
{
  Listened listened;
  g_autofree gchar *where = g_strdup_printf ("tcp://127.0.0.1:%u", free_udp_port ());
  auto subscription = subscribe (where, 1, listened);
  for (int i = 0; i < 250 && !listened.has ("TROUBLE:"); i++)
    g_usleep (20000);
  fail_unless (listened.has ("TROUBLE:MAVLink is not reachable at tcp://127.0.0.1:"));
  // Times the reset alone: it must not wait for a pending retry or for the 2 s timeout.
  const gint64 before = g_get_monotonic_time ();
  subscription.reset ();
  fail_unless (g_get_monotonic_time () - before < G_USEC_PER_SEC);
}
GST_END_TEST;

GST_START_TEST (test_addresses)
{
  const struct
  {
    const char *text;
    const char *written; /* nullptr: refused */
  } cases[] = {
    { "udp://:14550", "udp://:14550" },
    { "udp://0.0.0.0:14550", "udp://0.0.0.0:14550" },
    { "udp://[::1]:14550", "udp://[::1]:14550" },
    { "udp://localhost:1", "udp://localhost:1" },
    { "tcp://sim.example:5760", "tcp://sim.example:5760" },
    { "tcp://[fe80::1]:65535", "tcp://[fe80::1]:65535" },
    { "tcp://:5760", nullptr },
    { "udp://host.example:14550", nullptr },
    { "udp://:0", nullptr },
    { "udp://:65536", nullptr },
    { "udp://:+14", nullptr },
    { "udp://:14550x", nullptr },
    { "udp://", nullptr },
    { "udp://[::1:14550", nullptr },
    { "udp://[1.2.3.4]:14550", nullptr },
    { "tcp://::1:5760", nullptr },
    { "serial:///dev/ttyACM0", nullptr },
    { "UDP://:14550", nullptr },
    { "", nullptr },
  };
  for (const auto &c : cases) {
    MavlinkAddress address;
    std::string error;
    const bool parsed = mavlink_parse_address (c.text, address, error);
    if (c.written == nullptr) {
      fail_if (parsed, "%s taken", c.text);
      // A refusal must also explain itself: the error begins with the expected form of an address.
      fail_unless (g_str_has_prefix (error.c_str (), "a MAVLink address is"), "%s", error.c_str ());
    } else {
      fail_unless (parsed, "%s: %s", c.text, error.c_str ());
      fail_unless (mavlink_join_address (address) == c.written, "%s written %s", c.text,
          mavlink_join_address (address).c_str ());
    }
  }
}
GST_END_TEST;

Suite *
mavlink_connection_suite ()
{
  Suite *s = suite_create ("mavlink-connection");
  TCase *tc = tcase_create ("general");
  // Must stay above the 60 s that follow_sender may poll, plus the waits for the socket around it.
  tcase_set_timeout (tc, 120);
  suite_add_tcase (s, tc);
  tcase_add_test (tc, test_addresses);
  tcase_add_test (tc, test_udp_shared);
  tcase_add_test (tc, test_udp_hostile);
  tcase_add_test (tc, test_tcp_shared);
  tcase_add_test (tc, test_tcp_unreachable);
  return s;
}

} // namespace

// The macro calls the function named by its argument plus "_suite", so the two names must change
// together.
GST_CHECK_MAIN (mavlink_connection);
