// The MinGW build of libjpeg-turbo takes its boolean as unsigned char; its header leaves the
// typedef out once windows.h has declared one, which JUCE's JPEG loader does not see.
typedef unsigned char boolean;
#include_next <jpeglib.h>
