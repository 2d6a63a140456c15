# Read by cpack for each generator it runs.  The tarballs (the source
# package among them) hold the tree at their top, not under the /usr of
# the Debian package.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
endif()
