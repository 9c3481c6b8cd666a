/* libvantrel tests: ExifFactory against the exifmux plug-in
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#include "exiffactory.h"
#include "logexpect.h"
#include "typerace.h"

#include <gst/check/gstcheck.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

struct IdentityCase
{
  const gchar *property;
  const gchar *tag;
};

/* Property and the tag it feeds, in install order. */
static const IdentityCase identity[] = {
  { "device-make", GST_TAG_DEVICE_MANUFACTURER },
  { "device-model", GST_TAG_DEVICE_MODEL },
  { "device-software", GST_TAG_APPLICATION_NAME },
  { "device-serial-num", "exif-mux-serial" },
};

/* The element's tag string for @tag, or NULL when the tag is absent. Fails
 * the test if the tag holds more than one value. */
static gchar *
element_tag (GstElement *element, const gchar *tag)
{
  const GstTagList *tags = gst_tag_setter_get_tag_list (GST_TAG_SETTER (element));
  if (tags == NULL || gst_tag_list_get_tag_size (tags, tag) == 0)
    return NULL;
  fail_unless_equals_int (gst_tag_list_get_tag_size (tags, tag), 1);
  gchar *value = NULL;
  fail_unless (gst_tag_list_get_string (tags, tag, &value));
  return value;
}

static gchar *
factory_string (ExifFactory *factory, const gchar *property)
{
  gchar *value = NULL;
  g_object_get (factory, property, &value, NULL);
  return value;
}

GST_START_TEST (test_type_and_properties)
{
  GType type = exif_factory_get_type ();
  fail_unless_equals_string (g_type_name (type), "ExifFactory");
  fail_unless (g_type_parent (type) == G_TYPE_OBJECT);
  fail_if (G_TYPE_IS_ABSTRACT (type));
  fail_if (G_TYPE_IS_FINAL (type));

  GTypeQuery query;
  g_type_query (type, &query);
  fail_unless_equals_int (query.class_size, sizeof (GObjectClass));
  fail_unless_equals_int (query.instance_size, sizeof (GObject) + sizeof (gpointer));

  static const struct
  {
    const gchar *name, *nick, *blurb;
  } specs[] = {
    { "device-make", "Manufacturer", "Manufacturer of the device" },
    { "device-model", "Model", "Model name of the device" },
    { "device-software", "Software version", "Software version of the device" },
    { "device-serial-num", "Serial number", "Serial number of the device" },
  };

  auto *klass = static_cast<GObjectClass *> (g_type_class_ref (type));
  guint n_props = 0;
  g_free (g_object_class_list_properties (klass, &n_props));
  fail_unless_equals_int (n_props, G_N_ELEMENTS (specs));
  for (guint i = 0; i < G_N_ELEMENTS (specs); i++) {
    GParamSpec *pspec = g_object_class_find_property (klass, specs[i].name);
    fail_unless (pspec != NULL, "no property %s", specs[i].name);
    fail_unless_equals_int (pspec->param_id, i + 1);
    fail_unless (G_IS_PARAM_SPEC_STRING (pspec));
    fail_unless_equals_string (g_param_spec_get_nick (pspec), specs[i].nick);
    fail_unless_equals_string (g_param_spec_get_blurb (pspec), specs[i].blurb);
    fail_unless_equals_int (pspec->flags, 227);
    fail_unless (G_PARAM_SPEC_STRING (pspec)->default_value == NULL);
    fail_unless (pspec->owner_type == type);
  }
  g_type_class_unref (klass);
}
GST_END_TEST;

/* First calls of the type getter from many threads at once agree. */
GST_START_TEST (test_type_registration_race)
{
  check_type_registration_race (exif_factory_get_type, "ExifFactory");
}
GST_END_TEST;

GST_START_TEST (test_fresh_factory_adds_no_tag)
{
  g_autoptr (ExifFactory) factory = exif_factory_new ();
  for (const auto &c : identity)
    fail_unless (factory_string (factory, c.property) == NULL);

  GstElement *element = exif_factory_create (factory);
  fail_unless (element != NULL);
  fail_unless (g_object_is_floating (element));
  fail_unless_equals_string (GST_OBJECT_NAME (gst_element_get_factory (element)), "exifmux");
  for (const auto &c : identity)
    fail_unless (element_tag (element, c.tag) == NULL, "unexpected tag %s", c.tag);
  gst_object_unref (gst_object_ref_sink (element));
}
GST_END_TEST;

/* Each property alone feeds its own tag and no other. */
GST_START_TEST (test_each_property_feeds_its_tag)
{
  for (const auto &set : identity) {
    g_autoptr (ExifFactory) factory = exif_factory_new ();
    g_object_set (factory, set.property, "Value of one", NULL);

    g_autoptr (GstElement) element =
        GST_ELEMENT (gst_object_ref_sink (exif_factory_create (factory)));
    for (const auto &c : identity) {
      g_autofree gchar *value = element_tag (element, c.tag);
      if (&c == &set) {
        fail_unless_equals_string (value, "Value of one");
      } else {
        fail_unless (value == NULL, "%s leaked into %s", set.property, c.tag);
      }
    }
    /* The tags are named after what they hold, never after the property. */
    const GstTagList *tags = gst_tag_setter_get_tag_list (GST_TAG_SETTER (element));
    if (g_strcmp0 (set.property, set.tag) != 0)
      fail_unless_equals_int (gst_tag_list_get_tag_size (tags, set.property), 0);
  }
}
GST_END_TEST;

/* Strings come back exactly as written, and every write replaces the previous
 * copy; reads hand out copies of their own. */
GST_START_TEST (test_strings_stored_exactly)
{
  std::string huge (100000, 'x');
  huge.replace (50000, 6, "middle");
  const gchar *values[] = { "", "Ünïcødé 機種", "a", huge.c_str () };

  g_autoptr (ExifFactory) factory = exif_factory_new ();
  for (const auto &c : identity) {
    for (const gchar *v : values) {
      g_object_set (factory, c.property, v, NULL);
      g_autofree gchar *back = factory_string (factory, c.property);
      fail_unless_equals_string (back, v);

      g_autoptr (GstElement) element =
          GST_ELEMENT (gst_object_ref_sink (exif_factory_create (factory)));
      g_autofree gchar *tag = element_tag (element, c.tag);
      /* The empty string is handed on like any other; GStreamer's tag lists
       * drop empty strings themselves. */
      fail_unless_equals_string (tag, v[0] != '\0' ? v : NULL);
    }

    gchar *copy = factory_string (factory, c.property);
    copy[0] = 'Y';
    g_free (copy);
    g_autofree gchar *again = factory_string (factory, c.property);
    fail_unless_equals_string (again, huge.c_str ());

    /* Back to NULL: the property reads NULL and the tag is left out. */
    g_object_set (factory, c.property, NULL, NULL);
    fail_unless (factory_string (factory, c.property) == NULL);
    g_autoptr (GstElement) element =
        GST_ELEMENT (gst_object_ref_sink (exif_factory_create (factory)));
    fail_unless (element_tag (element, c.tag) == NULL);
  }
}
GST_END_TEST;

static void
count_notify (GObject *, GParamSpec *pspec, gpointer user_data)
{
  auto *counts = static_cast<guint *> (user_data);
  counts[pspec->param_id - 1]++;
}

GST_START_TEST (test_every_write_notifies)
{
  g_autoptr (ExifFactory) factory = exif_factory_new ();
  guint counts[4] = { 0, 0, 0, 0 };
  g_signal_connect (factory, "notify", G_CALLBACK (count_notify), counts);

  for (guint i = 0; i < G_N_ELEMENTS (identity); i++) {
    /* The same value twice still notifies twice. */
    g_object_set (factory, identity[i].property, "same", NULL);
    g_object_set (factory, identity[i].property, "same", NULL);
    g_object_set (factory, identity[i].property, NULL, NULL);
    fail_unless_equals_int (counts[i], 3);
  }
}
GST_END_TEST;

/* Elements are independent of the factory and of each other. */
GST_START_TEST (test_elements_are_independent)
{
  ExifFactory *factory = exif_factory_new ();
  g_object_set (factory, "device-make", "First", "device-model", "M1", NULL);

  g_autoptr (GstElement) older = GST_ELEMENT (gst_object_ref_sink (exif_factory_create (factory)));
  g_object_set (factory, "device-make", "Second", NULL);
  g_autoptr (GstElement) newer = GST_ELEMENT (gst_object_ref_sink (exif_factory_create (factory)));
  fail_unless (older != newer);
  fail_if (g_str_equal (GST_OBJECT_NAME (older), GST_OBJECT_NAME (newer)));

  /* The factory keeps no reference to what it made. */
  fail_unless_equals_int (G_OBJECT (older)->ref_count, 1);
  g_object_unref (factory);

  g_autofree gchar *make1 = element_tag (older, GST_TAG_DEVICE_MANUFACTURER);
  g_autofree gchar *make2 = element_tag (newer, GST_TAG_DEVICE_MANUFACTURER);
  g_autofree gchar *model2 = element_tag (newer, GST_TAG_DEVICE_MODEL);
  fail_unless_equals_string (make1, "First");
  fail_unless_equals_string (make2, "Second");
  fail_unless_equals_string (model2, "M1");
}
GST_END_TEST;

GST_START_TEST (test_null_factory)
{
  LogExpectation critical (
      NULL, G_LOG_LEVEL_CRITICAL, "exif_factory_create: assertion 'factory != NULL' failed");
  fail_unless (exif_factory_create (NULL) == NULL);
  fail_unless_equals_int (critical.count (), 1);
}
GST_END_TEST;

/* An id the class does not have reaches the handlers only when called
 * directly; it must warn in GObject's words and change nothing. */
GST_START_TEST (test_invalid_property_id)
{
  g_autoptr (ExifFactory) factory = exif_factory_new ();
  g_object_set (factory, "device-make", "Kept", NULL);
  GObjectClass *klass = G_OBJECT_GET_CLASS (factory);
  GParamSpec *pspec = g_object_class_find_property (klass, "device-make");

  GValue value = G_VALUE_INIT;
  g_value_init (&value, G_TYPE_STRING);
  g_value_set_string (&value, "Changed");
  {
    LogExpectation warning (NULL, G_LOG_LEVEL_WARNING,
        ".*exiffactory\\.cpp:[0-9]+: invalid property id 5 for \"device-make\" of type "
        "'GParamString' in 'ExifFactory'");
    klass->set_property (G_OBJECT (factory), 5, &value, pspec);
    klass->get_property (G_OBJECT (factory), 5, &value, pspec);
    fail_unless_equals_int (warning.count (), 2);
  }
  fail_unless_equals_string (g_value_get_string (&value), "Changed");
  g_value_unset (&value);

  /* The lock was released on the warning path: a write and a read proceed. */
  g_object_set (factory, "device-make", "After", NULL);
  g_autofree gchar *make = factory_string (factory, "device-make");
  fail_unless_equals_string (make, "After");
}
GST_END_TEST;

/* Writers replace the identity with whole strings of one repeated letter
 * (letter and length vary) while other threads create elements and read:
 * every value seen, in a tag or a property, is one that was written, whole. */
static bool
is_whole (const gchar *s)
{
  if (s == NULL)
    return false;
  size_t len = strlen (s);
  if (len == 0 || len % 7 != 0)
    return false;
  for (size_t i = 1; i < len; i++)
    if (s[i] != s[0])
      return false;
  return true;
}

GST_START_TEST (test_writers_race_creates)
{
  g_autoptr (ExifFactory) factory = exif_factory_new ();
  for (const auto &c : identity)
    g_object_set (factory, c.property, "aaaaaaa", NULL);

  std::atomic<bool> stop{ false };
  std::atomic<int> bad{ 0 }, created{ 0 };
  std::vector<std::thread> threads;

  for (int w = 0; w < 2; w++)
    threads.emplace_back ([&, w] {
      for (guint round = 0; !stop.load (); round++) {
        std::string v (7 * (1 + (round * 13 + w) % 200), static_cast<char> ('a' + round % 26));
        g_object_set (factory, identity[round % 4].property, v.c_str (), NULL);
      }
    });
  for (int r = 0; r < 3; r++)
    threads.emplace_back ([&] {
      while (!stop.load ()) {
        GstElement *element = exif_factory_create (factory);
        gst_object_ref_sink (element);
        for (const auto &c : identity) {
          g_autofree gchar *tag = element_tag (element, c.tag);
          if (!is_whole (tag))
            bad++;
        }
        gchar *read = factory_string (factory, "device-model");
        if (!is_whole (read))
          bad++;
        g_free (read);
        gst_object_unref (element);
        created++;
      }
    });

  /* At least a second and 50 elements, however slow the build (valgrind
   * makes a create a hundred times slower); a minute at most. */
  const gint64 start = g_get_monotonic_time ();
  for (;;) {
    const gint64 elapsed = g_get_monotonic_time () - start;
    if ((elapsed >= G_USEC_PER_SEC && created.load () >= 50) || elapsed >= 60 * G_USEC_PER_SEC)
      break;
    g_usleep (10 * 1000);
  }
  stop = true;
  for (auto &t : threads)
    t.join ();
  fail_unless_equals_int (bad.load (), 0);
  fail_unless (created.load () >= 50, "only %d elements made in a minute", created.load ());
}
GST_END_TEST;

static Suite *
exiffactory_suite (void)
{
  Suite *s = suite_create ("exiffactory");
  TCase *tc = tcase_create ("general");

  suite_add_tcase (s, tc);
  tcase_add_test (tc, test_type_registration_race);
  tcase_add_test (tc, test_type_and_properties);
  tcase_add_test (tc, test_fresh_factory_adds_no_tag);
  tcase_add_test (tc, test_each_property_feeds_its_tag);
  tcase_add_test (tc, test_strings_stored_exactly);
  tcase_add_test (tc, test_every_write_notifies);
  tcase_add_test (tc, test_elements_are_independent);
  tcase_add_test (tc, test_null_factory);
  tcase_add_test (tc, test_invalid_property_id);
  tcase_add_test (tc, test_writers_race_creates);
  return s;
}

GST_CHECK_MAIN (exiffactory);
