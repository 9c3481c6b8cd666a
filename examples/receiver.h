/* vantrel-snapshot: position receivers that keep a VantrelData up to date
 * Copyright (C) 2026 The libvantrel authors
 *
 * This library is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#ifndef VANTREL_SNAPSHOT_RECEIVER_H
#define VANTREL_SNAPSHOT_RECEIVER_H

#include "vantreldata.h"

#include "gstref.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

/* A receiver owns one thread that writes fixes into a VantrelData shared with
 * the pipeline. The validity flags say only what the receiver really has: both
 * stay FALSE until a first fix arrives, and drop back to FALSE when the fix is
 * lost.
 *
 * Every concrete receiver calls stop () in its destructor, before its own
 * members go away, so that the thread never outlives the object it runs. */
class Receiver
{
public:
  virtual ~Receiver ();

  Receiver (const Receiver &) = delete;
  Receiver &operator= (const Receiver &) = delete;

  /* Where the fixes come from, for the progress report. */
  virtual std::string describe () const = 0;

  /* Starts the thread; false if it could not be started. */
  bool start ();

  /* Asks the thread to finish and waits for it. Safe to call more than once.
   * A thread's every wait is cut short by the request, so this returns
   * promptly whatever the thread is doing. */
  void stop ();

protected:
  explicit Receiver (VantrelData *fix);

  /* The thread's body; returns when stopping () turns true or it has nothing
   * more to do. */
  virtual void run () = 0;

  /* Called by stop (), from the stopping thread, after stopping () has turned
   * true: a receiver that waits on something else than wait_for_stop () wakes
   * its thread here. */
  virtual void wake () {}

  /* Sleeps for at most @timeout; true when a stop was requested. */
  bool wait_for_stop (std::chrono::milliseconds timeout);
  bool stopping ();

  /* Writes a fix: the values first, then their flags, so that a reader that
   * sees a flag turn TRUE finds the value that goes with it. A position is
   * written only as a whole pair of finite coordinates in range, a heading
   * only from 0 to 360; false (and nothing written) otherwise. */
  bool publish_position (double latitude, double longitude);
  bool publish_heading (double heading);
  void invalidate (bool position, bool heading);

  vantrel::Ref<VantrelData> fix_;

private:
  std::thread thread_;
  std::mutex mutex_; /* guards stop_requested_ */
  std::condition_variable wake_;
  bool stop_requested_ = false;
};

/* A latitude from -90 to 90 with a longitude from -180 to 180, both finite. */
bool valid_position (double latitude, double longitude);

/* A finite heading from 0 to 360 degrees. */
bool valid_heading (double heading);

/* A receiver that plays a GPS unit moving along a curved track: no fix for
 * the first moments, then a position every 100 ms; the heading, being the
 * course between two positions, is valid from the second fix on. */
std::unique_ptr<Receiver> make_simulated_receiver (VantrelData *fix);

/* The fix that @fix holds right now, as one line of text. */
std::string describe_fix (VantrelData *fix);

#endif /* VANTREL_SNAPSHOT_RECEIVER_H */
