# The tool bar asks the discard controller of the UI-manager library for its skip flag
# through the library's interface header (the library itself is loaded at run time).
target_include_directories(DwGui PRIVATE ${CMAKE_SOURCE_DIR}/libs/PanelHost/include)
