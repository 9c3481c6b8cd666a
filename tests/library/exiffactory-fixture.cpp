/* libvantrel tests: ExifFactory against elements it cannot count on
 * Copyright (C) 2026 The libvantrel authors
 * SPDX-License-Identifier: LGPL-2.1-or-later
 *
 * This suite runs without the exifmux plug-in on the plug-in path. It starts
 * with no "exifmux" at all, then registers a controlled stand-in: a bare
 * GstTagSetter element that already holds a model when it is made. The
 * "exif-mux-serial" tag is registered only by the last test, so the order of
 * the tests matters when they do not fork.
 */

#include "exiffactory.h"
#include "logexpect.h"

#include <gst/check/gstcheck.h>

typedef struct
{
  GstElement parent;
} FixtureMux;

typedef struct
{
  GstElementClass parent_class;
} FixtureMuxClass;

G_DEFINE_TYPE_WITH_CODE (
    FixtureMux, fixture_mux, GST_TYPE_ELEMENT, G_IMPLEMENT_INTERFACE (GST_TYPE_TAG_SETTER, NULL))

static void
fixture_mux_class_init (FixtureMuxClass *klass)
{
  gst_element_class_set_static_metadata (
      GST_ELEMENT_CLASS (klass), "Fixture mux", "Muxer", "Holds tags", "libvantrel tests");
}

static void
fixture_mux_init (FixtureMux *self)
{
  gst_tag_setter_add_tags (
      GST_TAG_SETTER (self), GST_TAG_MERGE_APPEND, GST_TAG_DEVICE_MODEL, "Preset model", NULL);
}

static void
register_fixture (void)
{
  fail_unless (gst_element_register (NULL, "exifmux", GST_RANK_NONE, fixture_mux_get_type ()));
}

static ExifFactory *
full_identity (void)
{
  ExifFactory *factory = exif_factory_new ();
  g_object_set (factory, "device-make", "Make", "device-model", "Model", "device-software",
      "Software", "device-serial-num", "SN-1", NULL);
  return factory;
}

/* No element of that name anywhere: NULL, not a word from us, and the
 * factory works on as before. */
GST_START_TEST (test_no_exifmux)
{
  fail_if (gst_element_factory_find ("exifmux") != NULL);
  g_autoptr (ExifFactory) factory = full_identity ();

  /* GstCheck fails the test on any warning or critical not filtered here. */
  for (int i = 0; i < 3; i++)
    fail_unless (exif_factory_create (factory) == NULL);

  g_object_set (factory, "device-make", "Still writable", NULL);
  gchar *make = NULL;
  g_object_get (factory, "device-make", &make, NULL);
  fail_unless_equals_string (make, "Still writable");
  g_free (make);
}
GST_END_TEST;

/* A tag GStreamer refuses is GStreamer's to report; the element comes back
 * with the tags that could be added. */
GST_START_TEST (test_unregistered_tag)
{
  register_fixture ();
  fail_unless (gst_tag_exists ("exif-mux-serial") == FALSE);
  g_autoptr (ExifFactory) factory = full_identity ();

  GstElement *element;
  {
    LogExpectation refused ("GStreamer", G_LOG_LEVEL_WARNING, "unknown tag 'exif-mux-serial'");
    element = exif_factory_create (factory);
    fail_unless_equals_int (refused.count (), 1);
  }
  fail_unless (element != NULL);
  gst_object_ref_sink (element);

  const GstTagList *tags = gst_tag_setter_get_tag_list (GST_TAG_SETTER (element));
  const gchar *value = NULL;
  fail_unless (gst_tag_list_peek_string_index (tags, GST_TAG_DEVICE_MANUFACTURER, 0, &value));
  fail_unless_equals_string (value, "Make");
  fail_unless (gst_tag_list_peek_string_index (tags, GST_TAG_APPLICATION_NAME, 0, &value));
  fail_unless_equals_string (value, "Software");
  gst_object_unref (element);
}
GST_END_TEST;

/* The element's own value is replaced, not appended to. */
GST_START_TEST (test_tags_replace)
{
  register_fixture ();
  gst_tag_register_static (
      "exif-mux-serial", GST_TAG_FLAG_META, G_TYPE_STRING, "serial", "serial number", NULL);

  g_autoptr (ExifFactory) bare = exif_factory_new ();
  GstElement *untouched = GST_ELEMENT (gst_object_ref_sink (exif_factory_create (bare)));
  const GstTagList *tags = gst_tag_setter_get_tag_list (GST_TAG_SETTER (untouched));
  fail_unless_equals_int (gst_tag_list_n_tags (tags), 1);
  gst_object_unref (untouched);

  g_autoptr (ExifFactory) factory = full_identity ();
  GstElement *element = GST_ELEMENT (gst_object_ref_sink (exif_factory_create (factory)));
  tags = gst_tag_setter_get_tag_list (GST_TAG_SETTER (element));
  fail_unless_equals_int (gst_tag_list_n_tags (tags), 4);
  fail_unless_equals_int (gst_tag_list_get_tag_size (tags, GST_TAG_DEVICE_MODEL), 1);
  const gchar *model = NULL, *serial = NULL;
  fail_unless (gst_tag_list_peek_string_index (tags, GST_TAG_DEVICE_MODEL, 0, &model));
  fail_unless_equals_string (model, "Model");
  fail_unless (gst_tag_list_peek_string_index (tags, "exif-mux-serial", 0, &serial));
  fail_unless_equals_string (serial, "SN-1");
  gst_object_unref (element);
}
GST_END_TEST;

static Suite *
exiffactory_fixture_suite (void)
{
  Suite *s = suite_create ("exiffactory-fixture");
  TCase *tc = tcase_create ("general");

  suite_add_tcase (s, tc);
  tcase_add_test (tc, test_no_exifmux);
  tcase_add_test (tc, test_unregistered_tag);
  tcase_add_test (tc, test_tags_replace);
  return s;
}

GST_CHECK_MAIN (exiffactory_fixture);
