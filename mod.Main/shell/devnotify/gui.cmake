# The device-change monitor listens to udev for block devices the disk table allows.
pkg_check_modules(DW_UDEV REQUIRED IMPORTED_TARGET libudev)
target_link_libraries(DwGui PRIVATE PkgConfig::DW_UDEV)
