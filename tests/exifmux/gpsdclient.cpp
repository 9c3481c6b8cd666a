/* exifmux tests: the gpsd client's shared connections, against the fake
 * gpsd on loopback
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

#include "fakegpsd.h"
#include "gpsdclient.h"

#include <gst/check/gstcheck.h>

namespace {

/* How long a wait for something the client must do may take before the
 * test gives up: far more than any of it takes. */
constexpr auto PATIENCE = std::chrono::seconds (20);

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

/* The fake gpsd, listening, its failures the test's. */
class TestGpsd : public FakeGpsd
{
public:
  TestGpsd () { fail_unless (start (), "cannot listen"); }
  void send (const std::string &line) { fail_unless (FakeGpsd::send (line), "cannot send"); }
  bool wait_accepts (int count) { return FakeGpsd::wait_accepts (count, PATIENCE); }
  bool wait_closes (int count) { return FakeGpsd::wait_closes (count, PATIENCE); }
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
subscribe (TestGpsd &gpsd, gdouble timeout, Recorder &recorder)
{
  const int connected = recorder.count (GpsdEvent::CONNECTED);
  auto subscription =
      GpsdSubscription::create ("127.0.0.1", gpsd.port (), timeout, recorder.listener ());
  fail_unless (subscription != nullptr, "no subscription");
  fail_unless (recorder.wait (GpsdEvent::CONNECTED, "127.0.0.1:" + gpsd.port (), connected + 1),
      "not connected");
  return subscription;
}

/* The fix @subscription holds now; it must have changed. */
GpsdFix
fix_of (GpsdSubscription &subscription)
{
  GpsdFix fix;
  fail_unless (subscription.poll (fix), "the fix did not change");
  return fix;
}

#define TPV3 "{\"class\":\"TPV\",\"mode\":3,\"lat\":48.5,\"lon\":11.25"
#define TPV2 "{\"class\":\"TPV\",\"mode\":2,\"lat\":48.5,\"lon\":11.25"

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
  TestGpsd gpsd;
  Recorder one, two, later, next;
  auto a = subscribe (gpsd, 60, one);
  auto b = subscribe (gpsd, 60, two);
  const std::string where = "127.0.0.1:" + gpsd.port ();
  fail_unless_equals_string (a->address ().c_str (), where.c_str ());
  fail_unless_equals_int (gpsd.accepts (), 1);
  fail_unless (
      gpsd.received ().find ("?WATCH={\"enable\":true,\"json\":true}") == 0, "no WATCH command");

  GpsdFix fix = fix_of (*a);
  fail_unless_equals_int (fix.mode, 0);
  fail_unless (!a->poll (fix), "nothing changed");

  gpsd.send (SKY);
  gpsd.send (FIX3);
  fail_unless (one.wait (GpsdEvent::FIX) && two.wait (GpsdEvent::FIX), "no fix told");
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
  fail_unless (one.wait (GpsdEvent::FIX, "", 2), "the 2D fix not told");
  fix = fix_of (*a);
  fail_unless_equals_int (fix.mode, 2);
  fail_unless (!fix.altitude, "an altitude for a 2D fix");
  fail_unless_equals_float (fix.dop.value_or (-1.0), 0.8);

  /* A SKY report after it gives the fix held its DOP. */
  gpsd.send ("{\"class\":\"SKY\",\"hdop\":0.6,\"pdop\":-1}");
  fail_unless (one.wait (GpsdEvent::TROUBLE, "reports a PDOP out of range (-1); taken as no DOP"),
      "the PDOP out of range not told");
  fix = fix_of (*a);
  fail_unless_equals_int (fix.mode, 2);
  fail_unless_equals_float (fix.latitude, 48.5);
  fail_unless_equals_float (fix.dop.value_or (-1.0), 0.6);

  auto c = subscribe (gpsd, 60, later);
  fail_unless (later.wait (GpsdEvent::FIX), "the later one not told what the others know");
  fail_unless_equals_int (fix_of (*c).mode, 2);
  fail_unless_equals_int (gpsd.accepts (), 1);

  /* A listener is not called once its subscription is gone. */
  const size_t told = one.size ();
  a.reset ();
  c.reset ();
  gpsd.send (GARBAGE);
  fail_unless (two.wait (GpsdEvent::TROUBLE, "no JSON report"), "the garbage line not told");
  fail_unless_equals_int (one.size (), told);
  fail_unless_equals_int (gpsd.closes (), 0);
  fail_unless_equals_int (gpsd.accepts (), 1);

  b.reset ();
  fail_unless (gpsd.wait_closes (1), "the last one left the connection open");
  auto d = subscribe (gpsd, 60, next);
  fail_unless_equals_int (gpsd.accepts (), 2);
}
GST_END_TEST;

/* Each subscription's fix lapses after its own timeout. */
GST_START_TEST (test_client_own_timeouts)
{
  TestGpsd gpsd;
  Recorder brief, patient;
  auto short_lived = subscribe (gpsd, 0.2, brief);
  auto long_lived = subscribe (gpsd, 60, patient);
  gpsd.send (FIX3);
  fail_unless (brief.wait (GpsdEvent::FIX) && patient.wait (GpsdEvent::FIX), "no fix told");
  fail_unless (brief.wait (GpsdEvent::NO_FIX, "gpsd at 127.0.0.1:" + gpsd.port () +
                                                  " sent no fix for 0.2 s; frames carry no GPS "
                                                  "until it sends one"),
      "the short timeout did not lapse");
  fail_unless_equals_int (fix_of (*short_lived).mode, 0);
  fail_unless_equals_int (fix_of (*long_lived).mode, 3);
  fail_unless_equals_int (patient.count (GpsdEvent::NO_FIX), 0);

  /* The next fix is gained again; the one held is not told again. */
  gpsd.send (FIX3);
  fail_unless (brief.wait (GpsdEvent::FIX, "", 2), "the fix not gained again");
  fail_unless_equals_int (fix_of (*short_lived).mode, 3);
  fail_unless_equals_int (patient.count (GpsdEvent::FIX), 1);
}
GST_END_TEST;

/* A lost connection ends the fix and its DOP; the client connects again. */
GST_START_TEST (test_client_reconnects)
{
  TestGpsd gpsd;
  Recorder recorder;
  auto subscription = subscribe (gpsd, 60, recorder);
  gpsd.send (SKY);
  gpsd.send (FIX3);
  fail_unless (recorder.wait (GpsdEvent::FIX), "no fix told");
  fail_unless_equals_float (fix_of (*subscription).dop.value_or (-1.0), 1.5);

  gpsd.drop ();
  fail_unless (
      recorder.wait (GpsdEvent::NO_FIX,
          "gpsd at 127.0.0.1:" + gpsd.port () + " went away; frames carry no GPS until it is back"),
      "the loss not told");
  fail_unless_equals_int (fix_of (*subscription).mode, 0);
  fail_unless (
      gpsd.wait_accepts (2) && recorder.wait (GpsdEvent::CONNECTED, "", 2), "no new connection");

  gpsd.send (FIX3);
  fail_unless (recorder.wait (GpsdEvent::FIX, "", 2), "no fix after the new connection");
  const GpsdFix fix = fix_of (*subscription);
  fail_unless_equals_int (fix.mode, 3);
  fail_unless (!fix.dop, "a DOP from before the loss");
}
GST_END_TEST;

/* A gpsd that sends as fast as the client reads holds up neither a
 * subscription that comes nor the last one's going. */
GST_START_TEST (test_client_flood)
{
  TestGpsd gpsd;
  Recorder flooded, later;
  auto first = subscribe (gpsd, 60, flooded);
  std::string burst;
  for (int n = 0; n < 100; n++)
    burst += "{\"class\":\"SKY\",\"hdop\":" + std::to_string (1 + n % 7) + "}\r\n" + FIX2 + "\r\n";
  std::atomic<bool> flooding (true);
  std::thread flood ([&] {
    while (flooding)
      gpsd.offer (burst);
  });
  fail_unless (flooded.wait (GpsdEvent::FIX), "no fix told");
  auto second = subscribe (gpsd, 60, later);
  second.reset ();
  first.reset ();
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
  TestGpsd gpsd;
  Recorder other;
  std::mutex mutex;
  std::condition_variable cv;
  bool calling = false, destroying = false, destroyed = false, finished = false;
  bool finished_when_destroyed = false;
  std::atomic<int> calls_after (0);

  std::unique_ptr<GpsdSubscription> blocked;
  blocked = GpsdSubscription::create ("127.0.0.1", gpsd.port (), 60, [&] (const GpsdEvent &event) {
    std::unique_lock<std::mutex> lock (mutex);
    if (destroyed)
      calls_after++;
    if (event.kind != GpsdEvent::TROUBLE)
      return;
    /* Called while another thread destroys the subscription: it must
     * still be waiting when this call ends. */
    calling = true;
    cv.notify_all ();
    wait_until (lock, cv, [&] { return destroying; });
    finished = true;
  });
  auto kept = subscribe (gpsd, 60, other);
  gpsd.send (GARBAGE);
  {
    std::unique_lock<std::mutex> lock (mutex);
    fail_unless (wait_until (lock, cv, [&] { return calling; }), "the listener was not called");
  }
  std::thread destroyer ([&] {
    {
      std::lock_guard<std::mutex> guard (mutex);
      destroying = true;
      cv.notify_all ();
    }
    blocked.reset ();
    std::lock_guard<std::mutex> guard (mutex);
    finished_when_destroyed = finished;
    destroyed = true;
    cv.notify_all ();
  });
  destroyer.join ();
  fail_unless (finished_when_destroyed, "the destructor returned during a call");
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
    std::lock_guard<std::mutex> guard (start_mutex);
    self_ending = GpsdSubscription::create ("127.0.0.1", gpsd.port (), 60, [&] (const GpsdEvent &) {
      std::lock_guard<std::mutex> wait_for_create (start_mutex);
      if (self_ending) {
        self_ending.reset ();
        ended = true;
      }
    });
  }
  fail_unless (gpsd.wait_accepts (2), "no new connection");
  gpsd.send (FIX3);
  fail_unless (gpsd.wait_closes (2), "the thread did not end by itself");
  fail_unless (ended, "the listener did not destroy its subscription");
}
GST_END_TEST;

/* The history (of fixes or of the attitude) of a subscription once it
 * changed to @size samples, within PATIENCE. */
template <typename History = FixHistory>
History
history_of (GpsdSubscription &subscription, size_t size)
{
  History history;
  const auto until = std::chrono::steady_clock::now () + PATIENCE;
  while (!subscription.poll (history) || history.size () != size) {
    fail_unless (std::chrono::steady_clock::now () < until, "the history did not change");
    std::this_thread::sleep_for (std::chrono::milliseconds (1));
  }
  return history;
}

/* A TPV of @seconds_ahead of the system's real time, whole seconds. */
std::string
tpv_ahead (gint64 seconds_ahead)
{
  g_autoptr (GDateTime) now = g_date_time_new_now_utc ();
  g_autoptr (GDateTime) then = g_date_time_add_seconds (now, seconds_ahead);
  g_autofree gchar *time = g_date_time_format (then, "%Y-%m-%dT%H:%M:%S.000Z");
  return std::string (TPV3 ",\"time\":\"") + time + "\",\"speed\":5,\"track\":90}";
}

/* The samples reach the streaming thread's poll () on their own, apart
 * from the fix; the clock offset goes to its listener; the fix's end
 * empties the history. */
GST_START_TEST (test_client_history)
{
  TestGpsd gpsd;
  Recorder recorder;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<gdouble> offsets;
  auto subscription = GpsdSubscription::create ("127.0.0.1", gpsd.port (), 60,
      recorder.listener (), [&] (gdouble offset) {
        std::lock_guard<std::mutex> guard (mutex);
        offsets.push_back (offset);
        cv.notify_all ();
      });
  fail_unless (subscription != nullptr, "no subscription");
  fail_unless (recorder.wait (GpsdEvent::CONNECTED), "not connected");
  FixHistory history;
  fail_unless (subscription->poll (history), "the first poll returns the history");
  fail_unless (history.empty (), "samples before any fix");
  fail_unless (!subscription->poll (history), "nothing changed");

  /* 2 h ahead. */
  const gint64 sent_at = g_get_real_time ();
  gpsd.send (tpv_ahead (7200));
  {
    std::unique_lock<std::mutex> lock (mutex);
    fail_unless (wait_until (lock, cv, [&] { return !offsets.empty (); }), "no clock offset told");
    fail_unless (offsets[0] < -7198.0 && offsets[0] > -7201.0, "offset %f", offsets[0]);
  }
  history = history_of (*subscription, 1);
  const PositionSample &sample = history.newest ();
  fail_unless (sample.gps_time_us - sample.instant_us > G_GINT64_CONSTANT (7198) * G_USEC_PER_SEC,
      "the sample is not on the system clock");
  /* On the system clock: received after it was sent. */
  fail_unless (sample.instant_us >= sent_at && sample.instant_us <= g_get_real_time (),
      "the sample's instant is not its receipt");
  fail_unless_equals_float (*sample.speed, 5.0);
  fail_unless_equals_int (fix_of (*subscription).mode, 3);
  fail_unless (!subscription->poll (history), "nothing changed");

  /* A subscription that comes is told the offset in force. */
  std::atomic<int> told_later (0);
  auto later = GpsdSubscription::create (
      "127.0.0.1", gpsd.port (), 60, nullptr, [&] (gdouble) { told_later++; });
  FixHistory later_history = history_of (*later, 1);
  fail_unless_equals_int64 (later_history.newest ().gps_time_us, sample.gps_time_us);
  fail_unless_equals_int (told_later.load (), 1);

  gpsd.send ("{\"class\":\"TPV\",\"mode\":1}");
  fail_unless (recorder.wait (GpsdEvent::NO_FIX), "no end of the fix told");
  history = history_of (*subscription, 0);
  fail_unless_equals_int (fix_of (*subscription).mode, 0);
  {
    std::lock_guard<std::mutex> guard (mutex);
    fail_unless_equals_int (offsets.size (), 1);
  }
}
GST_END_TEST;

/* The attitude samples of gpsd's ATT reports reach the streaming thread's
 * poll () apart from the fix and its history; the fix's end empties them. */
GST_START_TEST (test_client_attitude)
{
  TestGpsd gpsd;
  Recorder recorder;
  auto subscription = subscribe (gpsd, 60, recorder);
  AttitudeHistory attitude;
  fail_unless (subscription->poll (attitude), "the first poll returns the attitude");
  fail_unless (attitude.empty (), "samples before any report");
  fail_unless (!subscription->poll (attitude), "nothing changed");

  gpsd.send (FIX3);
  fail_unless (recorder.wait (GpsdEvent::FIX), "no fix told");
  fail_unless_equals_int (fix_of (*subscription).mode, 3);
  const gint64 sent_at = g_get_real_time ();
  gpsd.send ("{\"class\":\"ATT\",\"heading\":271.5,\"pitch\":-2,\"roll\":4.25}");
  attitude = history_of<AttitudeHistory> (*subscription, 1);
  fail_unless_equals_float (attitude.newest ().yaw, 271.5);
  fail_unless_equals_float (attitude.newest ().pitch, -2.0);
  fail_unless_equals_float (attitude.newest ().roll, 4.25);
  fail_unless (attitude.newest ().instant_us >= sent_at &&
                   attitude.newest ().instant_us <= g_get_real_time (),
      "the sample's instant is not its receipt");
  /* The fix did not change with it. */
  GpsdFix fix;
  fail_unless (!subscription->poll (fix), "the fix changed with an attitude");
  fail_unless (!subscription->poll (attitude), "nothing changed");

  gpsd.send ("{\"class\":\"TPV\",\"mode\":1}");
  fail_unless (recorder.wait (GpsdEvent::NO_FIX), "no end of the fix told");
  attitude = history_of<AttitudeHistory> (*subscription, 0);
}
GST_END_TEST;

} // namespace

static Suite *
gpsd_suite (void)
{
  Suite *s = suite_create ("exifmux-gpsd");

  TCase *client = tcase_create ("client");
  tcase_add_test (client, test_client_shares_connection);
  tcase_add_test (client, test_client_own_timeouts);
  tcase_add_test (client, test_client_reconnects);
  tcase_add_test (client, test_client_flood);
  tcase_add_test (client, test_client_destroyed_while_told);
  tcase_add_test (client, test_client_history);
  tcase_add_test (client, test_client_attitude);
  suite_add_tcase (s, client);

  return s;
}

// Expands to a main that calls gpsd_suite, so the two names belong together.
GST_CHECK_MAIN (gpsd);
