// The versions of the picture libraries this build links, for --version.
#ifndef QV_PICTURES_LIBRARY_VERSIONS_H
#define QV_PICTURES_LIBRARY_VERSIONS_H

#include <string>

// "libpng 1.6.39, zlib 1.2.13, libjpeg-turbo 2.1.5, ...": each library the
// build found, at the version it runs with (libjpeg, which has no such
// call, at the version it was built against); "none" when it found none.
std::string LinkedLibraries();

#endif
