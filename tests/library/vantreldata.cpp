/* libvantrel tests: VantrelData
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#include "vantreldata.h"
#include "logexpect.h"
#include "typerace.h"

#include <gst/check/gstcheck.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

/* Writes @n doubles as "geolocation-pos". */
static void
set_pos (VantrelData *data, const gdouble *values, guint n)
{
  // With n at 0 the loop never runs and an empty array is written. The helper does not check n, so
  // the tests can also send arrays that are not pairs.
  GValue array = G_VALUE_INIT;
  gst_value_array_init (&array, n);
  for (guint i = 0; i < n; i++) {
    GValue element = G_VALUE_INIT;
    g_value_init (&element, G_TYPE_DOUBLE);
    g_value_set_double (&element, values[i]);
    // The array takes over the element's contents, so the element must not be unset afterwards.
    gst_value_array_append_and_take_value (&array, &element);
  }
  g_object_set_property (G_OBJECT (data), "geolocation-pos", &array);
  // Setting the property leaves the array with its caller, so it is released here whether or not
  // the object accepted it.
  g_value_unset (&array);
}

/* Reads "geolocation-pos", which must be a pair. */
static void
get_pos (VantrelData *data, gdouble *lat, gdouble *lon)
{
  GValue array = G_VALUE_INIT;
  // The value starts as an empty array because the property's getter appends to what it is given.
  // An entry already present would make the size check below fail.
  g_value_init (&array, GST_TYPE_ARRAY);
  g_object_get_property (G_OBJECT (data), "geolocation-pos", &array);
  // Checked before the entries are read, since index 0 or 1 would be out of range in a shorter
  // array.
  fail_unless_equals_int (gst_value_array_get_size (&array), 2);
  *lat = g_value_get_double (gst_value_array_get_value (&array, 0));
  *lon = g_value_get_double (gst_value_array_get_value (&array, 1));
  g_value_unset (&array);
}

// Compares the stored bytes instead of using ==, so 0.0 and -0.0 count as different and a NaN
// equals an identical NaN. This is what lets the tests claim that a value is stored exactly.
static bool
same_bits (gdouble a, gdouble b)
{
  return memcmp (&a, &b, sizeof a) == 0;
}

GST_START_TEST (test_type_and_properties)
{
  GType type = vantrel_data_get_type ();
  fail_unless_equals_string (g_type_name (type), "VantrelData");
  fail_unless (g_type_parent (type) == G_TYPE_OBJECT);
  fail_if (G_TYPE_IS_ABSTRACT (type));
  fail_if (G_TYPE_IS_FINAL (type));
  GTypeQuery query;
  g_type_query (type, &query);
  // The class adds nothing to GObjectClass and the instance adds exactly one pointer to GObject. A
  // new virtual method or another field in the public structs changes these sizes and fails here.
  fail_unless_equals_int (query.class_size, sizeof (GObjectClass));
  fail_unless_equals_int (query.instance_size, sizeof (GObject) + sizeof (gpointer));

  static const struct
  {
    const gchar *name, *nick, *blurb;
    GType pspec_type;
  } specs[] = {
    { "geolocation-pos", "geolocation position", "Geolocation position ('<latitude, longitude>')",
        GST_TYPE_PARAM_ARRAY_LIST },
    { "geolocation-heading", "Geolocation heading", "Geolocation heading", G_TYPE_PARAM_DOUBLE },
    { "geolocation-valid-pos", "Geolocation valid position", "Geolocation valid position",
        G_TYPE_PARAM_BOOLEAN },
    { "geolocation-valid-heading", "Geolocation valid heading", "Geolocation valid heading",
        G_TYPE_PARAM_BOOLEAN },
  };

  auto *klass = static_cast<GObjectClass *> (g_type_class_ref (type));
  guint n_props = 0;
  // Only the count is wanted, but the returned list is allocated and has to be freed.
  g_free (g_object_class_list_properties (klass, &n_props));
  fail_unless_equals_int (n_props, G_N_ELEMENTS (specs));
  for (guint i = 0; i < G_N_ELEMENTS (specs); i++) {
    GParamSpec *pspec = g_object_class_find_property (klass, specs[i].name);
    fail_unless (pspec != NULL, "no property %s", specs[i].name);
    // Property ids start at 1, so the table must stay in id order: specs[0] is id 1 and specs[3]
    // is id 4. count_notify () and test_position_appends depend on the same numbering.
    fail_unless_equals_int (pspec->param_id, i + 1);
    fail_unless (G_PARAM_SPEC_TYPE (pspec) == specs[i].pspec_type, "%s", specs[i].name);
    fail_unless_equals_string (g_param_spec_get_nick (pspec), specs[i].nick);
    fail_unless_equals_string (g_param_spec_get_blurb (pspec), specs[i].blurb);
    // The whole flag word is compared, so one flag more or one less fails.
    fail_unless_equals_int (pspec->flags, 227);
  }

  GParamSpec *pos = g_object_class_find_property (klass, "geolocation-pos");
  fail_unless (pos->value_type == GST_TYPE_ARRAY);
  // The array's pspec carries a second pspec that describes each entry. It is the one that turns
  // away the pair of strings in test_refused_values.
  GParamSpec *element = GST_PARAM_SPEC_ARRAY_LIST (pos)->element_spec;
  fail_unless (G_IS_PARAM_SPEC_DOUBLE (element));
  fail_unless_equals_string (g_param_spec_get_name (element), "geolocation-pos-value");
  fail_unless_equals_string (g_param_spec_get_nick (element), "geolocation position value");
  fail_unless_equals_string (g_param_spec_get_blurb (element), "Value for latitude or longitude");
  fail_unless_equals_int (element->flags, 227);
  // The range spans all finite doubles. The lower bound is -DBL_MAX because DBL_MIN is the
  // smallest positive normal double, not the most negative one.
  fail_unless (same_bits (G_PARAM_SPEC_DOUBLE (element)->minimum, -DBL_MAX));
  fail_unless (same_bits (G_PARAM_SPEC_DOUBLE (element)->maximum, DBL_MAX));
  fail_unless (same_bits (G_PARAM_SPEC_DOUBLE (element)->default_value, -DBL_MAX));

  auto *heading = G_PARAM_SPEC_DOUBLE (g_object_class_find_property (klass, "geolocation-heading"));
  fail_unless (
      heading->minimum == 0.0 && heading->maximum == 360.0 && heading->default_value == 0.0);
  for (const gchar *flag : { "geolocation-valid-pos", "geolocation-valid-heading" })
    fail_if (G_PARAM_SPEC_BOOLEAN (g_object_class_find_property (klass, flag))->default_value);
  // Pairs with the g_type_class_ref () above. The pspecs used so far were borrowed from the class,
  // so the reference is held until the last of them has been read.
  g_type_class_unref (klass);
}
GST_END_TEST;

GST_START_TEST (test_fresh_object)
{
  g_autoptr (VantrelData) data = vantrel_data_new ();
  // The locals start with values a fresh object must not report, -1 here and TRUE for the flags
  // below, so a getter that writes nothing fails the test.
  gdouble lat, lon, heading = -1;
  gboolean valid_pos = TRUE, valid_heading = TRUE;
  get_pos (data, &lat, &lon);
  g_object_get (data, "geolocation-heading", &heading, "geolocation-valid-pos", &valid_pos,
      "geolocation-valid-heading", &valid_heading, NULL);

  guint64 bits;
  memcpy (&bits, &lat, sizeof bits);
  // This is -DBL_MAX written out as IEEE 754 bits: sign bit set, exponent field 0x7FE, fraction
  // all ones. Latitude is checked by pattern and longitude by value, though both have the same
  // default.
  fail_unless_equals_uint64 (bits, G_GUINT64_CONSTANT (0xFFEFFFFFFFFFFFFF));
  fail_unless (same_bits (lon, -DBL_MAX));
  fail_unless (heading == 0.0);
  fail_if (valid_pos);
  fail_if (valid_heading);
}
GST_END_TEST;

/* A pair is stored exactly, latitude first; anything but a pair is ignored
 * without a word; values and flags are independent. */
GST_START_TEST (test_position_pairs)
{
  g_autoptr (VantrelData) data = vantrel_data_new ();
  const gdouble pair[] = { 48.1, 11.5 };
  set_pos (data, pair, 2);

  gdouble lat, lon;
  get_pos (data, &lat, &lon);
  fail_unless (same_bits (lat, 48.1) && same_bits (lon, 11.5));
  gboolean valid = TRUE;
  g_object_get (data, "geolocation-valid-pos", &valid, NULL);
  // Storing a pair does not raise the flag; whoever writes the position has to set it separately.
  fail_if (valid);

  const gdouble other[] = { -33.9, 151.2, 7.0 };
  // Each round sends the first n values of other. None of them equals the stored pair, so even a
  // partial write would show. With n at 3 the array begins with a plausible pair, which catches a
  // setter that just takes the first two entries.
  for (guint n : { 0u, 1u, 3u }) {
    set_pos (data, other, n);
    get_pos (data, &lat, &lon);
    fail_unless (same_bits (lat, 48.1) && same_bits (lon, 11.5), "array of %u changed the pair", n);
  }

  /* Extremes of the element range are positions too. */
  const gdouble extremes[] = { DBL_MAX, -DBL_MAX };
  set_pos (data, extremes, 2);
  get_pos (data, &lat, &lon);
  fail_unless (same_bits (lat, DBL_MAX) && same_bits (lon, -DBL_MAX));

  g_object_set (data, "geolocation-valid-pos", TRUE, NULL);
  get_pos (data, &lat, &lon);
  fail_unless (same_bits (lat, DBL_MAX));
}
GST_END_TEST;

/* The handler appends the pair after whatever the value already holds
 * (g_object_get () always hands it an empty one). */
GST_START_TEST (test_position_appends)
{
  g_autoptr (VantrelData) data = vantrel_data_new ();
  const gdouble pair[] = { 1.0, 2.0 };
  set_pos (data, pair, 2);

  GValue array = G_VALUE_INIT;
  gst_value_array_init (&array, 3);
  GValue first = G_VALUE_INIT;
  g_value_init (&first, G_TYPE_DOUBLE);
  g_value_set_double (&first, 9.0);
  gst_value_array_append_and_take_value (&array, &first);
  GObjectClass *klass = G_OBJECT_GET_CLASS (data);
  // The class function is called directly, with id 1 for "geolocation-pos", so that the value
  // arrives with 9.0 still in it. g_object_get_property () would reset the value first.
  klass->get_property (
      G_OBJECT (data), 1, &array, g_object_class_find_property (klass, "geolocation-pos"));
  // One entry from before plus two appended makes 3, with latitude at index 1 and longitude at
  // index 2.
  fail_unless_equals_int (gst_value_array_get_size (&array), 3);
  fail_unless (g_value_get_double (gst_value_array_get_value (&array, 1)) == 1.0);
  fail_unless (g_value_get_double (gst_value_array_get_value (&array, 2)) == 2.0);
  g_value_unset (&array);
}
GST_END_TEST;

/* Values GObject's validation refuses never reach the object. */
GST_START_TEST (test_refused_values)
{
  g_autoptr (VantrelData) data = vantrel_data_new ();
  gdouble heading = -1;
  // Both ends of the range are accepted. 123.25 has to stay last, because the loop after this one
  // expects it to survive every refused write.
  for (gdouble edge : { 0.0, 360.0, 123.25 }) {
    g_object_set (data, "geolocation-heading", edge, NULL);
    g_object_get (data, "geolocation-heading", &heading, NULL);
    fail_unless (heading == edge);
  }

  // One value just above the range, one below it, and NaN, which is neither less than 0 nor
  // greater than 360 and so would slip past two plain comparisons with the bounds.
  for (gdouble bad : { 360.0001, -0.5, static_cast<gdouble> (NAN) }) {
    // Created anew in each round, so the count starts at 0 and every bad value must cause exactly
    // one warning. The ".*" stands for the printed value, which differs from round to round.
    LogExpectation refused ("GLib-GObject", G_LOG_LEVEL_WARNING,
        "value \".*\" of type 'gdouble' is invalid or out of range for property "
        "'geolocation-heading' of type 'gdouble'");
    g_object_set (data, "geolocation-heading", bad, NULL);
    fail_unless_equals_int (refused.count (), 1);
    g_object_get (data, "geolocation-heading", &heading, NULL);
    fail_unless (heading == 123.25, "heading %g let through", bad);
  }

  const gdouble pair[] = { 10.0, 20.0 };
  set_pos (data, pair, 2);

  /* A pair of strings in place of doubles. */
  GValue array = G_VALUE_INIT;
  gst_value_array_init (&array, 2);
  // The array has the right length, so only the type of its entries can get it refused. The texts
  // read as numbers other than 10 and 20, so a silent conversion would show up in the final check.
  for (const gchar *text : { "30.0", "40.0" }) {
    GValue element = G_VALUE_INIT;
    g_value_init (&element, G_TYPE_STRING);
    g_value_set_string (&element, text);
    gst_value_array_append_and_take_value (&array, &element);
  }
  {
    // The inner block keeps the filter installed for this one write only; the same warning at any
    // other point would still fail the test.
    LogExpectation refused ("GLib-GObject", G_LOG_LEVEL_WARNING,
        "value \".*\" of type 'GstValueArray' is invalid or out of range for property "
        "'geolocation-pos' of type 'GstValueArray'");
    g_object_set_property (G_OBJECT (data), "geolocation-pos", &array);
    fail_unless_equals_int (refused.count (), 1);
  }
  g_value_unset (&array);

  gdouble lat, lon;
  get_pos (data, &lat, &lon);
  fail_unless (lat == 10.0 && lon == 20.0);
}
GST_END_TEST;

static void
count_notify (GObject *, GParamSpec *pspec, gpointer user_data)
{
  // param_id counts from 1, hence the subtraction: counts[0] belongs to "geolocation-pos" and
  // counts[3] to "geolocation-valid-heading".
  static_cast<guint *> (user_data)[pspec->param_id - 1]++;
}

/* Every write that reaches the object notifies, changed or not; flags and
 * values do not touch each other. */
GST_START_TEST (test_writes_notify_and_stay_apart)
{
  g_autoptr (VantrelData) data = vantrel_data_new ();
  guint counts[4] = { 0, 0, 0, 0 };
  // Connecting without a detail such as "notify::geolocation-pos" delivers the notifications of
  // all four properties to one handler.
  g_signal_connect (data, "notify", G_CALLBACK (count_notify), counts);

  const gdouble pair[] = { 1.5, 2.5 };
  set_pos (data, pair, 2);
  set_pos (data, pair, 2);
  set_pos (data, pair, 1);
  g_object_set (data, "geolocation-heading", 90.0, NULL);
  g_object_set (data, "geolocation-heading", 90.0, NULL);
  g_object_set (data, "geolocation-valid-heading", TRUE, NULL);
  g_object_set (data, "geolocation-valid-pos", FALSE, NULL);
  // Three writes, three notifications: the first pair, the same pair again, and the array of one
  // entry, which notifies although the stored pair ignores it.
  fail_unless_equals_int (counts[0], 3);
  fail_unless_equals_int (counts[1], 2);
  // The flag was already FALSE, so this one notification comes from a write that changed nothing.
  fail_unless_equals_int (counts[2], 1);
  fail_unless_equals_int (counts[3], 1);

  gdouble heading;
  gboolean valid_pos;
  g_object_get (data, "geolocation-heading", &heading, "geolocation-valid-pos", &valid_pos, NULL);
  fail_unless (heading == 90.0);
  fail_if (valid_pos);
}
GST_END_TEST;

GST_START_TEST (test_invalid_property_id)
{
  g_autoptr (VantrelData) data = vantrel_data_new ();
  g_object_set (data, "geolocation-heading", 45.0, NULL);
  GObjectClass *klass = G_OBJECT_GET_CLASS (data);
  GParamSpec *pspec = g_object_class_find_property (klass, "geolocation-heading");

  GValue value = G_VALUE_INIT;
  g_value_init (&value, G_TYPE_DOUBLE);
  // 300 lies within the heading's range and differs from the stored 45, so a setter that wrongly
  // accepted the id would be noticed.
  g_value_set_double (&value, 300.0);
  {
    // The domain is NULL because the message is expected without one; seen () counts it since
    // g_strcmp0 () treats two NULLs as equal. The path prefix and the line number are left open,
    // so moving code in the source does not break the match.
    LogExpectation warning (NULL, G_LOG_LEVEL_WARNING,
        ".*vantreldata\\.cpp:[0-9]+: invalid property id 0 for \"geolocation-heading\" of type "
        "'GParamDouble' in 'VantrelData'");
    // Id 0 is never given to a property, so GObject itself would not pass it; the class functions
    // are called directly to reach that branch. One expectation covers both calls, hence the count
    // of 2.
    klass->set_property (G_OBJECT (data), 0, &value, pspec);
    klass->get_property (G_OBJECT (data), 0, &value, pspec);
    fail_unless_equals_int (warning.count (), 2);
  }
  // The getter must leave the caller's value alone when it does not know the id.
  fail_unless (g_value_get_double (&value) == 300.0);

  /* Nothing changed, and the lock is free again for a writer. */
  gdouble heading;
  g_object_get (data, "geolocation-heading", &heading, NULL);
  fail_unless (heading == 45.0);
  g_object_set (data, "geolocation-heading", 46.0, NULL);
}
GST_END_TEST;

/* One thread writes pairs whose two halves are equal while another reads:
 * no read may see halves of two different writes. */
GST_START_TEST (test_pair_is_never_torn)
{
  g_autoptr (VantrelData) data = vantrel_data_new ();
  const gdouble start[] = { 0.0, 0.0 };
  set_pos (data, start, 2);

  std::atomic<bool> stop{ false };
  std::atomic<guint> torn{ 0 }, reads{ 0 };
  std::thread writer ([&] {
    for (guint i = 0; !stop.load (); i++) {
      // Every guint converts to a double exactly, so different values of i give different bits and
      // a mix of two writes cannot look like a matching pair.
      const gdouble pair[] = { static_cast<gdouble> (i), static_cast<gdouble> (i) };
      set_pos (data, pair, 2);
    }
  });
  std::thread reader ([&] {
    while (!stop.load ()) {
      gdouble lat, lon;
      get_pos (data, &lat, &lon);
      // Mismatches are only counted here; the verdict is given on the main thread once both
      // threads have ended.
      if (!same_bits (lat, lon))
        torn++;
      reads++;
    }
  });
  /* Half a second and a thousand reads, however slow the build; a minute
   * at most. */
  const gint64 start_time = g_get_monotonic_time ();
  for (;;) {
    const gint64 elapsed = g_get_monotonic_time () - start_time;
    // Times are in microseconds. With 400 reads after half a second the wait goes on, and it ends
    // once the thousandth read is in. After 60 seconds it ends regardless, and the last check then
    // reports too few reads.
    if ((elapsed >= G_USEC_PER_SEC / 2 && reads.load () >= 1000) || elapsed >= 60 * G_USEC_PER_SEC)
      break;
    g_usleep (10 * 1000);
  }
  // Both loops run until they see this flag, so it must be set before the joins. The joins in turn
  // must precede the checks and the end of the function, because the threads use its locals by
  // reference.
  stop = true;
  writer.join ();
  reader.join ();
  fail_unless_equals_int (torn.load (), 0);
  fail_unless (reads.load () >= 1000, "only %u reads in a minute", reads.load ());
}
GST_END_TEST;

GST_START_TEST (test_type_registration_race)
{
  check_type_registration_race (vantrel_data_get_type, "VantrelData");
}
GST_END_TEST;

static Suite *
vantreldata_suite (void)
{
  Suite *s = suite_create ("vantreldata");
  TCase *tc = tcase_create ("general");

  suite_add_tcase (s, tc);
  // Runs first so that, even when check is told not to fork for each test, no earlier test has
  // already registered the type and taken the race away.
  tcase_add_test (tc, test_type_registration_race);
  tcase_add_test (tc, test_type_and_properties);
  tcase_add_test (tc, test_fresh_object);
  tcase_add_test (tc, test_position_pairs);
  tcase_add_test (tc, test_position_appends);
  tcase_add_test (tc, test_refused_values);
  tcase_add_test (tc, test_writes_notify_and_stay_apart);
  tcase_add_test (tc, test_invalid_property_id);
  tcase_add_test (tc, test_pair_is_never_torn);
  return s;
}

// The macro builds the name of the suite function from its argument, so vantreldata_suite () has
// to keep its name.
GST_CHECK_MAIN (vantreldata);
