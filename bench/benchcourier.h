/* libvantrel benchmarks: a thread that does a timed thread's errands
 * Copyright (C) 2027 The libvantrel authors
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

#ifndef VANTREL_BENCH_COURIER_H
#define VANTREL_BENCH_COURIER_H

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

/* A thread ("courier") that runs an errand whenever the timed thread asks
 * for one, so that the errand's work (formatting, a send, looks into /proc,
 * yields) runs on another core than the frames. Between wake () and park ()
 * both sides spin on atomics with a pause instruction: a request and its
 * answer take no system call, and the timed thread's core stays busy with
 * what it had in its caches. The courier burns a core while awake; parked,
 * it sleeps on a condition variable. */
class BenchCourier
{
public:
  using Errand = std::function<bool ()>;

  explicit BenchCourier (Errand errand);
  ~BenchCourier ();

  BenchCourier (const BenchCourier &) = delete;
  BenchCourier &operator= (const BenchCourier &) = delete;

  /* Spinning from now on, until park (). */
  void wake ();
  void park ();

  /* Runs the errand on the courier and spins until it is done; its
   * result. Only between wake () and park (). */
  bool run ();

private:
  static gpointer thread_main (gpointer self);
  void serve ();

  Errand errand_;
  GThread *thread_ = nullptr;
  std::mutex mutex_;
  std::condition_variable woken_;
  /* Written under mutex_ so that the courier cannot miss a wake (). */
  std::atomic<bool> awake_{ false };
  bool quit_ = false;
  /* Requests made and answered so far, each on a cache line of its own;
   * ok_ is the last answer's result, published by done_. */
  alignas (64) std::atomic<guint64> requested_{ 0 };
  alignas (64) std::atomic<guint64> done_{ 0 };
  bool ok_ = false;
};

#endif /* VANTREL_BENCH_COURIER_H */
