// Everything is built with hidden visibility; this marks what a shared library offers to its users.
#pragma once

#define VX_EXPORT [[gnu::visibility("default")]]
