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

#include "position.h"

#include <gst/gst.h>

#include <cmath>
#include <system_error>

Receiver::Receiver (VantrelData *fix) : fix_ (vantrel::ref_object (fix)) {}

Receiver::~Receiver ()
{
  /* The concrete class has stopped the thread already; this only covers a
   * receiver whose start () never ran. */
  stop ();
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
  if (thread_.joinable ()) {
    wake ();
    thread_.join ();
  }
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

bool
valid_position (double latitude, double longitude)
{
  return std::isfinite (latitude) && std::isfinite (longitude) && std::fabs (latitude) <= 90.0 &&
         std::fabs (longitude) <= 180.0;
}

bool
valid_heading (double heading)
{
  return std::isfinite (heading) && heading >= 0.0 && heading <= 360.0;
}

bool
Receiver::publish_position (double latitude, double longitude)
{
  if (!valid_position (latitude, longitude))
    return false;
  vantrel::set_position (fix_.get (), latitude, longitude);
  g_object_set (fix_.get (), "geolocation-valid-pos", TRUE, nullptr);
  return true;
}

bool
Receiver::publish_heading (double heading)
{
  if (!valid_heading (heading))
    return false;
  g_object_set (
      fix_.get (), "geolocation-heading", heading, "geolocation-valid-heading", TRUE, nullptr);
  return true;
}

void
Receiver::invalidate (bool position, bool heading)
{
  /* Both flags in one call: the notifications go out once both are
   * written, so a reader woken by them finds both cleared. */
  if (position && heading)
    g_object_set (
        fix_.get (), "geolocation-valid-pos", FALSE, "geolocation-valid-heading", FALSE, nullptr);
  else if (position)
    g_object_set (fix_.get (), "geolocation-valid-pos", FALSE, nullptr);
  else if (heading)
    g_object_set (fix_.get (), "geolocation-valid-heading", FALSE, nullptr);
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

} // namespace

std::unique_ptr<Receiver>
make_simulated_receiver (VantrelData *fix)
{
  return std::make_unique<SimulatedReceiver> (fix);
}

std::string
describe_fix (VantrelData *fix)
{
  vantrel::Value pair (GST_TYPE_ARRAY);
  g_object_get_property (G_OBJECT (fix), "geolocation-pos", pair.get ());
  gboolean valid_pos = FALSE, valid_heading = FALSE;
  gdouble heading = 0.0;
  g_object_get (fix, "geolocation-valid-pos", &valid_pos, "geolocation-valid-heading",
      &valid_heading, "geolocation-heading", &heading, nullptr);

  std::string text;
  if (valid_pos && gst_value_array_get_size (pair.get ()) == 2) {
    const double latitude = g_value_get_double (gst_value_array_get_value (pair.get (), 0));
    const double longitude = g_value_get_double (gst_value_array_get_value (pair.get (), 1));
    g_autofree gchar *where = g_strdup_printf ("%.6f, %.6f", latitude, longitude);
    text = where;
  } else {
    text = "no fix";
  }

  if (valid_heading) {
    g_autofree gchar *course = g_strdup_printf (", heading %.1f", heading);
    text += course;
  }
  return text;
}
