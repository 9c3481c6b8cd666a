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

#include "benchcourier.h"

#include <utility>

namespace {

/* One turn of a spin-wait: tells the core, without a system call, that
 * this is a wait loop. */
inline void
spin_pause (void)
{
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause ();
#elif defined(__aarch64__) || defined(__arm__)
  __asm__ __volatile__("yield");
#endif
}

} // namespace

BenchCourier::BenchCourier (Errand errand) : errand_ (std::move (errand))
{
  thread_ = g_thread_new ("courier", thread_main, this);
}

BenchCourier::~BenchCourier ()
{
  {
    std::lock_guard<std::mutex> lock (mutex_);
    quit_ = true;
    awake_.store (false, std::memory_order_release);
  }
  woken_.notify_one ();
  g_thread_join (thread_);
}

void
BenchCourier::wake ()
{
  {
    std::lock_guard<std::mutex> lock (mutex_);
    awake_.store (true, std::memory_order_release);
  }
  woken_.notify_one ();
}

void
BenchCourier::park ()
{
  std::lock_guard<std::mutex> lock (mutex_);
  awake_.store (false, std::memory_order_release);
}

bool
BenchCourier::run ()
{
  const guint64 request = requested_.load (std::memory_order_relaxed) + 1;
  requested_.store (request, std::memory_order_release);
  while (done_.load (std::memory_order_acquire) != request)
    spin_pause ();
  return ok_;
}

gpointer
BenchCourier::thread_main (gpointer self)
{
  static_cast<BenchCourier *> (self)->serve ();
  return nullptr;
}

void
BenchCourier::serve ()
{
  guint64 answered = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock (mutex_);
      woken_.wait (lock, [this] { return quit_ || awake_.load (std::memory_order_relaxed); });
      if (quit_)
        return;
    }
    /* The timed thread parks the courier only once its last request is
     * answered. */
    while (awake_.load (std::memory_order_acquire)) {
      const guint64 request = requested_.load (std::memory_order_acquire);
      if (request == answered) {
        spin_pause ();
        continue;
      }
      ok_ = errand_ ();
      answered = request;
      done_.store (answered, std::memory_order_release);
    }
  }
}
