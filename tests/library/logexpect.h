/* libvantrel tests: asserting the exact log messages an action produces
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#ifndef VANTREL_TESTS_LOGEXPECT_H
#define VANTREL_TESTS_LOGEXPECT_H

#include <gst/check/gstcheck.h>

/* Counts, and keeps GstCheck from failing on, the messages of one level whose
 * text matches @pattern as a whole. Anything else still fails the test as
 * GstCheck always does. */
class LogExpectation
{
public:
  LogExpectation (const gchar *domain, GLogLevelFlags level, const gchar *pattern)
      : domain_ (domain)
  {
    g_autofree gchar *whole = g_strdup_printf ("(?:%s)$", pattern);
    GRegex *regex = g_regex_new (whole, G_REGEX_ANCHORED, G_REGEX_MATCH_ANCHORED, NULL);
    g_assert_nonnull (regex);
    filter_ = gst_check_add_log_filter (domain, level, regex, &LogExpectation::seen, this, NULL);
  }

  ~LogExpectation () { gst_check_remove_log_filter (filter_); }

  LogExpectation (const LogExpectation &) = delete;
  LogExpectation &operator= (const LogExpectation &) = delete;

  guint count () const { return g_atomic_int_get (&count_); }

private:
  static gboolean seen (
      const gchar *log_domain, GLogLevelFlags, const gchar *message, gpointer user_data)
  {
    auto *self = static_cast<LogExpectation *> (user_data);
    if (g_strcmp0 (log_domain, self->domain_) == 0 && message != NULL)
      g_atomic_int_inc (&self->count_);
    return TRUE;
  }

  const gchar *domain_;
  GstCheckLogFilter *filter_ = nullptr;
  gint count_ = 0;
};

#endif /* VANTREL_TESTS_LOGEXPECT_H */
