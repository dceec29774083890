# Read by cpack for each package it makes. A Debian package names its maintainer,
# who is where its users report bugs: it is made only when the build was given
# one, never with an address that is none.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_PACKAGE_CONTACT)
  message(FATAL_ERROR "a Debian package needs its maintainer: configure with "
    "-DLETSEL_PACKAGE_MAINTAINER=\"Name <address>\" (or set DEBFULLNAME and DEBEMAIL), then run cpack again")
endif()
