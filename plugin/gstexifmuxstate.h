/* exifmux: the element's settings and its stream's state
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

#ifndef EXIFMUX_STATE_H
#define EXIFMUX_STATE_H

#include "attitudeestimate.h"
#include "cameramount.h"
#include "capturetime.h"
#include "exifblock.h"
#include "exiffields.h"
#include "fixsource.h"
#include "geolocationreading.h"
#include "framehead.h"
#include "gpsdclient.h"
#include "livefeed.h"
#include "mavlinkclient.h"
#include "headerbytes.h"
#include "jpegheader.h"
#include "positionestimate.h"

#include "gstref.h"

#include <gst/tag/tag.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#define DEFAULT_MAX_ERRORS 10
#define DEFAULT_CAPTURE_TIME TRUE
#define DEFAULT_GPS_TIMEOUT 3.0
#define MIN_GPS_TIMEOUT 0.1
#define MAX_GPS_TIMEOUT 3600.0
#define DEFAULT_CAPTURE_OFFSET 0.0
#define MAX_CAPTURE_OFFSET 10.0
#define DEFAULT_GPS_POSITION POSITION_EXTRAPOLATE
#define DEFAULT_GPS_MAX_EXTRAPOLATION 1.5
#define MAX_GPS_MAX_EXTRAPOLATION 60.0
#define DEFAULT_GPS_MAX_WAIT 1.5
#define MAX_GPS_MAX_WAIT 10.0
#define DEFAULT_MAVLINK_SYSTEM 0

/* The properties, written from any thread under the object lock. The
 * chain reads the atomic ones without it; the geolocation object's
 * follower has a lock of its own. */
struct GstExifMuxSettings
{
  FixSource fix_source;
  std::atomic<gint> max_errors{ DEFAULT_MAX_ERRORS };
  std::atomic<bool> capture_time{ DEFAULT_CAPTURE_TIME };
  std::atomic<gdouble> capture_offset{ DEFAULT_CAPTURE_OFFSET };
  std::atomic<gint> gps_position{ DEFAULT_GPS_POSITION };
  std::atomic<gdouble> gps_max_extrapolation{ DEFAULT_GPS_MAX_EXTRAPOLATION };
  std::atomic<gdouble> gps_max_wait{ DEFAULT_GPS_MAX_WAIT };
  /* Read when the element starts: gpsd or MAVLink, never both. */
  bool gpsd_set = false;
  std::string gpsd_host, gpsd_port;
  bool mavlink_set = false;
  MavlinkAddress mavlink_address;
  guint8 mavlink_system = DEFAULT_MAVLINK_SYSTEM;
  gdouble gps_timeout = DEFAULT_GPS_TIMEOUT;
  /* The camera's mount; mount_generation moves at each change, so that the
   * chain copies it under the lock only then. */
  CameraMount mount;
  std::atomic<guint> mount_generation{ 0 };
};

/* A frame's capture instant, capture-offset included: known is false when
 * no 64-bit count of nanoseconds holds it. */
struct FrameInstant
{
  bool known = false;
  gint64 unix_ns = 0;
};

/* A frame or a serialized event that waits, in "interpolate", for a fix
 * after a frame's instant. */
struct HeldItem
{
  vantrel::Ref<GstBuffer> buffer;
  vantrel::Ref<GstEvent> event;
  FrameInstant instant;
  /* Whether the frame waits at all: it has an instant and a source. */
  bool waits = false;
};

/* The wake-up of held frames in a stalled stream: the source pad's task
 * waits on the clock until the first held frame's time is up. Its own
 * lock; taken under the sink pad's stream lock, never the other way. */
struct HoldTimer
{
  std::mutex lock;
  std::condition_variable changed;
  vantrel::Ref<GstClock> clock;
  GstClockTime deadline = GST_CLOCK_TIME_NONE;
  GstClockID id = nullptr;
  bool stopping = false;
  /* Whether the task runs. */
  std::atomic<bool> started{ false };
};

/* The stream's state: the streaming thread's (chain and serialized events
 * run under the sink pad's stream lock). It is made afresh from READY to
 * PAUSED to PAUSED to READY, while the pads are inactive. */
struct GstExifMuxState
{
  /* When "gpsd" or "mavlink" is set: its listeners run on the
   * connection's thread and only post messages. */
  std::unique_ptr<LiveFeed> feed;

  vantrel::Ref<GstTagList> setter_tags;
  GstTagMergeMode merge_mode = GST_TAG_MERGE_UNDEFINED;
  /* Upstream's tag events: global-scope ones last until the element stops,
   * the others only as long as the stream that sent them. */
  vantrel::Ref<GstTagList> global_tags;
  vantrel::Ref<GstTagList> stream_tags;
  std::string stream_id;
  vantrel::Ref<GstTagList> merged_tags;
  bool tags_dirty = true;

  GeolocationReading fix;
  bool has_object = false;
  GpsdFix gpsd_fix;
  /* The samples the frames' positions are taken from, outside
   * "latest": the live source's, or the geolocation object's readings by the time
   * they were read. */
  FixHistory feed_history;
  FixHistory object_history;
  /* The last frame's estimate; used is 0 when it had none. */
  PositionEstimate estimate;
  /* The live source's attitudes, the last frame's attitude (used 0: none)
   * and the turn of the mount of the generation seen. */
  AttitudeHistory attitudes;
  AttitudeEstimate attitude;
  CameraTurn camera_turn;
  guint seen_mount_generation = G_MAXUINT;
  /* Whether the tags or the geolocation object gave the image direction,
   * which the camera's yaw gives otherwise. */
  bool direction_given = false;
  /* The mode of the last frame, for the debug log. */
  gint logged_mode = -1;
  /* What the sources' last poll changed, until the fields take it. */
  bool fix_changed = false;
  bool feed_changed = false;

  /* "interpolate": the frames and events held, in order; the clock their
   * time is measured on (the element's, else the system clock) and the
   * real time minus that clock's, in nanoseconds; the result of the last
   * push. The task pushes them under the sink pad's stream lock too. */
  std::deque<HeldItem> held;
  vantrel::Ref<GstClock> hold_clock;
  guint hold_clock_generation = 0;
  gint64 hold_real_minus_clock = 0;
  GstFlowReturn flow = GST_FLOW_OK;
  ExifFields fields;
  bool time_from_tag = false;
  unsigned warned = 0;
  gint bad_frames = 0;

  JpegHeader header{};
  HeaderMemo header_memo;
  ExifBlock block;
  FrameHead head;

  CaptureClock capture;
  vantrel::Ref<GstClock> clock;
  bool live_known = false;
  /* The clock generation that capture holds. */
  guint seen_clock_generation = G_MAXUINT;
  LocalTimeFormatter formatter;

  /* The values left out at the last mapping, for the debug log, and those
   * of them that the tags and the geolocation object gave. */
  ExifOmitted omitted;
  ExifOmitted omitted_by_tags_and_object;
};

#endif /* EXIFMUX_STATE_H */
