# The clone-resume sheet runs the clone library's progress page.
target_link_libraries(DwGui PUBLIC CloneUi)
