# The wizard framework (CWizardPage, CWizardSheet) is a library of its own, DwWizard, so that the
# clone and recovery wizard libraries can build their pages on it; the main wizard sheet
# (a CMainWin) stays with the windows. The recovery wizard the main window runs comes from
# RecoverUi.
set(dw_wizard_sources
  ${CMAKE_CURRENT_LIST_DIR}/CWizardPage.h ${CMAKE_CURRENT_LIST_DIR}/CWizardPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CWizardSheet.h ${CMAKE_CURRENT_LIST_DIR}/CWizardSheet.cpp)
get_target_property(dw_gui_sources_now DwGui SOURCES)
list(REMOVE_ITEM dw_gui_sources_now ${dw_wizard_sources})
set_property(TARGET DwGui PROPERTY SOURCES ${dw_gui_sources_now})
add_library(DwWizard STATIC ${dw_wizard_sources})
target_include_directories(DwWizard PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(DwWizard PUBLIC DwServices WidgetKit Qt5::Widgets)
target_link_libraries(DwGui PUBLIC DwWizard RecoverUi)
