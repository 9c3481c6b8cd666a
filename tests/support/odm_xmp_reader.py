#!/usr/bin/python3
# odm_xmp_reader.py: a frame's XMP accuracy and attitude, read the way
# photogrammetry reads them
# Copyright (C) 2026 The libvantrel authors
#
# This library is free software; you can redistribute it and/or
# modify it under the terms of the GNU Lesser General Public
# License as published by the Free Software Foundation; either
# version 2.1 of the License, or (at your option) any later version.
#
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Reads the accuracy and the attitude of the JPEG file named on the
command line the way OpenDroneMap's photo code does: the text from the
file's first "<x:xmpmeta" to its first "</x:xmpmeta>", parsed without
namespaces, x:xmpmeta / rdf:RDF / each rdf:Description, and in it the
attributes Camera:GPSXYAccuracy, Camera:GPSZAccuracy, Camera:Yaw,
Camera:Pitch and Camera:Roll, as floats (ODM then doubles the accuracy).
Prints "xy=... z=... yaw=... pitch=... roll=..." per description with a
value; then how many XMP segments Pillow found and which of the five
attributes the first holds, and the latitude exifread reads (it reads no
XMP in a JPEG, but its EXIF reading must not stumble over the segment).
Run with -W error, so that a warning of either reader fails it.
"""

import sys, xml.parsers.expat
from PIL import Image
with open(sys.argv[1], 'rb') as f:
    data = f.read()
start, end = data.find(b'<x:xmpmeta'), data.find(b'</x:xmpmeta')
assert start < end
stack, found = [], []
def begin(name, attrs):
    stack.append(name)
    if stack == ['x:xmpmeta', 'rdf:RDF', 'rdf:Description']:
        found.append(attrs)
p = xml.parsers.expat.ParserCreate()
p.StartElementHandler = begin
p.EndElementHandler = lambda name: stack.pop()
p.Parse(data[start:end + 12].decode('utf8'), True)
names = ['GPSXYAccuracy', 'GPSZAccuracy', 'Yaw', 'Pitch', 'Roll']
for attrs in found:
    values = [attrs.get('Camera:' + name) for name in names]
    if any(v is not None for v in values):
        print('xy=%r z=%r yaw=%r pitch=%r roll=%r'
              % tuple(v if v is None else float(v) for v in values))
with Image.open(sys.argv[1]) as im:
    xmp = [s for m, s in im.applist
           if m == 'APP1' and s.startswith(b'http://ns.adobe.com/xap/1.0/\0')]
    print('pillow segments=%d' % len(xmp))
    print('pillow packet=%s' % ''.join(
        '%d' % (b'Camera:' + name.encode() + b'=' in xmp[0]) for name in names))
import exifread
with open(sys.argv[1], 'rb') as f:
    print('exifread latitude=%s' % exifread.process_file(f)['GPS GPSLatitude'])
