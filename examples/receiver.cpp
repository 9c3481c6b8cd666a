/* vantrel-snapshot: position receivers that keep a VantrelData up to date
 * Copyright (C) 2026 The libvantrel authors
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 *
 * This library is distributed in the hope that it will be useful,
 * but WITHOUT ANY WARRANTY; without even the implied warranty of
 * MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the GNU
 * Lesser General Public License for more details.
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#include "receiver.h"

#include <gio/gio.h>
#include <gst/gst.h>

#ifdef VANTREL_SNAPSHOT_HAVE_GPSD
#include <gps.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <system_error>

Receiver::Receiver (VantrelData *fix) : fix_ (VANTREL_DATA (g_object_ref (fix))) {}

Receiver::~Receiver ()
{
  /* The concrete class has stopped the thread already; this only covers a
   * receiver whose start () never ran. */
  stop ();
  g_object_unref (fix_);
}

bool
Receiver::start ()
{
  try {
    thread_ = std::thread ([this] { run (); });
  } catch (const std::system_error &) {
    return false;
  }
  return true;
}

void
Receiver::stop ()
{
  {
    std::lock_guard<std::mutex> guard (mutex_);
    stop_requested_ = true;
  }
  wake_.notify_all ();
  if (thread_.joinable ())
    thread_.join ();
}

bool
Receiver::wait_for_stop (std::chrono::milliseconds timeout)
{
  std::unique_lock<std::mutex> guard (mutex_);
  return wake_.wait_for (guard, timeout, [this] { return stop_requested_; });
}

bool
Receiver::stopping ()
{
  std::lock_guard<std::mutex> guard (mutex_);
  return stop_requested_;
}

void
Receiver::publish_position (double latitude, double longitude)
{
  GValue pair = G_VALUE_INIT;
  GValue coordinate = G_VALUE_INIT;
  g_value_init (&pair, GST_TYPE_ARRAY);
  g_value_init (&coordinate, G_TYPE_DOUBLE);
  g_value_set_double (&coordinate, latitude);
  gst_value_array_append_value (&pair, &coordinate);
  g_value_set_double (&coordinate, longitude);
  gst_value_array_append_value (&pair, &coordinate);
  g_object_set_property (G_OBJECT (fix_), "geolocation-pos", &pair);
  g_value_unset (&coordinate);
  g_value_unset (&pair);
  g_object_set (fix_, "geolocation-valid-pos", TRUE, NULL);
}

void
Receiver::publish_heading (double heading)
{
  /* Courses come as [0, 360); fold anything else into that range, since
   * the property refuses values outside 0 to 360. */
  heading = std::fmod (heading, 360.0);
  if (heading < 0.0)
    heading += 360.0;
  g_object_set (fix_, "geolocation-heading", heading, "geolocation-valid-heading", TRUE, NULL);
}

void
Receiver::invalidate (bool position, bool heading)
{
  if (position)
    g_object_set (fix_, "geolocation-valid-pos", FALSE, NULL);
  if (heading)
    g_object_set (fix_, "geolocation-valid-heading", FALSE, NULL);
}

namespace {

class SimulatedReceiver final : public Receiver
{
public:
  explicit SimulatedReceiver (VantrelData *fix) : Receiver (fix) {}
  ~SimulatedReceiver () override { stop (); }

  std::string describe () const override
  {
    return "the simulated receiver (first fix after 0.8 s, then every 100 ms)";
  }

protected:
  void run () override
  {
    using std::chrono::milliseconds;
    constexpr double kMetresPerDegree = 111320.0;
    constexpr double kSpeed = 12.0; /* metres per second */
    constexpr double kTick = 0.1;   /* seconds */
    constexpr double kPi = 3.14159265358979323846;

    /* Acquiring satellites: nothing to report yet. */
    if (wait_for_stop (milliseconds (800)))
      return;

    double latitude = 48.137154, longitude = 11.576124;
    double course = 40.0;
    bool have_course = false;
    publish_position (latitude, longitude);
    g_print ("receiver: first fix %.6f, %.6f\n", latitude, longitude);

    for (unsigned step = 1; !wait_for_stop (milliseconds (100)); step++) {
      /* A slow S-curve: the course swings between about 10 and 70 degrees. */
      course = 40.0 + 30.0 * std::sin (step * 0.05);
      const double rad = course * kPi / 180.0;
      latitude += kSpeed * kTick * std::cos (rad) / kMetresPerDegree;
      longitude +=
          kSpeed * kTick * std::sin (rad) / (kMetresPerDegree * std::cos (latitude * kPi / 180.0));
      publish_position (latitude, longitude);
      publish_heading (course);
      if (!have_course) {
        g_print ("receiver: moving, course %.1f\n", course);
        have_course = true;
      }
    }
  }
};

#ifdef VANTREL_SNAPSHOT_HAVE_GPSD

class GpsdReceiver final : public Receiver
{
public:
  GpsdReceiver (VantrelData *fix, const std::string &host, const std::string &port)
      : Receiver (fix), host_ (host), port_ (port)
  {}
  ~GpsdReceiver () override { stop (); }

  std::string describe () const override { return "gpsd at " + where (); }

protected:
  void run () override
  {
    if (!reachable ())
      return;

    struct gps_data_t data = {};
    if (gps_open (host_.c_str (), port_.c_str (), &data) != 0) {
      g_printerr ("vantrel-snapshot: cannot open gpsd at %s: %s; frames carry no GPS\n",
          where ().c_str (), gps_errstr (errno));
      return;
    }
    gps_stream (&data, WATCH_ENABLE | WATCH_JSON, NULL);
    g_print ("gpsd: connected to %s, waiting for a fix\n", where ().c_str ());

    int last_mode = MODE_NOT_SEEN;
    while (!stopping ()) {
      /* A bounded wait, so that a stop request is seen within 100 ms. */
      if (!gps_waiting (&data, 100000))
        continue;
      if (gps_read (&data, NULL, 0) < 0) {
        invalidate (true, true);
        g_printerr ("vantrel-snapshot: gpsd at %s went away; frames from now on carry no GPS\n",
            where ().c_str ());
        break;
      }
      if (!(data.set & MODE_SET))
        continue;
      last_mode = apply (data.fix, last_mode);
    }

    gps_stream (&data, WATCH_DISABLE, NULL);
    gps_close (&data);
  }

private:
  std::string where () const
  {
    const bool v6 = host_.find (':') != std::string::npos;
    return (v6 ? "[" + host_ + "]" : host_) + ":" + port_;
  }

  /* libgps connects with a blocking connect () that cannot be interrupted;
   * a connection attempt with a deadline first keeps an unreachable host
   * from holding up the end of the run. */
  bool reachable () const
  {
    g_autoptr (GSocketClient) client = g_socket_client_new ();
    g_socket_client_set_timeout (client, 3);
    g_autoptr (GError) error = NULL;
    g_autoptr (GSocketConnection) connection = g_socket_client_connect_to_host (
        client, host_.c_str (), static_cast<guint16> (std::atoi (port_.c_str ())), NULL, &error);
    if (connection == NULL) {
      g_printerr ("vantrel-snapshot: gpsd is not reachable at %s: %s; frames carry no GPS\n",
          where ().c_str (), error->message);
      return false;
    }
    return true;
  }

  /* Follows the receiver's fix mode: a 2D or 3D fix gives a valid position,
   * and a course with it a valid heading; anything less clears the flags. */
  int apply (const struct gps_fix_t &report, int last_mode)
  {
    const bool position_ok = report.mode >= MODE_2D && std::isfinite (report.latitude) &&
                             std::isfinite (report.longitude);
    const bool heading_ok = position_ok && std::isfinite (report.track);

    if (position_ok)
      publish_position (report.latitude, report.longitude);
    else
      invalidate (true, false);
    if (heading_ok)
      publish_heading (report.track);
    else
      invalidate (false, true);

    if (report.mode != last_mode) {
      if (position_ok)
        g_print ("gpsd: %s fix %.6f, %.6f\n", report.mode >= MODE_3D ? "3D" : "2D", report.latitude,
            report.longitude);
      else
        g_print ("gpsd: no fix (mode %d)\n", report.mode);
    }
    return report.mode;
  }

  const std::string host_;
  const std::string port_;
};

#endif /* VANTREL_SNAPSHOT_HAVE_GPSD */

} // namespace

std::unique_ptr<Receiver>
make_simulated_receiver (VantrelData *fix)
{
  return std::make_unique<SimulatedReceiver> (fix);
}

#ifdef VANTREL_SNAPSHOT_HAVE_GPSD
std::unique_ptr<Receiver>
make_gpsd_receiver (VantrelData *fix, const std::string &host, const std::string &port)
{
  return std::make_unique<GpsdReceiver> (fix, host, port);
}
#else
std::unique_ptr<Receiver>
make_gpsd_receiver (VantrelData *, const std::string &, const std::string &)
{
  return nullptr;
}
#endif

bool
split_host_port (const std::string &text, std::string &host, std::string &port)
{
  host.clear ();
  port.clear ();
  std::string rest;

  if (!text.empty () && text[0] == '[') {
    const auto close = text.find (']');
    if (close == std::string::npos || close == 1)
      return false;
    host = text.substr (1, close - 1);
    rest = text.substr (close + 1);
    if (!rest.empty () && rest[0] != ':')
      return false;
  } else {
    const auto colon = text.find (':');
    if (colon == std::string::npos || text.find (':', colon + 1) != std::string::npos) {
      /* No colon, or a bare IPv6 address: all of it is the host. */
      host = text;
      return true;
    }
    host = text.substr (0, colon);
    rest = text.substr (colon);
  }

  if (rest.empty ())
    return true;
  port = rest.substr (1);
  if (port.empty () || port.size () > 5)
    return false;
  for (char c : port)
    if (c < '0' || c > '9')
      return false;
  const int number = std::atoi (port.c_str ());
  return number >= 1 && number <= 65535;
}

std::string
describe_fix (VantrelData *fix)
{
  GValue pair = G_VALUE_INIT;
  g_value_init (&pair, GST_TYPE_ARRAY);
  g_object_get_property (G_OBJECT (fix), "geolocation-pos", &pair);
  gboolean valid_pos = FALSE, valid_heading = FALSE;
  gdouble heading = 0.0;
  g_object_get (fix, "geolocation-valid-pos", &valid_pos, "geolocation-valid-heading",
      &valid_heading, "geolocation-heading", &heading, NULL);

  std::string text;
  if (valid_pos && gst_value_array_get_size (&pair) == 2) {
    const double latitude = g_value_get_double (gst_value_array_get_value (&pair, 0));
    const double longitude = g_value_get_double (gst_value_array_get_value (&pair, 1));
    g_autofree gchar *where = g_strdup_printf ("%.6f, %.6f", latitude, longitude);
    text = where;
  } else {
    text = "no fix";
  }
  g_value_unset (&pair);

  if (valid_heading) {
    g_autofree gchar *course = g_strdup_printf (", heading %.1f", heading);
    text += course;
  }
  return text;
}
