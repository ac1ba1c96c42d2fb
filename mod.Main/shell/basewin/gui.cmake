# The frameless base asks the X server whether a compositing manager runs.
find_package(X11 REQUIRED)
target_link_libraries(DwGui PUBLIC X11::X11)
