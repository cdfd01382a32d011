// Marks what libzyl.so exports; everything else in the library is hidden.
#pragma once

#define ZYL_API __attribute__((visibility("default")))
