#!/usr/bin/python3
# test_gi.py: ExifFactory and VantrelData from Python through the Vantrel
# typelib of the build tree
# Copyright (C) 2026 The libvantrel authors
#
# This library is free software; you can redistribute it and/or
# modify it under the terms of the GNU Lesser General Public
# License as published by the Free Software Foundation; either
# version 2.1 of the License, or (at your option) any later version.
#
# SPDX-License-Identifier: LGPL-2.1-or-later

import os
import sys
import unittest
import warnings

import gi

gi.require_version("Gst", "1.0")
gi.require_version("Vantrel", "0")
from gi.repository import GObject, Gst, Vantrel  # noqa: E402

import helpers  # noqa: E402

DBL_MAX = sys.float_info.max

# Property of the factory, the tag it becomes on the element.
IDENTITY_TAGS = [
    ("device-make", "device-manufacturer"),
    ("device-model", "device-model"),
    ("device-software", "application-name"),
    ("device-serial-num", "exif-mux-serial"),
]


def tags_of(element):
    """The element's tag setter contents, as {tag: value}."""
    taglist = element.get_tag_list()
    if taglist is None:
        return {}
    tags = {}
    for i in range(taglist.n_tags()):
        name = taglist.nth_tag_name(i)
        ok, value = taglist.get_string(name)
        tags[name] = value if ok else None
    return tags


class Typelib(unittest.TestCase):
    def test_loaded_from_the_build_tree(self):
        build_gir = os.environ.get("VANTREL_GIR_DIR")
        if build_gir is None:
            self.skipTest("VANTREL_GIR_DIR is not set: run through meson test")
        repository = gi.Repository.get_default()
        self.assertEqual(os.path.dirname(repository.get_typelib_path("Vantrel")),
                         os.path.realpath(build_gir))

    def test_types(self):
        cases = [(Vantrel.ExifFactory, "ExifFactory"), (Vantrel.Data, "VantrelData")]
        for cls, type_name in cases:
            with self.subTest(type_name=type_name):
                self.assertEqual(cls.__gtype__.name, type_name)
                self.assertEqual(cls.__gtype__.parent, GObject.Object.__gtype__)
                self.assertEqual(GObject.type_from_name(type_name), cls.__gtype__)

    def test_property_names(self):
        cases = [
            (Vantrel.ExifFactory, [p for p, _ in IDENTITY_TAGS]),
            (Vantrel.Data, ["geolocation-pos", "geolocation-heading", "geolocation-valid-pos",
                            "geolocation-valid-heading"]),
        ]
        for cls, names in cases:
            with self.subTest(cls=cls.__name__):
                self.assertEqual(sorted(p.name for p in cls.list_properties()), sorted(names))


class Factory(unittest.TestCase):
    def test_fresh_factory_holds_nothing(self):
        factory = Vantrel.ExifFactory.new()
        for prop, _ in IDENTITY_TAGS:
            self.assertIsNone(factory.get_property(prop), prop)

    def test_properties_round_trip(self):
        values = ["Acme Optics", "", "Zoë Ünïcode 写真", "x" * 1000]
        factory = Vantrel.ExifFactory.new()
        for prop, _ in IDENTITY_TAGS:
            for value in values:
                with self.subTest(prop=prop, value=value[:20]):
                    factory.set_property(prop, value)
                    self.assertEqual(factory.get_property(prop), value)
            factory.set_property(prop, None)
            self.assertIsNone(factory.get_property(prop))

    def test_create_tags_the_element(self):
        values = {"device-make": "Acme", "device-model": "Field 7", "device-software": "fw 3.1",
                  "device-serial-num": "0042"}
        factory = Vantrel.ExifFactory.new()
        for prop, value in values.items():
            factory.set_property(prop, value)
        element = factory.create()
        self.assertIsInstance(element, Gst.Element)
        self.assertIsInstance(element, Gst.TagSetter)
        self.assertEqual(element.get_factory().get_name(), "exifmux")
        self.assertEqual(tags_of(element), {tag: values[prop] for prop, tag in IDENTITY_TAGS})

    def test_only_set_strings_become_tags(self):
        for prop, tag in IDENTITY_TAGS:
            with self.subTest(prop=prop):
                factory = Vantrel.ExifFactory.new()
                factory.set_property(prop, "only this")
                self.assertEqual(tags_of(factory.create()), {tag: "only this"})
        self.assertEqual(tags_of(Vantrel.ExifFactory.new().create()), {})

    def test_element_ownership(self):
        # The floating reference is sunk by the binding: Python holds the only one.
        element = Vantrel.ExifFactory.new().create()
        self.assertFalse(element.is_floating())
        self.assertEqual(element.__grefcount__, 1)
        pipeline = Gst.Pipeline.new(None)
        pipeline.add(element)
        self.assertEqual(element.__grefcount__, 2)
        self.assertIs(element.get_parent(), pipeline)

    def test_elements_are_independent(self):
        factory = Vantrel.ExifFactory.new()
        factory.props.device_model = "first"
        first = factory.create()
        factory.props.device_model = "second"
        second = factory.create()
        self.assertIsNot(first, second)
        self.assertNotEqual(first.get_name(), second.get_name())
        self.assertEqual(tags_of(first), {"device-model": "first"})
        self.assertEqual(tags_of(second), {"device-model": "second"})
        del factory
        self.assertEqual(tags_of(first), {"device-model": "first"})


class Data(unittest.TestCase):
    def test_fresh_data_has_no_fix(self):
        data = Vantrel.Data.new()
        self.assertEqual(list(data.props.geolocation_pos), [-DBL_MAX, -DBL_MAX])
        self.assertEqual(data.props.geolocation_heading, 0.0)
        self.assertFalse(data.props.geolocation_valid_pos)
        self.assertFalse(data.props.geolocation_valid_heading)

    def test_position_round_trip(self):
        data = Vantrel.Data.new()
        for pair in ([48.1, 11.5], [-33.8688, 151.2093], [0.0, -0.5], [-DBL_MAX, DBL_MAX]):
            with self.subTest(pair=pair):
                data.props.geolocation_pos = Gst.ValueArray(pair)
                self.assertEqual(list(data.props.geolocation_pos), pair)
        self.assertFalse(data.props.geolocation_valid_pos)

    def test_not_a_pair_is_ignored(self):
        data = Vantrel.Data.new()
        data.props.geolocation_pos = Gst.ValueArray([1.0, 2.0])
        for bad in ([], [5.0], [5.0, 6.0, 7.0]):
            with self.subTest(bad=bad):
                data.props.geolocation_pos = Gst.ValueArray(bad)
                self.assertEqual(list(data.props.geolocation_pos), [1.0, 2.0])

    def test_heading_range(self):
        data = Vantrel.Data.new()
        for heading in (0.0, 359.5, 360.0):
            data.props.geolocation_heading = heading
            self.assertEqual(data.props.geolocation_heading, heading)
        for heading in (360.5, -0.1):
            with self.subTest(heading=heading):
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    data.props.geolocation_heading = heading
                self.assertEqual(len(caught), 1)
                self.assertIn("out of range for property 'geolocation-heading'",
                              str(caught[0].message))
                self.assertEqual(data.props.geolocation_heading, 360.0)

    def test_flags_and_values_are_independent(self):
        data = Vantrel.Data.new()
        data.props.geolocation_heading = 90.0
        data.props.geolocation_valid_heading = True
        data.props.geolocation_valid_pos = True
        self.assertEqual(data.props.geolocation_heading, 90.0)
        self.assertEqual(list(data.props.geolocation_pos), [-DBL_MAX, -DBL_MAX])
        data.props.geolocation_valid_pos = False
        self.assertTrue(data.props.geolocation_valid_heading)

    def test_bound_to_the_element(self):
        data = Vantrel.Data.new()
        element = Vantrel.ExifFactory.new().create()
        element.props.geolocation = data
        self.assertIs(element.props.geolocation, data)
        element.props.geolocation = None
        self.assertIsNone(element.props.geolocation)


if __name__ == "__main__":
    Gst.init(None)
    helpers.main()
