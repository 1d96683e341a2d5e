// Included by one source file of each program that makes HEIC images (the
// remote image validator's tests and benchmark).
//
// The HEVC encoder library that makes the HEIC fixtures keeps a block from
// each encoder it opens past the encoder's release (below libheif, which
// the fixtures release in full); the leak checker passes over blocks that
// library allocated, and only those.
#pragma once

extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
